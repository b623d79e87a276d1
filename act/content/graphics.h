// The act library's drawing interfaces and the shared handles that carry device objects across
// them. All act drawing goes through one back end reached by g_ActGraphics (act_host.h); the
// transform, shape and shader interfaces are reached from it by dynamic_cast.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "act/core/result.h"
#include "platform/gfx/resources.h"
#include "platform/gfx/types.h"

namespace Act {

struct NullParameterStruct {};

// A shared handle: every copy shares one holder cell, so Reset or Replace through any copy
// reaches them all. An empty handle still has its cell. Info is per copy.
template <class T, class Info = NullParameterStruct, int Shared = 1>
class com_ptr {
    static_assert(Shared == 1, "typed holders are the layer's shared pointers");

public:
    com_ptr() : cell_(std::make_shared<Cell>()) {}
    explicit com_ptr(std::shared_ptr<T> object) : cell_(std::make_shared<Cell>()) {
        cell_->object = std::move(object);
    }
    com_ptr(std::shared_ptr<T> object, Info information) : com_ptr(std::move(object)) {
        info = std::move(information);
    }

    const std::shared_ptr<T>& Get() const { return cell_->object; }
    explicit operator bool() const { return cell_->object != nullptr; }
    // Releases the object for every copy.
    void Reset() { cell_->object.reset(); }
    // Puts another object in the shared cell.
    void Replace(std::shared_ptr<T> object) { cell_->object = std::move(object); }
    bool SharesCellWith(const com_ptr& other) const { return cell_ == other.cell_; }

    Info info{};

private:
    struct Cell {
        std::shared_ptr<T> object;
    };
    std::shared_ptr<Cell> cell_;
};

// A handle with no extra information: pixel shaders, surfaces.
using UnknownPtr = com_ptr<gfx::Resource, NullParameterStruct, 1>;

struct TexturePtrInfo {
    std::uint32_t width = 0;        // level 0 as the device made it
    std::uint32_t height = 0;
    std::uint32_t imageWidth = 0;   // asked for, or the image's own size
    std::uint32_t imageHeight = 0;
    gfx::D3DFORMAT format = gfx::D3DFMT_UNKNOWN;
    UnknownPtr depthSurface;        // made for a render-target texture
};

using TexturePtr = com_ptr<gfx::Resource, TexturePtrInfo, 1>;

struct Size {
    int width = -1;
    int height = -1;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

class IGraphics {
public:
    virtual ~IGraphics() = default;
    // The three arguments are not used (callers pass 0, -1, -1).
    virtual HRESULT BeginScene(std::int32_t flags, std::int32_t a, std::int32_t b) = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(std::uint32_t count, const gfx::RECT* rects, std::uint32_t flags, gfx::D3DCOLOR color,
                          float z, std::uint32_t stencil) = 0;
    // E_FAIL without a swap chain (between a device loss and its reset).
    virtual HRESULT Present(const gfx::RECT* src, const gfx::RECT* dst, void* window, const void* dirty,
                            std::uint32_t flags) = 0;
    // Sets the FVF, draws; always 0.
    virtual HRESULT DrawPrimitiveUP(gfx::D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                                    std::uint32_t stride, std::uint32_t fvf) = 0;
    // An empty handle at index 0 restores the default target and depth surface.
    virtual void SetRenderTarget(TexturePtr handle, std::uint32_t index) = 0;
    virtual TexturePtr GetRenderTarget(std::uint32_t index) = 0;
    // Holds the back end's (non-recursive) mutex until the last copy goes.
    virtual std::shared_ptr<void> Lock() = 0;
    // Dropping the last copy of the result unregisters the pair.
    virtual std::shared_ptr<void> RegisterDeviceCallbacks(std::function<void()> onLost,
                                                          std::function<void()> onReset) = 0;
    virtual bool BeginStateCache() = 0;
    // True while an outer scope is still open.
    virtual bool EndStateCache() = 0;
    virtual HRESULT SetAlphaState(bool blend, bool test) = 0;
    // The previous depth-write value.
    virtual std::uint32_t SetDepthState(bool test, bool write) = 0;
    // Setters answer the previous value.
    virtual std::uint32_t SetRenderState(std::uint32_t state, std::uint32_t value) = 0;
    virtual std::uint32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) = 0;
    virtual std::uint32_t GetRenderState(std::uint32_t state) = 0;
    virtual std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type) = 0;
    // 0 normal, 1 alpha, 2 add, 3 subtract, 4 multiply, 5 invert; any other value is 0.
    virtual HRESULT SetBlendMode(std::uint32_t mode) = 0;
    virtual void SetTexture(TexturePtr handle, std::uint32_t stage) = 0;
    virtual TexturePtr CreateTexture(std::uint32_t width, std::uint32_t height, gfx::D3DFORMAT format,
                                     gfx::D3DPOOL pool, std::uint32_t usage, std::uint32_t levels) = 0;
    virtual TexturePtr LoadTexture(const char* path) = 0;
    // fileFormat: the D3DX image file format number (ZQ4::D3DXIMAGE_FILEFORMAT).
    virtual HRESULT SaveTexture(const char* path, TexturePtr handle, std::uint32_t fileFormat) = 0;
    // (-1, -1) when there is neither a render target nor a back buffer.
    virtual Size GetRenderTargetSize() = 0;
    virtual Size GetTextureSize(TexturePtr handle) = 0;
    virtual HRESULT GetRenderTargetData(TexturePtr renderTarget, TexturePtr systemMemory) = 0;
    virtual bool CopyBackBuffer(TexturePtr handle) = 0;
    virtual HRESULT UpdateTexture(TexturePtr source, TexturePtr destination) = 0;
    // The bits of a locked level; the last copy of the result unlocks it. Null on failure (the
    // pitch is then not written).
    virtual std::shared_ptr<void> LockTexture(TexturePtr handle, std::uint32_t level, const gfx::RECT* rect,
                                              std::uint32_t flags, int* pitch) = 0;
};

class IGraphics3D {
public:
    virtual ~IGraphics3D() = default;
    virtual HRESULT SetProjection(const gfx::D3DMATRIX& matrix) = 0;
    // The projection as set, without the offset.
    virtual void GetProjection(gfx::D3DMATRIX* matrix) = 0;
    virtual void SetView(const gfx::D3DMATRIX& matrix) = 0;
    virtual void GetView(gfx::D3DMATRIX* matrix) = 0;
    virtual void SetWorld(const gfx::D3DMATRIX& matrix) = 0;
    virtual void GetWorld(gfx::D3DMATRIX* matrix) = 0;
    // Pixels; applied to the projection at once.
    virtual void SetProjectionOffset(float x, float y) = 0;
    virtual void GetProjectionOffset(float* x, float* y) = 0;
};

// Lines and rectangles in render-target pixels, from pre-transformed vertices.
class IGraphicsShape {
public:
    virtual ~IGraphicsShape() = default;
    virtual void DrawLine(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) = 0;
    virtual void DrawRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) = 0;
    virtual void FillRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) = 0;
};

class IGraphicsShader {
public:
    virtual ~IGraphicsShader() = default;
    // An empty handle, or one holding no pixel shader, returns to the fixed-function pipeline.
    virtual void SetPixelShader(UnknownPtr shader) = 0;
    // Pixel-shader assembly text; empty when it is null or does not translate.
    virtual UnknownPtr CreatePixelShader(const char* source) = 0;
};

}  // namespace Act
