// The act library's graphics back end on the framework's graphics device: one object serving all
// four drawing interfaces. Slots run on the GL (game) thread; its device callbacks on the thread
// that resets the device, which is the same one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "act/content/graphics.h"
#include "platform/gfx/device.h"

namespace Act {

// Implements all four drawing interfaces in one object, so a caller holding any one of them
// reaches the same device, matrices and state tables.
class CActDX_ZQCommon : public IGraphics, public IGraphics3D, public IGraphicsShape, public IGraphicsShader {
public:
    // Without a device every slot fails. The back end keeps no ownership of the device: once it
    // is gone, slots answer as without one.
    explicit CActDX_ZQCommon(const std::shared_ptr<gfx::Device>& device);
    ~CActDX_ZQCommon() override;
    // Copying is disabled; the std::mutex member could not be copied in any case.
    CActDX_ZQCommon(const CActDX_ZQCommon&) = delete;
    CActDX_ZQCommon& operator=(const CActDX_ZQCommon&) = delete;

    // IGraphics
    HRESULT BeginScene(std::int32_t flags, std::int32_t a, std::int32_t b) override;
    HRESULT EndScene() override;
    HRESULT Clear(std::uint32_t count, const gfx::RECT* rects, std::uint32_t flags, gfx::D3DCOLOR color, float z,
                  std::uint32_t stencil) override;
    HRESULT Present(const gfx::RECT* src, const gfx::RECT* dst, void* window, const void* dirty,
                    std::uint32_t flags) override;
    HRESULT DrawPrimitiveUP(gfx::D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                            std::uint32_t stride, std::uint32_t fvf) override;
    // Takes a texture handle and a target index; GetRenderTarget reads back by the same index.
    void SetRenderTarget(TexturePtr handle, std::uint32_t index) override;
    TexturePtr GetRenderTarget(std::uint32_t index) override;
    // Returns a type-erased handle whose lifetime the caller controls.
    std::shared_ptr<void> Lock() override;
    // Both callbacks are taken by value; the returned type-erased handle is the caller's to keep
    // or drop.
    std::shared_ptr<void> RegisterDeviceCallbacks(std::function<void()> onLost,
                                                  std::function<void()> onReset) override;
    // BeginStateCache and EndStateCache both report success as a bool rather than an HRESULT.
    bool BeginStateCache() override;
    bool EndStateCache() override;
    HRESULT SetAlphaState(bool blend, bool test) override;
    std::uint32_t SetDepthState(bool test, bool write) override;
    // Answers with a std::uint32_t, not an HRESULT, like the depth and sampler setters.
    std::uint32_t SetRenderState(std::uint32_t state, std::uint32_t value) override;
    std::uint32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) override;
    std::uint32_t GetRenderState(std::uint32_t state) override;
    std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type) override;
    HRESULT SetBlendMode(std::uint32_t mode) override;
    void SetTexture(TexturePtr handle, std::uint32_t stage) override;
    TexturePtr CreateTexture(std::uint32_t width, std::uint32_t height, gfx::D3DFORMAT format, gfx::D3DPOOL pool,
                             std::uint32_t usage, std::uint32_t levels) override;
    TexturePtr LoadTexture(const char* path) override;
    HRESULT SaveTexture(const char* path, TexturePtr handle, std::uint32_t fileFormat) override;
    Size GetRenderTargetSize() override;
    Size GetTextureSize(TexturePtr handle) override;
    HRESULT GetRenderTargetData(TexturePtr renderTarget, TexturePtr systemMemory) override;
    bool CopyBackBuffer(TexturePtr handle) override;
    HRESULT UpdateTexture(TexturePtr source, TexturePtr destination) override;
    // The row pitch of the locked area is written through pitch; the returned handle stands for
    // the lock.
    std::shared_ptr<void> LockTexture(TexturePtr handle, std::uint32_t level, const gfx::RECT* rect,
                                      std::uint32_t flags, int* pitch) override;

    // IGraphics3D
    HRESULT SetProjection(const gfx::D3DMATRIX& matrix) override;
    void GetProjection(gfx::D3DMATRIX* matrix) override;
    void SetView(const gfx::D3DMATRIX& matrix) override;
    void GetView(gfx::D3DMATRIX* matrix) override;
    void SetWorld(const gfx::D3DMATRIX& matrix) override;
    void GetWorld(gfx::D3DMATRIX* matrix) override;
    // The offset is kept in projectionOffsetX_ and projectionOffsetY_, which start at zero.
    void SetProjectionOffset(float x, float y) override;
    void GetProjectionOffset(float* x, float* y) override;

    // IGraphicsShape
    void DrawLine(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) override;
    void DrawRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) override;
    void FillRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) override;

    // IGraphicsShader
    void SetPixelShader(UnknownPtr shader) override;
    UnknownPtr CreatePixelShader(const char* source) override;

    // The device this back end was built on, while it lives.
    std::shared_ptr<gfx::Device> Device() const { return device_.lock(); }

private:
    // Bounds both state tables: each holds 512 entries, indices 0 to 511.
    static constexpr std::uint32_t kCacheSize = 512;

    void AcquireDefaults();
    void ReleaseDefaults();

    // Weak, so every use must lock it and handle a null result once the device is gone.
    std::weak_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::Surface> defaultRenderTarget_;
    std::shared_ptr<gfx::Surface> defaultDepthSurface_;
    // Raw pointer, null until assigned; check it before use.
    gfx::SwapChain* swapChain_ = nullptr;
    std::mutex mutex_;
    // Type-erased holder; resetting it releases whatever it keeps alive.
    std::shared_ptr<void> restoreHandle_;
    float projectionOffsetX_ = 0.0f;
    float projectionOffsetY_ = 0.0f;
    // Has no default initializer, unlike the offsets beside it.
    gfx::D3DMATRIX projection_;
    // Starts false.
    bool textureTargetBound_ = false;
    // Each value table is paired with a flag table of the same size, so a cached zero is told
    // apart from an entry never filled.
    std::uint32_t renderStateValues_[kCacheSize] = {};
    bool renderStateValid_[kCacheSize] = {};
    std::uint32_t samplerStateValues_[kCacheSize] = {};
    bool samplerStateValid_[kCacheSize] = {};
    // Starts at zero.
    int cacheDepth_ = 0;
};

}  // namespace Act
