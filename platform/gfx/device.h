// The graphics device: Direct3D 9 semantics over a back end (OpenGL in gl/, or the recording back
// end in recording/ for tests). One state tracker for the whole program: the device's shadow state
// is exact and is what every Get* returns.
//
// Threads (the layer's rules):
// - The GL thread is the one thread the context is current on (IsGLThread). The creating thread is
//   the GL thread until it calls ReleaseContext; another thread then calls AcquireContext, which
//   waits until the context is free.
// - Any thread: creating objects, GetDeviceCaps, GetAdapterDisplayMode, TestCooperativeLevel,
//   AddRestoreCallback and releasing its handle, Reset and RequestReset (they never wait).
// - GL thread only: every state setter and getter, BeginScene/EndScene, Clear, draws, Present,
//   StretchRect, GetRenderTargetData, UpdateTexture, ServiceCommands. From another thread these
//   abort with the call's name when DeviceOptions::abortOnWrongThread is set (debug builds), else
//   they do nothing and return D3DERR_INVALIDCALL (getters give the default).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/resources.h"
#include "platform/gfx/state.h"
#include "platform/gfx/types.h"

namespace gfx {

namespace detail {
class Backend;
}

class Device;

struct DeviceOptions {
#ifdef NDEBUG
    bool abortOnWrongThread = false;
#else
    bool abortOnWrongThread = true;
#endif
    // Decode DXT textures on the CPU even where the driver offers S3TC (what a driver without it
    // gets; tests use it to check that path).
    bool decodeDxtOnCpu = false;
};

// The single swap chain of the device.
class SwapChain {
public:
    explicit SwapChain(Device& device) : device_(device) {}
    // Rectangles, window and flags are ignored (treated as NULL); never returns DEVICELOST.
    HRESULT Present(const RECT* src, const RECT* dst, void* window, const void* dirty, std::uint32_t flags);
    HRESULT GetBackBuffer(std::uint32_t index, D3DBACKBUFFER_TYPE type, std::shared_ptr<Surface>* surface);

private:
    Device& device_;
};

class Device {
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // --- any thread ----------------------------------------------------------------------
    HRESULT GetDeviceCaps(D3DCAPS9* caps) const;
    HRESULT GetAdapterDisplayMode(D3DDISPLAYMODE* mode) const;
    HRESULT TestCooperativeLevel() const;
    // The parameters that are current (a reset requested from another thread is current at once).
    D3DPRESENT_PARAMETERS GetPresentParameters() const;

    HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                          D3DFORMAT format, D3DPOOL pool, std::shared_ptr<Texture>* texture);
    // A one-level MANAGED or SYSTEMMEM texture whose level 0 is `bits` (its pitch x rows bytes,
    // rows top to bottom) instead of zeros: a decoded image becomes a texture without a copy.
    // bits is taken only on success.
    HRESULT CreateTextureFromBits(std::uint32_t width, std::uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                  std::vector<std::uint8_t>&& bits, std::shared_ptr<Texture>* texture);
    HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, D3DPOOL pool,
                               std::shared_ptr<VertexBuffer>* buffer);
    HRESULT CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                              std::shared_ptr<IndexBuffer>* buffer);
    // elements end with D3DDECL_END. Fails for usages without a fixed GL location.
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    std::shared_ptr<VertexDeclaration>* declaration);
    HRESULT CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multisample, std::uint32_t quality, bool discard,
                                      std::shared_ptr<Surface>* surface);
    // GLSL 330 bodies written against the common interface (shaders.h); name is for the log.
    HRESULT CreateVertexShader(std::string glsl, std::shared_ptr<VertexShader>* shader, std::string name = {});
    HRESULT CreatePixelShader(std::string glsl, std::shared_ptr<PixelShader>* shader, std::string name = {});
    // Pixel-shader assembly text from scripts (ps_1_1 to ps_1_4, ps_2_0; see ps_asm.h), translated
    // on the calling thread and then created as above. A refused text gives D3DERR_INVALIDCALL and
    // an empty handle; its line and cause go to the diagnostic log only.
    HRESULT CreatePixelShaderFromAssembly(std::string_view text, std::shared_ptr<PixelShader>* shader);
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, std::shared_ptr<StateBlock>* block);

    // Lost/reset callbacks run on the GL thread in registration order under the list's mutex, so
    // they may use GL-thread calls but must not register or release callbacks. Releasing the last
    // copy of the handle unregisters the pair.
    std::shared_ptr<void> AddRestoreCallback(std::function<void()> onLost, std::function<void()> onReset);

    // Reset with new parameters. On the GL thread: lost callbacks, back buffer and depth-stencil
    // resized, swap interval, reset callbacks, at once. On another thread the parameters become
    // current at once and the device part is queued for ServiceCommands (or BeginScene); the call
    // returns without waiting. Requests that pile up before the GL thread gets to them are merged:
    // the device is reset once, to the latest parameters. False only for invalid parameters.
    bool Reset(const D3DPRESENT_PARAMETERS& params);

    // --- context hand-over ---------------------------------------------------------------
    bool IsGLThread() const;
    // Drains the queue, finishes GL work and makes the context current nowhere.
    void ReleaseContext();
    // Waits until the context is free, then makes it current on the calling thread.
    void AcquireContext();

    // --- GL thread only ------------------------------------------------------------------
    // Runs the reset requested from other threads since the last call, if any (one reset to the
    // latest parameters, however many were asked for).
    void ServiceCommands();

    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Present(const RECT* src = nullptr, const RECT* dst = nullptr, void* window = nullptr,
                    const void* dirty = nullptr);
    HRESULT GetSwapChain(std::uint32_t index, SwapChain** swapChain);
    HRESULT GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, D3DBACKBUFFER_TYPE type,
                          std::shared_ptr<Surface>* surface);

    HRESULT Clear(std::uint32_t count, const RECT* rects, std::uint32_t flags, D3DCOLOR color, float z,
                  std::uint32_t stencil);

    HRESULT SetRenderState(std::uint32_t state, std::uint32_t value);
    HRESULT GetRenderState(std::uint32_t state, std::uint32_t* value) const;
    HRESULT SetSamplerState(std::uint32_t sampler, std::uint32_t state, std::uint32_t value);
    HRESULT GetSamplerState(std::uint32_t sampler, std::uint32_t state, std::uint32_t* value) const;
    HRESULT SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value);
    HRESULT GetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t* value) const;
    HRESULT SetTransform(std::uint32_t state, const D3DMATRIX* matrix);
    HRESULT GetTransform(std::uint32_t state, D3DMATRIX* matrix) const;

    HRESULT SetTexture(std::uint32_t stage, std::shared_ptr<BaseTexture> texture);
    HRESULT GetTexture(std::uint32_t stage, std::shared_ptr<BaseTexture>* texture) const;
    HRESULT SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer, std::uint32_t offset,
                            std::uint32_t stride);
    HRESULT GetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer>* buffer, std::uint32_t* offset,
                            std::uint32_t* stride) const;
    HRESULT SetIndices(std::shared_ptr<IndexBuffer> indices);
    HRESULT GetIndices(std::shared_ptr<IndexBuffer>* indices) const;
    // The FVF and the declaration are one state: each replaces the other.
    HRESULT SetVertexDeclaration(std::shared_ptr<VertexDeclaration> declaration);
    HRESULT GetVertexDeclaration(std::shared_ptr<VertexDeclaration>* declaration) const;
    HRESULT SetFVF(std::uint32_t fvf);
    HRESULT GetFVF(std::uint32_t* fvf) const;
    HRESULT SetVertexShader(std::shared_ptr<VertexShader> shader);
    HRESULT GetVertexShader(std::shared_ptr<VertexShader>* shader) const;
    HRESULT SetPixelShader(std::shared_ptr<PixelShader> shader);
    HRESULT GetPixelShader(std::shared_ptr<PixelShader>* shader) const;
    HRESULT SetVertexShaderConstantF(std::uint32_t first, const float* data, std::uint32_t count);
    HRESULT GetVertexShaderConstantF(std::uint32_t first, float* data, std::uint32_t count) const;
    HRESULT SetPixelShaderConstantF(std::uint32_t first, const float* data, std::uint32_t count);
    HRESULT GetPixelShaderConstantF(std::uint32_t first, float* data, std::uint32_t count) const;

    // Resets the viewport to the whole target; the depth-stencil stays.
    HRESULT SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface);
    HRESULT GetRenderTarget(std::uint32_t index, std::shared_ptr<Surface>* surface) const;
    HRESULT SetDepthStencilSurface(std::shared_ptr<Surface> surface);
    HRESULT GetDepthStencilSurface(std::shared_ptr<Surface>* surface) const;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport);
    HRESULT GetViewport(D3DVIEWPORT9* viewport) const;

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t primitiveCount);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertex, std::uint32_t minIndex,
                                 std::uint32_t numVertices, std::uint32_t startIndex, std::uint32_t primitiveCount);
    // Stream 0 is NULL afterwards.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                            std::uint32_t stride);
    // Uploads numVertices x stride bytes from minIndex on; stream 0 and the indices are NULL afterwards.
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t minIndex, std::uint32_t numVertices,
                                   std::uint32_t primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                   const void* vertices, std::uint32_t stride);

    HRESULT StretchRect(const std::shared_ptr<Surface>& src, const RECT* srcRect, const std::shared_ptr<Surface>& dst,
                        const RECT* dstRect, D3DTEXTUREFILTERTYPE filter);
    HRESULT GetRenderTargetData(const std::shared_ptr<Surface>& renderTarget, const std::shared_ptr<Surface>& dst);
    HRESULT UpdateTexture(const std::shared_ptr<BaseTexture>& src, const std::shared_ptr<BaseTexture>& dst);

    // The shadow state (GL thread; tests and back ends).
    const DeviceState& State() const { return state_; }

public:  // layer internals
    Device(std::unique_ptr<detail::Backend> backend, const D3DPRESENT_PARAMETERS& params, DeviceOptions options);
    detail::Backend& GetBackend() { return *backend_; }
    const std::shared_ptr<detail::DeviceCore>& Core() const { return core_; }

private:
    bool CheckThread(const char* call) const;
    HRESULT DrawUser(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, std::uint32_t vertexCount,
                     const void* vertices, std::uint32_t stride, const void* indices, D3DFORMAT indexFormat,
                     std::uint32_t indexCount, std::uint32_t minIndex);
    void ApplyReset(const D3DPRESENT_PARAMETERS& params);
    void NoteDraw();
    void Drain();
    void ResetViewportToTarget();
    std::shared_ptr<VertexDeclaration> DeclarationForFvf(std::uint32_t fvf);

    std::shared_ptr<detail::DeviceCore> core_;
    std::unique_ptr<detail::Backend> backend_;
    DeviceOptions options_;
    DeviceState state_;
    SwapChain swapChain_;
    std::shared_ptr<Surface> backBuffer_;
    std::shared_ptr<Surface> autoDepthStencil_;
    bool inScene_ = false;
    bool warnedOutsideScene_ = false;
    std::vector<std::pair<std::uint32_t, std::shared_ptr<VertexDeclaration>>> fvfDeclarations_;
};

}  // namespace gfx
