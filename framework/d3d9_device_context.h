// ZQ4::D3D9DeviceContext: the drawing front end over the graphics device. It caches the states
// and bindings the engine changes most (blend mode, texture filter, cull mode, four switches,
// shaders, input layout, textures of stages 0-7) so a change reaches the device only when it
// differs; the render step forgets the cache at the start of every frame (ResetStateCache),
// because other drawers (the act library) change the device behind its back. It owns the
// built-in shader tables, keeps the back buffer's colour and depth-stencil surfaces, and draws
// the letterbox bars.
//
// Threads: GL thread only (the game thread draws); no locks. The restore callbacks run on the GL
// thread during a reset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/builtin_shaders.h"
#include "framework/d3d9_render_target.h"
#include "framework/d3d9_shader.h"
#include "platform/gfx/device.h"

namespace ZQ4 {

// Blend modes of SetBlendMode (BLENDOP, SRCBLEND, DESTBLEND):
enum BlendMode : int {
    kBlendReplace = 0,   // ADD, ONE, ZERO
    kBlendAlpha = 1,     // ADD, SRCALPHA, INVSRCALPHA
    kBlendAdd = 2,       // ADD, SRCALPHA, ONE
    kBlendSubtract = 3,  // REVSUBTRACT, SRCALPHA, ONE
    kBlendMultiply = 4,  // ADD, ZERO, SRCCOLOR
    kBlendKeep = 5,      // ADD, ZERO, ONE
    kBlendScreen = 6,    // ADD, INVDESTCOLOR, ONE; alpha factors INVDESTALPHA, ONE
};

// Sampler-0 filter indices: none, point, linear, and the 2D controllers' Gaussian quad, which
// samples as linear here (the cached index stays 3).
constexpr int kTextureFilterCount = 4;
constexpr int kCullModeCount = 3;  // none, clockwise, counter-clockwise

// The sampler filter of a filter index (none for an index outside the table).
std::uint32_t TextureFilterValue(int index);

class D3D9DeviceContext {
public:
    D3D9DeviceContext();
    virtual ~D3D9DeviceContext();
    D3D9DeviceContext(const D3D9DeviceContext&) = delete;
    D3D9DeviceContext& operator=(const D3D9DeviceContext&) = delete;

    // Binds to the device: back-buffer surfaces, state block, restore callbacks, and the
    // pixel-to-clip matrix in vertex constants c0-c3. False without a device.
    bool Init(std::shared_ptr<gfx::Device> device);
    const std::shared_ptr<gfx::Device>& GetDevice() const { return device_; }

    // Forgets every cached state and binding, and sets sampler 0's address U and V to WRAP.
    void ResetStateCache();

    void SetBlendMode(int mode);
    int GetBlendMode() const { return blendMode_; }  // -1 when not cached

    void SetZEnable(bool on);
    void SetZWriteEnable(bool on);
    void SetAlphaTestEnable(bool on);
    void SetAlphaBlendEnable(bool on);
    // Read the device once when not cached, then answer from the cache.
    virtual bool IsAlphaTestEnabled();
    virtual bool IsAlphaBlendEnabled();
    virtual bool IsZEnabled();
    virtual bool IsZWriteEnabled();

    // Index 0-3 (see above); other indices change nothing.
    void SetTextureFilter(int index);
    // -1 when sampler 0's magnification filter is none of the table's.
    int GetTextureFilter();
    void SetCullMode(int index);
    int GetCullMode();

    // A null wrapper (or one without a shader) unbinds.
    void SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader);
    void SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader);
    void SetInputLayout(const std::shared_ptr<D3D9InputLayout>& layout);
    // Stages 0-7.
    void SetTexture(std::uint32_t stage, const std::shared_ptr<gfx::BaseTexture>& texture);

    // A new wrapper holding the device's current render target 0.
    std::shared_ptr<D3D9RenderTarget> GetCurrentRenderTarget() const;

    // Opaque black rectangle in pixels, with no shaders and no texture; the caller's render states
    // apply.
    void FillRect(float left, float top, float right, float bottom);

    D3D9RenderTarget& BackBufferTarget() { return backBufferTarget_; }
    D3D9DepthStencil& BackBufferDepthStencil() { return backBufferDepthStencil_; }

private:
    // A cached binding: known says whether the device is known to hold `id` (0 = none).
    struct Binding {
        bool known = false;
        std::uint64_t id = 0;
        bool Matches(const gfx::Resource* r) const { return known && id == (r ? r->Id() : 0); }
        void Store(const gfx::Resource* r) {
            known = true;
            id = r ? r->Id() : 0;
        }
    };
    static constexpr int kCachedStages = 8;

    void SetSwitch(std::int8_t& cached, std::uint32_t state, bool on);
    bool GetSwitch(std::int8_t& cached, std::uint32_t state);
    void TakeDeviceSurfaces();
    void LoadPixelToClipMatrix();

    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::StateBlock> stateBlock_;
    D3D9RenderTarget backBufferTarget_;
    D3D9DepthStencil backBufferDepthStencil_;
    std::shared_ptr<void> restore_;

    int blendMode_ = -1;
    int textureFilter_ = -1;
    int cullMode_ = -1;
    std::int8_t zEnable_ = -1, zWriteEnable_ = -1, alphaTestEnable_ = -1, alphaBlendEnable_ = -1;
    Binding vertexShader_, pixelShader_, inputLayout_;
    Binding textures_[kCachedStages];
};

extern std::shared_ptr<D3D9DeviceContext> g_DeviceContext;
// The context's back-buffer wrappers, sharing ownership of the context.
extern std::shared_ptr<D3D9RenderTarget> g_BackBufferTarget;
extern std::shared_ptr<D3D9DepthStencil> g_BackBufferDepthStencil;
// Which member of each built-in pixel-shader pair primitives use (0 or 1).
extern int CurrentShaderIndex;

extern std::array<std::shared_ptr<D3D9VertexShader>, kBuiltinVertexShaderCount> BuiltinVertexShaders;
extern std::array<std::array<std::shared_ptr<D3D9PixelShader>, 2>, kBuiltinPixelShaderCount>
    BuiltinPixelShaders;
extern std::array<std::shared_ptr<D3D9InputLayout>, kBuiltinInputLayoutCount> BuiltinInputLayouts;

// Creates and binds the context, publishes the globals, then creates the built-in layouts and
// shaders through g_ResourceFactory in table order (entries that fail stay empty). GL thread.
bool InitDeviceContext(std::shared_ptr<gfx::Device> device);
// Drops the back-buffer globals, empties the tables, drops g_DeviceContext.
void ShutdownDeviceContext();

inline std::shared_ptr<D3D9RenderTarget> GetBackBufferTarget() {
    return g_BackBufferTarget;
}
inline std::shared_ptr<D3D9DepthStencil> GetBackBufferDepthStencil() {
    return g_BackBufferDepthStencil;
}

}  // namespace ZQ4
