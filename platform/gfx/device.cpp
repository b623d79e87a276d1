/*
 * Implements the D3D9-style device over a back end: each call checks the thread, records itself,
 * validates its arguments, updates the cached DeviceState with dirty flags, and hands draws,
 * clears and copies to the back end. Resource creation and a few queries run on any thread, while
 * state, bindings and draws run on the GL thread that holds the context, which AcquireContext and
 * ReleaseContext hand between threads. GPU deletions queued from any thread are drained on the GL
 * thread before back-end work, and a reset asked for from another thread waits in pendingReset
 * until ServiceCommands runs it at the next BeginScene. Draw ranges are checked against buffer
 * sizes first.
 */
#include "platform/gfx/device.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/detail/core.h"
#include "platform/gfx/format.h"
#include "platform/gfx/ps_asm.h"
#include "platform/gfx/vertex_format.h"
#include "platform/log/log.h"

namespace gfx {

using detail::DeviceCore;

namespace {

// Resources are recorded by id, 0 for none.
std::int64_t IdOf(const Resource* r) { return r ? static_cast<std::int64_t>(r->Id()) : 0; }
// Records a float by its bit pattern, as an integer argument.
std::int64_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Every surface and texture side is 1 to 16384 pixels.
bool ValidSize(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

// Multisampling is refused outright; of the rest only the back buffer size is checked.
bool ValidParams(const D3DPRESENT_PARAMETERS& p) {
    return ValidSize(p.BackBufferWidth, p.BackBufferHeight) && p.MultiSampleType == D3DMULTISAMPLE_NONE;
}

}  // namespace

// Off the GL thread the call either aborts inside CheckGLThread or returns D3DERR_INVALIDCALL from
// the enclosing method, so it fits only methods returning HRESULT.
#define GFX_GL_THREAD(call)                                                                                  \
    do {                                                                                                     \
        if (!core_->CheckGLThread(call)) return D3DERR_INVALIDCALL;                                          \
    } while (0)

// The constructing thread becomes the GL thread directly, without waiting on contextMutex. The
// core is shared with every object made here, so it outlives the device while any of them lives.
Device::Device(std::unique_ptr<detail::Backend> backend, const D3DPRESENT_PARAMETERS& params, DeviceOptions options)
    : core_(std::make_shared<DeviceCore>()), backend_(std::move(backend)), options_(options), swapChain_(*this) {
    core_->abortOnWrongThread = options.abortOnWrongThread;
    core_->backend = backend_.get();
    core_->params = params;
    core_->glThread.store(std::this_thread::get_id(), std::memory_order_release);
    backBuffer_ = std::make_shared<Surface>(core_, Surface::Type::BackBuffer, nullptr, 0, 0, 0);
    // The automatic depth-stencil takes the back buffer's size from the parameters.
    if (params.EnableAutoDepthStencil)
        autoDepthStencil_ = std::make_shared<Surface>(core_, Surface::Type::AutoDepthStencil, nullptr, 0,
                                                      params.BackBufferWidth, params.BackBufferHeight);
    state_.renderTargets[0] = backBuffer_;
    state_.depthStencil = autoDepthStencil_;
    // Without an automatic depth-stencil, depth testing starts off, since no depth surface is
    // bound.
    if (!autoDepthStencil_) state_.renderStates[D3DRS_ZENABLE] = D3DZB_FALSE;
    ResetViewportToTarget();
}

// The draw statistics are written only when the variable is set and at least one frame was
// presented, so the division never divides by 0.
Device::~Device() {
    // Benchmarks read the draws per frame from the log (QV_GFX_DRAW_STATS=1 with the log on).
    if (core_->framesPresented > 0 && std::getenv("QV_GFX_DRAW_STATS") != nullptr)
        platform::log::Write("gfx: %llu draws in %llu frames, %.1f a frame",
                             static_cast<unsigned long long>(core_->drawsIssued),
                             static_cast<unsigned long long>(core_->framesPresented),
                             static_cast<double>(core_->drawsIssued) / static_cast<double>(core_->framesPresented));
    // Objects may outlive the device: their GPU names die with the context.
    std::lock_guard<std::mutex> lock(core_->queueMutex);
    // With deviceAlive false under queueMutex, any later DeleteLater from an object's destructor
    // drops its name instead of queuing it for a device that will never drain.
    core_->deviceAlive = false;
    core_->deletions.clear();
}

// --- any thread ----------------------------------------------------------------------------

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) const {
    // Callable from any thread; no thread check is made.
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = backend_->Caps();
    return D3D_OK;
}

HRESULT Device::GetAdapterDisplayMode(D3DDISPLAYMODE* mode) const {
    if (!mode) return D3DERR_INVALIDCALL;
    // A back end that cannot tell the mode makes the call fail.
    return backend_->DisplayMode(mode) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::TestCooperativeLevel() const { return backend_->TestCooperativeLevel(); }

// Reads the latest parameters under paramsMutex, including a reset that is still pending.
D3DPRESENT_PARAMETERS Device::GetPresentParameters() const { return core_->Params(); }

HRESULT Device::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                              D3DFORMAT format, D3DPOOL pool, std::shared_ptr<Texture>* texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    // The output is cleared first, so every refusal leaves it empty.
    texture->reset();
    if (!ValidSize(width, height)) return D3DERR_INVALIDCALL;
    if (!IsTextureFormat(format)) return D3DERR_INVALIDCALL;
    // Only RENDERTARGET, DYNAMIC and WRITEONLY usage bits are accepted.
    if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY)) return D3DERR_INVALIDCALL;
    const bool renderTarget = (usage & D3DUSAGE_RENDERTARGET) != 0;
    // Render targets must be in the DEFAULT pool with 4-byte pixels.
    if (renderTarget && (pool != D3DPOOL_DEFAULT || BytesPerPixel(format) != 4)) return D3DERR_INVALIDCALL;
    // Any pool value past SYSTEMMEM, such as scratch, is refused.
    if (pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    const std::uint32_t full = FullMipCount(width, height);
    // A level count of 0, or one above the full chain, becomes the full chain.
    if (levels == 0 || levels > full) levels = full;
    // Render targets keep one level whatever was asked.
    if (renderTarget) levels = 1;
    *texture = std::make_shared<Texture>(core_, width, height, levels, usage, format, pool);
    // Counted after creation, so the core's maximum follows every render-target texture made.
    if (renderTarget) core_->NoteRenderTarget(width, height);
    core_->Record("CreateTexture", {width, height, levels, usage, format, pool, IdOf(texture->get())});
    return D3D_OK;
}

HRESULT Device::CreateTextureFromBits(std::uint32_t width, std::uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                      std::vector<std::uint8_t>&& bits, std::shared_ptr<Texture>* texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    texture->reset();
    if (!ValidSize(width, height)) return D3DERR_INVALIDCALL;
    if (!IsTextureFormat(format) || (pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)) return D3DERR_INVALIDCALL;
    // The bits must be exactly RowPitch times RowCount bytes, the single level the texture gets.
    if (bits.size() != std::size_t{RowPitch(format, width)} * RowCount(format, height)) return D3DERR_INVALIDCALL;
    *texture = std::make_shared<Texture>(core_, width, height, 1, 0, format, pool, &bits);
    core_->Record("CreateTexture", {width, height, 1, 0, format, pool, IdOf(texture->get())});
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, D3DPOOL pool,
                                   std::shared_ptr<VertexBuffer>* buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    buffer->reset();
    // Buffers are 1 byte to 1 GiB (1 << 30); usage and pool are recorded but not passed to the
    // buffer.
    if (length == 0 || length > (1u << 30) || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    *buffer = std::make_shared<VertexBuffer>(core_, length, fvf);
    core_->Record("CreateVertexBuffer", {length, usage, fvf, pool, IdOf(buffer->get())});
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                                  std::shared_ptr<IndexBuffer>* buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    buffer->reset();
    if (length == 0 || length > (1u << 30) || pool > D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
    // Only 16- and 32-bit index formats.
    if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
    *buffer = std::make_shared<IndexBuffer>(core_, length, format);
    core_->Record("CreateIndexBuffer", {length, usage, format, pool, IdOf(buffer->get())});
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        std::shared_ptr<VertexDeclaration>* declaration) {
    if (!declaration) return D3DERR_INVALIDCALL;
    declaration->reset();
    const int count = CountElements(elements);
    // A count of 0 or less refuses the declaration.
    if (count <= 0) return D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list(elements, elements + count);
    std::vector<VertexAttribute> attributes;
    // One bit per attribute location, set as each element is mapped.
    std::uint32_t used = 0;
    for (const auto& e : list) {
        VertexAttribute a;
        // Only the default method is accepted, and every element must map to an attribute.
        if (!ElementToAttribute(e, &a) || e.Method != D3DDECLMETHOD_DEFAULT) return D3DERR_INVALIDCALL;
        if (used & (1u << a.location)) return D3DERR_INVALIDCALL;  // two elements on one input
        used |= 1u << a.location;
        attributes.push_back(a);
    }
    *declaration = std::make_shared<VertexDeclaration>(core_, std::move(list), std::move(attributes), 0);
    core_->Record("CreateVertexDeclaration", {count, IdOf(declaration->get())});
    return D3D_OK;
}

// Only D24S8 without multisampling is made; the quality and discard arguments are ignored.
HRESULT Device::CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, std::uint32_t, bool,
                                          std::shared_ptr<Surface>* surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    surface->reset();
    if (format != D3DFMT_D24S8 || multisample != D3DMULTISAMPLE_NONE || !ValidSize(width, height))
        return D3DERR_INVALIDCALL;
    *surface = std::make_shared<Surface>(core_, Surface::Type::DepthStencil, nullptr, 0, width, height);
    core_->Record("CreateDepthStencilSurface", {width, height, format, IdOf(surface->get())});
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(std::string glsl, std::shared_ptr<VertexShader>* shader, std::string name) {
    if (!shader) return D3DERR_INVALIDCALL;
    shader->reset();
    // An empty source is the only refusal here.
    if (glsl.empty()) return D3DERR_INVALIDCALL;
    *shader = std::make_shared<VertexShader>(core_, std::move(glsl), std::move(name));
    core_->Record("CreateVertexShader", {IdOf(shader->get())});
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(std::string glsl, std::shared_ptr<PixelShader>* shader, std::string name) {
    if (!shader) return D3DERR_INVALIDCALL;
    shader->reset();
    if (glsl.empty()) return D3DERR_INVALIDCALL;
    *shader = std::make_shared<PixelShader>(core_, std::move(glsl), std::move(name));
    core_->Record("CreatePixelShader", {IdOf(shader->get())});
    return D3D_OK;
}

HRESULT Device::CreatePixelShaderFromAssembly(std::string_view text, std::shared_ptr<PixelShader>* shader) {
    if (!shader) return D3DERR_INVALIDCALL;
    shader->reset();
    PsAsmTranslation translation = TranslatePixelShaderAsm(text);
    // An empty GLSL result marks a refusal; the line and cause it carries are logged.
    if (translation.glsl.empty()) {
        platform::log::Write("gfx: pixel shader assembly refused at line %d: %s", translation.line,
                             translation.cause.c_str());
        return D3DERR_INVALIDCALL;
    }
    // The translation goes through CreatePixelShader, so it is checked and recorded like any
    // shader.
    return CreatePixelShader(std::move(translation.glsl), shader, "pixel shader assembly");
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, std::shared_ptr<StateBlock>* block) {
    if (!block) return D3DERR_INVALIDCALL;
    *block = std::make_shared<StateBlock>(core_);
    core_->Record("CreateStateBlock", {type, IdOf(block->get())});
    return D3D_OK;
}

// The returned handle owns the entry: releasing it unregisters both callbacks. The deleter holds
// only a weak pointer to the core, so the handle may outlive the device; the entry leaves
// restoreList under restoreMutex before it is deleted, so ApplyReset, which holds that mutex while
// calling entries, never reaches a freed one.
std::shared_ptr<void> Device::AddRestoreCallback(std::function<void()> onLost, std::function<void()> onReset) {
    auto* entry = new detail::RestoreEntry{std::move(onLost), std::move(onReset)};
    {
        std::lock_guard<std::mutex> lock(core_->restoreMutex);
        core_->restoreList.push_back(entry);
    }
    std::weak_ptr<DeviceCore> weak = core_;
    return std::shared_ptr<void>(entry, [weak](void* p) {
        auto* e = static_cast<detail::RestoreEntry*>(p);
        if (auto core = weak.lock()) {
            std::lock_guard<std::mutex> lock(core->restoreMutex);
            std::erase(core->restoreList, e);
        }
        delete e;
    });
}

bool Device::Reset(const D3DPRESENT_PARAMETERS& requested) {
    D3DPRESENT_PARAMETERS params = requested;
    // A width or height of 0 keeps the current one: {0, 600} over a current 800 by 480 becomes 800
    // by 600.
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        auto current = core_->Params();
        if (params.BackBufferWidth == 0) params.BackBufferWidth = current.BackBufferWidth;
        if (params.BackBufferHeight == 0) params.BackBufferHeight = current.BackBufferHeight;
    }
    if (!ValidParams(params)) return false;
    {
        // Params() reflects the request at once, even while the reset itself waits for the GL
        // thread.
        std::lock_guard<std::mutex> lock(core_->paramsMutex);
        core_->params = params;
    }
    if (IsGLThread()) {
        // A request still waiting is overtaken by this one.
        {
            std::lock_guard<std::mutex> lock(core_->commandMutex);
            core_->pendingReset.reset();
        }
        ApplyReset(params);
    } else {
        std::lock_guard<std::mutex> lock(core_->commandMutex);
        core_->pendingReset = params;
    }
    // true means the parameters were accepted, not that the reset has run.
    return true;
}

// Every onLost runs, queued deletions drain, the back end takes the new parameters, and only then
// every onReset runs, all under restoreMutex so no entry is added or removed midway.
void Device::ApplyReset(const D3DPRESENT_PARAMETERS& params) {
    core_->Record("Reset", {params.BackBufferWidth, params.BackBufferHeight, params.Windowed,
                            params.PresentationInterval});
    std::lock_guard<std::mutex> lock(core_->restoreMutex);
    for (auto* entry : core_->restoreList)
        if (entry->onLost) entry->onLost();
    Drain();
    backend_->ApplyPresentParameters(params);
    state_.dirty |= kDirtyTarget;
    // A viewport set on any other render target is left as it was.
    if (state_.renderTargets[0] == backBuffer_) ResetViewportToTarget();
    for (auto* entry : core_->restoreList)
        if (entry->onReset) entry->onReset();
}

// --- context hand-over ---------------------------------------------------------------------

bool Device::IsGLThread() const { return core_->IsGLThread(); }

// Deletions drain and GL work finishes before the context is given up; glThread is cleared under
// contextMutex so a thread waiting in AcquireContext wakes to the change.
void Device::ReleaseContext() {
    if (!IsGLThread()) {
        std::fprintf(stderr, "gfx: ReleaseContext called off the GL thread\n");
        std::abort();
    }
    Drain();
    backend_->Finish();
    backend_->DoneCurrent();
    {
        std::lock_guard<std::mutex> lock(core_->contextMutex);
        core_->glThread.store(std::thread::id(), std::memory_order_release);
    }
    core_->contextFree.notify_all();
}

// Blocks until no thread holds the context. Asking from the thread that holds it aborts, as that
// wait would never end.
void Device::AcquireContext() {
    std::unique_lock<std::mutex> lock(core_->contextMutex);
    if (core_->glThread.load() == std::this_thread::get_id()) {
        std::fprintf(stderr, "gfx: AcquireContext on the GL thread\n");
        std::abort();
    }
    core_->contextFree.wait(lock, [&] { return core_->glThread.load() == std::thread::id(); });
    core_->glThread.store(std::this_thread::get_id(), std::memory_order_release);
    lock.unlock();
    // MakeCurrent runs after contextMutex is released, so a blocking back end holds no lock.
    backend_->MakeCurrent();
    // Another thread may have changed what the context holds; apply everything again.
    state_.dirty = kDirtyAll;
    // Marks all 16 sampler and texture bits, and every shader constant, for upload.
    state_.dirtySamplers = state_.dirtyTextures = 0xFFFFu;
    state_.MarkVSConstants(0, kVSConstCount);
    state_.MarkPSConstants(0, kPSConstCount);
}

void Device::Drain() {
    std::vector<detail::GpuDeletion> work;
    {
        std::lock_guard<std::mutex> lock(core_->queueMutex);
        // The queue is swapped out under queueMutex, so DeleteObjects runs unlocked and
        // destructors on other threads can keep queuing meanwhile.
        work.swap(core_->deletions);
    }
    if (!work.empty()) backend_->DeleteObjects(work);
}

// --- GL thread -----------------------------------------------------------------------------

void Device::ServiceCommands() {
    // GFX_GL_THREAD returns an HRESULT, which this void method cannot.
    if (!core_->CheckGLThread("ServiceCommands")) return;
    std::optional<D3DPRESENT_PARAMETERS> params;
    {
        std::lock_guard<std::mutex> lock(core_->commandMutex);
        // Swapping takes the pending reset and leaves none behind, so each request is applied
        // once.
        params.swap(core_->pendingReset);
    }
    if (params) ApplyReset(*params);
}

HRESULT Device::BeginScene() {
    GFX_GL_THREAD("BeginScene");
    // Calls are recorded before their checks, so refused calls appear in a recording too.
    core_->Record("BeginScene", {});
    // A nested BeginScene is refused.
    if (inScene_) return D3DERR_INVALIDCALL;
    // A reset asked for from another thread runs here, between scenes, before the drain.
    ServiceCommands();
    Drain();
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    GFX_GL_THREAD("EndScene");
    core_->Record("EndScene", {});
    // EndScene without BeginScene is refused; it does no back-end work.
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* src, const RECT* dst, void*, const void*) {
    GFX_GL_THREAD("Present");
    core_->Record("Present", {});
    // The rectangles, window and dirty region are not passed to the back end.
    if (src || dst) platform::log::Write("gfx: Present rectangles are ignored");
    // Rearms the once-a-frame warning about draws outside a scene.
    warnedOutsideScene_ = false;
    // Counted even when the back end's Present fails, as is drawsIssued for each draw.
    ++core_->framesPresented;
    Drain();
    return backend_->Present(state_);
}

HRESULT SwapChain::Present(const RECT* src, const RECT* dst, void* window, const void* dirty, std::uint32_t) {
    // Forwards to the device; the presentation flags are dropped.
    return device_.Present(src, dst, window, dirty);
}

HRESULT SwapChain::GetBackBuffer(std::uint32_t index, D3DBACKBUFFER_TYPE type, std::shared_ptr<Surface>* surface) {
    return device_.GetBackBuffer(0, index, type, surface);
}

HRESULT Device::GetSwapChain(std::uint32_t index, SwapChain** swapChain) {
    GFX_GL_THREAD("GetSwapChain");
    // Only swap chain 0 exists; the pointer is to the device's own member and lives as long as the
    // device.
    if (!swapChain || index != 0) return D3DERR_INVALIDCALL;
    *swapChain = &swapChain_;
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(std::uint32_t swapChain, std::uint32_t index, D3DBACKBUFFER_TYPE,
                              std::shared_ptr<Surface>* surface) {
    GFX_GL_THREAD("GetBackBuffer");
    // Only back buffer 0 of swap chain 0; the back buffer type is ignored.
    if (!surface || swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
    *surface = backBuffer_;
    return D3D_OK;
}

HRESULT Device::Clear(std::uint32_t count, const RECT* rects, std::uint32_t flags, D3DCOLOR color, float z,
                      std::uint32_t stencil) {
    GFX_GL_THREAD("Clear");
    core_->Record("Clear", {count, flags, color, Bits(z), stencil});
    // Unknown flags, or a rectangle count without rectangles, are refused.
    if ((flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
        return D3DERR_INVALIDCALL;
    // Clearing depth or stencil needs a bound depth-stencil surface.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !state_.depthStencil) return D3DERR_INVALIDCALL;
    Drain();
    backend_->Clear(state_, count, rects, flags, color, z, stencil);
    return D3D_OK;
}

// --- states --------------------------------------------------------------------------------

HRESULT Device::SetRenderState(std::uint32_t state, std::uint32_t value) {
    GFX_GL_THREAD("SetRenderState");
    core_->Record("SetRenderState", {state, value});
    // States below kRenderStateCount are cached, and a changed value marks only its dirty group;
    // the others are kept apart and mark nothing.
    if (state < kRenderStateCount) {
        if (state_.renderStates[state] != value) {
            state_.renderStates[state] = value;
            state_.dirty |= DirtyGroupOfRenderState(state);
        }
    } else {
        state_.otherRenderStates[state] = value;
    }
    return D3D_OK;
}

HRESULT Device::GetRenderState(std::uint32_t state, std::uint32_t* value) const {
    if (!value) return D3DERR_INVALIDCALL;
    *value = DefaultRenderState(state);
    GFX_GL_THREAD("GetRenderState");
    *value = state_.RenderState(state);
    return D3D_OK;
}

HRESULT Device::SetSamplerState(std::uint32_t sampler, std::uint32_t state, std::uint32_t value) {
    GFX_GL_THREAD("SetSamplerState");
    core_->Record("SetSamplerState", {sampler, state, value});
    // State 0 and out-of-range samplers or states are refused.
    if (sampler >= kSamplerCount || state >= kSamplerStateCount || state == 0) return D3DERR_INVALIDCALL;
    if (state_.samplerStates[sampler][state] != value) {
        state_.samplerStates[sampler][state] = value;
        state_.dirtySamplers |= 1u << sampler;
    }
    return D3D_OK;
}

HRESULT Device::GetSamplerState(std::uint32_t sampler, std::uint32_t state, std::uint32_t* value) const {
    if (!value) return D3DERR_INVALIDCALL;
    *value = DefaultSamplerState(state);
    GFX_GL_THREAD("GetSamplerState");
    // An out-of-range sampler or state leaves the default already written.
    if (sampler >= kSamplerCount || state >= kSamplerStateCount || state == 0) return D3DERR_INVALIDCALL;
    *value = state_.samplerStates[sampler][state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t value) {
    GFX_GL_THREAD("SetTextureStageState");
    core_->Record("SetTextureStageState", {stage, state, value});
    if (stage >= kStageCount || state >= kStageStateCount || state == 0) return D3DERR_INVALIDCALL;
    if (state_.stageStates[stage][state] != value) {
        state_.stageStates[stage][state] = value;
        // Any changed stage state marks the fixed-function group.
        state_.dirty |= kDirtyFixedFunction;
    }
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(std::uint32_t stage, std::uint32_t state, std::uint32_t* value) const {
    if (!value) return D3DERR_INVALIDCALL;
    *value = DefaultStageState(stage, state);
    GFX_GL_THREAD("GetTextureStageState");
    if (stage >= kStageCount || state >= kStageStateCount || state == 0) return D3DERR_INVALIDCALL;
    *value = state_.stageStates[stage][state];
    return D3D_OK;
}

namespace {
// Only world, view and projection are kept; any other transform slot fails.
D3DMATRIX* TransformSlot(DeviceState& s, std::uint32_t which) {
    switch (which) {
    case D3DTS_WORLD: return &s.world;
    case D3DTS_VIEW: return &s.view;
    case D3DTS_PROJECTION: return &s.projection;
    default: return nullptr;
    }
}
}  // namespace

HRESULT Device::SetTransform(std::uint32_t which, const D3DMATRIX* matrix) {
    GFX_GL_THREAD("SetTransform");
    core_->Record("SetTransform", {which});
    D3DMATRIX* slot = TransformSlot(state_, which);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *slot = *matrix;
    state_.dirty |= kDirtyFixedFunction;
    return D3D_OK;
}

HRESULT Device::GetTransform(std::uint32_t which, D3DMATRIX* matrix) const {
    GFX_GL_THREAD("GetTransform");
    // The const_cast only lets the one lookup be shared; the slot is only read.
    const D3DMATRIX* slot = TransformSlot(const_cast<DeviceState&>(state_), which);
    if (!slot || !matrix) return D3DERR_INVALIDCALL;
    *matrix = *slot;
    return D3D_OK;
}

// --- bindings ------------------------------------------------------------------------------

HRESULT Device::SetTexture(std::uint32_t stage, std::shared_ptr<BaseTexture> texture) {
    GFX_GL_THREAD("SetTexture");
    core_->Record("SetTexture", {stage, IdOf(texture.get())});
    if (stage >= kSamplerCount) return D3DERR_INVALIDCALL;
    // Binding the same texture again marks nothing.
    if (state_.textures[stage] != texture) {
        state_.textures[stage] = std::move(texture);
        state_.dirtyTextures |= 1u << stage;
        state_.dirtySamplers |= 1u << stage;  // the level count decides the mip filter
        // Only a change on stage 0 marks the fixed-function group as well.
        if (stage == 0) state_.dirty |= kDirtyFixedFunction;
    }
    return D3D_OK;
}

HRESULT Device::GetTexture(std::uint32_t stage, std::shared_ptr<BaseTexture>* texture) const {
    if (!texture) return D3DERR_INVALIDCALL;
    texture->reset();
    GFX_GL_THREAD("GetTexture");
    if (stage >= kSamplerCount) return D3DERR_INVALIDCALL;
    *texture = state_.textures[stage];
    return D3D_OK;
}

HRESULT Device::SetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer> buffer, std::uint32_t offset,
                                std::uint32_t stride) {
    GFX_GL_THREAD("SetStreamSource");
    core_->Record("SetStreamSource", {stream, IdOf(buffer.get()), offset, stride});
    if (stream >= kStreamCount) return D3DERR_INVALIDCALL;
    // Offset and stride are stored as given; StreamsCover checks them at draw time.
    state_.streams[stream] = {std::move(buffer), offset, stride};
    state_.dirty |= kDirtyInput;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(std::uint32_t stream, std::shared_ptr<VertexBuffer>* buffer, std::uint32_t* offset,
                                std::uint32_t* stride) const {
    GFX_GL_THREAD("GetStreamSource");
    if (stream >= kStreamCount || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
    *buffer = state_.streams[stream].buffer;
    *offset = state_.streams[stream].offset;
    *stride = state_.streams[stream].stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(std::shared_ptr<IndexBuffer> indices) {
    GFX_GL_THREAD("SetIndices");
    core_->Record("SetIndices", {IdOf(indices.get())});
    state_.indices = std::move(indices);
    state_.dirty |= kDirtyInput;
    return D3D_OK;
}

HRESULT Device::GetIndices(std::shared_ptr<IndexBuffer>* indices) const {
    GFX_GL_THREAD("GetIndices");
    if (!indices) return D3DERR_INVALIDCALL;
    *indices = state_.indices;
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(std::shared_ptr<VertexDeclaration> declaration) {
    GFX_GL_THREAD("SetVertexDeclaration");
    core_->Record("SetVertexDeclaration", {IdOf(declaration.get())});
    state_.declaration = std::move(declaration);
    // A declaration set directly clears the FVF, so GetFVF then gives 0.
    state_.fvf = 0;
    state_.dirty |= kDirtyInput | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(std::shared_ptr<VertexDeclaration>* declaration) const {
    GFX_GL_THREAD("GetVertexDeclaration");
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = state_.declaration;
    return D3D_OK;
}

// Declarations made from FVF codes are kept for the device's life, found by a linear search over
// the codes seen, so repeated SetFVF calls with one code share one object.
std::shared_ptr<VertexDeclaration> Device::DeclarationForFvf(std::uint32_t fvf) {
    for (auto& [code, decl] : fvfDeclarations_)
        if (code == fvf) return decl;
    auto elements = FvfToElements(fvf);
    // An FVF with no elements, or with an element no attribute can express, gives null, and
    // nothing is kept, so it is tried again on the next call.
    if (elements.empty()) return nullptr;
    std::vector<VertexAttribute> attributes;
    for (const auto& e : elements) {
        VertexAttribute a;
        if (!ElementToAttribute(e, &a)) return nullptr;
        attributes.push_back(a);
    }
    auto decl = std::make_shared<VertexDeclaration>(core_, std::move(elements), std::move(attributes), fvf);
    fvfDeclarations_.emplace_back(fvf, decl);
    return decl;
}

HRESULT Device::SetFVF(std::uint32_t fvf) {
    GFX_GL_THREAD("SetFVF");
    core_->Record("SetFVF", {fvf});
    // FVF 0 unbinds the declaration.
    if (fvf == 0) {
        state_.declaration.reset();
        state_.fvf = 0;
    } else {
        auto decl = DeclarationForFvf(fvf);
        // An FVF that cannot be drawn is logged and refused, leaving the old declaration bound.
        if (!decl) {
            platform::log::Write("gfx: FVF 0x%X is not drawn", fvf);
            return D3DERR_INVALIDCALL;
        }
        state_.declaration = std::move(decl);
        state_.fvf = fvf;
    }
    state_.dirty |= kDirtyInput | kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetFVF(std::uint32_t* fvf) const {
    GFX_GL_THREAD("GetFVF");
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_.fvf;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(std::shared_ptr<VertexShader> shader) {
    GFX_GL_THREAD("SetVertexShader");
    core_->Record("SetVertexShader", {IdOf(shader.get())});
    state_.vertexShader = std::move(shader);
    state_.dirty |= kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(std::shared_ptr<VertexShader>* shader) const {
    GFX_GL_THREAD("GetVertexShader");
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = state_.vertexShader;
    return D3D_OK;
}

HRESULT Device::SetPixelShader(std::shared_ptr<PixelShader> shader) {
    GFX_GL_THREAD("SetPixelShader");
    core_->Record("SetPixelShader", {IdOf(shader.get())});
    state_.pixelShader = std::move(shader);
    state_.dirty |= kDirtyProgram;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(std::shared_ptr<PixelShader>* shader) const {
    GFX_GL_THREAD("GetPixelShader");
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = state_.pixelShader;
    return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(std::uint32_t first, const float* data, std::uint32_t count) {
    GFX_GL_THREAD("SetVertexShaderConstantF");
    core_->Record("SetVertexShaderConstantF", {first, count});
    // first + count may not pass kVSConstCount; writing it as count > kVSConstCount - first keeps
    // a huge count from wrapping. Each constant is four floats.
    if (!data || first > kVSConstCount || count > kVSConstCount - first) return D3DERR_INVALIDCALL;
    // A count of 0 passes the checks and changes nothing.
    if (count == 0) return D3D_OK;
    std::memcpy(state_.vsConst[first], data, sizeof(float) * 4 * count);
    state_.MarkVSConstants(first, count);
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(std::uint32_t first, float* data, std::uint32_t count) const {
    GFX_GL_THREAD("GetVertexShaderConstantF");
    if (!data || first > kVSConstCount || count > kVSConstCount - first) return D3DERR_INVALIDCALL;
    std::memcpy(data, state_.vsConst[first], sizeof(float) * 4 * count);
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(std::uint32_t first, const float* data, std::uint32_t count) {
    GFX_GL_THREAD("SetPixelShaderConstantF");
    core_->Record("SetPixelShaderConstantF", {first, count});
    // The same bounds rule as the vertex constants, against kPSConstCount.
    if (!data || first > kPSConstCount || count > kPSConstCount - first) return D3DERR_INVALIDCALL;
    if (count == 0) return D3D_OK;
    std::memcpy(state_.psConst[first], data, sizeof(float) * 4 * count);
    state_.MarkPSConstants(first, count);
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(std::uint32_t first, float* data, std::uint32_t count) const {
    GFX_GL_THREAD("GetPixelShaderConstantF");
    if (!data || first > kPSConstCount || count > kPSConstCount - first) return D3DERR_INVALIDCALL;
    std::memcpy(data, state_.psConst[first], sizeof(float) * 4 * count);
    return D3D_OK;
}

// --- targets -------------------------------------------------------------------------------

void Device::ResetViewportToTarget() {
    const auto& rt = state_.renderTargets[0];
    // Without a target the viewport is 0 by 0; the depth range returns to 0 to 1.
    state_.viewport = D3DVIEWPORT9{0, 0, rt ? rt->Width() : 0, rt ? rt->Height() : 0, 0.0f, 1.0f};
    state_.dirty |= kDirtyTarget;
}

HRESULT Device::SetRenderTarget(std::uint32_t index, std::shared_ptr<Surface> surface) {
    GFX_GL_THREAD("SetRenderTarget");
    core_->Record("SetRenderTarget", {index, IdOf(surface.get())});
    // Target 0 can never be unbound; the other slots may be cleared with null.
    if (index >= kRenderTargetCount || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
    if (surface) {
        const auto type = surface->SurfaceType();
        if (type == Surface::Type::DepthStencil || type == Surface::Type::AutoDepthStencil) return D3DERR_INVALIDCALL;
        // A texture level can be a target only when its texture was made with RENDERTARGET usage.
        if (type == Surface::Type::TextureLevel && !surface->GetContainer()->IsRenderTarget())
            return D3DERR_INVALIDCALL;
    }
    state_.renderTargets[index] = std::move(surface);
    // Setting target 0 resets the viewport to its size; other slots keep it.
    if (index == 0) ResetViewportToTarget();
    state_.dirty |= kDirtyTarget;
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(std::uint32_t index, std::shared_ptr<Surface>* surface) const {
    if (!surface) return D3DERR_INVALIDCALL;
    surface->reset();
    GFX_GL_THREAD("GetRenderTarget");
    if (index >= kRenderTargetCount) return D3DERR_INVALIDCALL;
    *surface = state_.renderTargets[index];
    // An empty slot gives D3DERR_NOTFOUND with the output null.
    return *surface ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::SetDepthStencilSurface(std::shared_ptr<Surface> surface) {
    GFX_GL_THREAD("SetDepthStencilSurface");
    core_->Record("SetDepthStencilSurface", {IdOf(surface.get())});
    // Null unbinds the depth-stencil; otherwise only depth-stencil surfaces are taken.
    if (surface && surface->SurfaceType() != Surface::Type::DepthStencil &&
        surface->SurfaceType() != Surface::Type::AutoDepthStencil)
        return D3DERR_INVALIDCALL;
    state_.depthStencil = std::move(surface);
    state_.dirty |= kDirtyTarget;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(std::shared_ptr<Surface>* surface) const {
    if (!surface) return D3DERR_INVALIDCALL;
    surface->reset();
    GFX_GL_THREAD("GetDepthStencilSurface");
    *surface = state_.depthStencil;
    return *surface ? D3D_OK : D3DERR_NOTFOUND;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
    GFX_GL_THREAD("SetViewport");
    if (!viewport) return D3DERR_INVALIDCALL;
    core_->Record("SetViewport", {viewport->X, viewport->Y, viewport->Width, viewport->Height});
    // The viewport is stored as given, without a check against the target.
    state_.viewport = *viewport;
    state_.dirty |= kDirtyTarget;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) const {
    GFX_GL_THREAD("GetViewport");
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = state_.viewport;
    return D3D_OK;
}

// --- draws ---------------------------------------------------------------------------------

void Device::NoteDraw() {
    // Counts only draws that passed their checks and are about to reach the back end.
    ++core_->drawsIssued;
    // Draws outside a scene are executed, as D3D9 drivers did; the log says so once a frame.
    if (!inScene_ && !warnedOutsideScene_) {
        warnedOutsideScene_ = true;
        platform::log::Write("gfx: draw outside BeginScene/EndScene");
    }
}

namespace {

// Accepts the primitive types from POINTLIST to TRIANGLEFAN, taken as one unbroken range of
// values.
bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

// Vertices [first, first + count) must lie inside every stream the declaration reads, so a bad
// count from a file never makes the driver read past a buffer.
bool StreamsCover(const DeviceState& s, std::int64_t first, std::int64_t count) {
    if (first < 0) return false;
    // The declaration must be bound; every caller checks it first. Each caller also passes a count
    // of at least 1.
    for (const auto& a : s.declaration->Attributes()) {
        const auto& stream = s.streams[a.stream];
        if (!stream.buffer) continue;  // reads the attribute's default
        // The last vertex read is first + count - 1. With offset 16, stride 24, first 10 and count
        // 5, an attribute at offset 12 of 8 bytes ends at 16 + 14 * 24 + 12 + 8 = 372 bytes, which
        // may not pass the buffer's size; 64-bit arithmetic keeps large counts from wrapping.
        const std::int64_t end = stream.offset + (first + count - 1) * std::int64_t{stream.stride} + a.offset + a.bytes;
        if (end > stream.buffer->Size()) return false;
    }
    return true;
}

// The smallest and largest index in [start, start + count) of 16- or 32-bit index data ({0, 0}
// when count is 0). A draw checks every index it is given (24 576 for a particle task), so the
// loops take 8 or 4 indices a step in SSE2 registers; SSE2 compares signed, so the values are
// biased by the sign bit first.
struct IndexSpan {
    std::uint32_t min = 0, max = 0;
};
template <class T>
IndexSpan SpanOf(const std::uint8_t* data, std::uint32_t start, std::uint32_t count) {
    if (count == 0) return {};
    const std::uint8_t* p = data + std::size_t{start} * sizeof(T);
    // lo starts at the largest value and hi at 0, so the first index read replaces both.
    std::uint32_t lo = UINT32_MAX, hi = 0;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // 8 lanes for 16-bit indices, 4 for 32-bit ones.
    constexpr std::uint32_t kLanes = 16 / sizeof(T);
    if (count >= kLanes) {
        // XOR with the sign bit maps unsigned order onto signed order: for 16-bit lanes 0 becomes
        // -32768 and 0xFFFF becomes 32767, so the signed min and max give the unsigned ones.
        const __m128i bias = sizeof(T) == 2 ? _mm_set1_epi16(static_cast<short>(0x8000)) : _mm_set1_epi32(INT32_MIN);
        __m128i vlo = _mm_set1_epi8(-1), vhi = _mm_setzero_si128();
        vlo = _mm_xor_si128(vlo, bias);  // the largest value, biased
        vhi = _mm_xor_si128(vhi, bias);  // the smallest value, biased
        for (; i + kLanes <= count; i += kLanes) {
            const __m128i v =
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::size_t{i} * sizeof(T))), bias);
            // SSE2 has signed 16-bit min and max but none for 32 bits, so the wide lanes compare
            // and select instead.
            if constexpr (sizeof(T) == 2) {
                vlo = _mm_min_epi16(vlo, v);
                vhi = _mm_max_epi16(vhi, v);
            } else {
                const __m128i below = _mm_cmplt_epi32(v, vlo);
                // below is all ones in the lanes where v is smaller; the AND, ANDNOT and OR take v
                // there and keep vlo elsewhere.
                vlo = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, vlo));
                const __m128i above = _mm_cmpgt_epi32(v, vhi);
                vhi = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, vhi));
            }
        }
        alignas(16) T los[kLanes], his[kLanes];
        // Removing the bias restores the unsigned values before the lanes are folded into lo and
        // hi.
        _mm_store_si128(reinterpret_cast<__m128i*>(los), _mm_xor_si128(vlo, bias));
        _mm_store_si128(reinterpret_cast<__m128i*>(his), _mm_xor_si128(vhi, bias));
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            lo = std::min<std::uint32_t>(lo, los[k]);
            hi = std::max<std::uint32_t>(hi, his[k]);
        }
    }
#endif
    // The last count % kLanes indices, or all of them without SSE2, are read one at a time: for 10
    // 16-bit indices, 8 in one step and 2 here. memcpy allows unaligned index data.
    for (; i < count; ++i) {
        T v;
        std::memcpy(&v, p + std::size_t{i} * sizeof(T), sizeof(T));
        lo = std::min<std::uint32_t>(lo, v);
        hi = std::max<std::uint32_t>(hi, v);
    }
    return {lo, hi};
}
IndexSpan IndexSpanOf(const std::uint8_t* data, bool wide, std::uint32_t start, std::uint32_t count) {
    return wide ? SpanOf<std::uint32_t>(data, start, count) : SpanOf<std::uint16_t>(data, start, count);
}

}  // namespace

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, std::uint32_t startVertex, std::uint32_t primitiveCount) {
    GFX_GL_THREAD("DrawPrimitive");
    core_->Record("DrawPrimitive", {type, startVertex, primitiveCount});
    if (!ValidPrimitive(type) || !state_.declaration) return D3DERR_INVALIDCALL;
    detail::DrawCall call;
    call.type = type;
    call.primitiveCount = primitiveCount;
    call.vertexCount = VertexCountOf(type, primitiveCount);
    call.startVertex = startVertex;
    // When VertexCountOf gives 0 the draw succeeds without checks or back-end work.
    if (call.vertexCount == 0) return D3D_OK;
    // The vertices read are [startVertex, startVertex + vertexCount).
    if (!StreamsCover(state_, startVertex, call.vertexCount)) return D3DERR_INVALIDCALL;
    NoteDraw();
    // Deletions queued since the last drain are carried out before the back end draws.
    Drain();
    backend_->Draw(state_, call);
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertex, std::uint32_t minIndex,
                                     std::uint32_t numVertices, std::uint32_t startIndex,
                                     std::uint32_t primitiveCount) {
    GFX_GL_THREAD("DrawIndexedPrimitive");
    core_->Record("DrawIndexedPrimitive", {type, baseVertex, minIndex, numVertices, startIndex, primitiveCount});
    if (!ValidPrimitive(type) || !state_.declaration || !state_.indices) return D3DERR_INVALIDCALL;
    detail::DrawCall call;
    call.type = type;
    call.indexed = true;
    call.primitiveCount = primitiveCount;
    call.vertexCount = VertexCountOf(type, primitiveCount);
    call.baseVertex = baseVertex;
    call.minIndex = minIndex;
    call.numVertices = numVertices;
    call.startIndex = startIndex;
    if (call.vertexCount == 0) return D3D_OK;
    const std::uint32_t indexSize = state_.indices->Format() == D3DFMT_INDEX32 ? 4 : 2;
    // The end of the index range in bytes, in 64 bits so a large startIndex cannot wrap:
    // startIndex 100 with 30 16-bit indices needs 260 bytes.
    const std::uint64_t end = (std::uint64_t{startIndex} + call.vertexCount) * indexSize;
    if (end > state_.indices->Size()) return D3DERR_INVALIDCALL;
    {
        // The CPU copy of the indices is scanned while the buffer's own mutex is held.
        std::lock_guard<std::mutex> lock(state_.indices->mutex_);
        const std::uint32_t max =
            IndexSpanOf(state_.indices->data_.data(), indexSize == 4, startIndex, call.vertexCount).max;
        // Only the largest index is checked: vertices baseVertex to baseVertex + max must lie in
        // every stream, and a negative baseVertex fails inside StreamsCover.
        if (!StreamsCover(state_, std::int64_t{baseVertex}, std::int64_t{max} + 1)) return D3DERR_INVALIDCALL;
    }
    NoteDraw();
    Drain();
    backend_->Draw(state_, call);
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, const void* vertices,
                                std::uint32_t stride) {
    GFX_GL_THREAD("DrawPrimitiveUP");
    core_->Record("DrawPrimitiveUP", {type, primitiveCount, stride});
    // A non-indexed user draw: vertexCount is the vertices drawn and there are no indices.
    return DrawUser(type, primitiveCount, VertexCountOf(type, primitiveCount), vertices, stride, nullptr,
                    D3DFMT_INDEX16, 0, 0);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, std::uint32_t minIndex, std::uint32_t numVertices,
                                       std::uint32_t primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                       const void* vertices, std::uint32_t stride) {
    GFX_GL_THREAD("DrawIndexedPrimitiveUP");
    core_->Record("DrawIndexedPrimitiveUP", {type, minIndex, numVertices, primitiveCount, indexFormat, stride});
    if (!indices || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
    // For an indexed user draw the vertex count is numVertices, and the index count comes from the
    // primitive count.
    return DrawUser(type, primitiveCount, numVertices, vertices, stride, indices, indexFormat,
                    VertexCountOf(type, primitiveCount), minIndex);
}

HRESULT Device::DrawUser(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount, std::uint32_t vertexCount,
                         const void* vertices, std::uint32_t stride, const void* indices, D3DFORMAT indexFormat,
                         std::uint32_t indexCount, std::uint32_t minIndex) {
    // Strides of 1 to 1024 bytes are taken, and a declaration must be bound.
    if (!ValidPrimitive(type) || !vertices || stride == 0 || stride > 1024 || !state_.declaration)
        return D3DERR_INVALIDCALL;
    // Vertex and index counts above 1 << 24 are refused.
    if (vertexCount > (1u << 24) || indexCount > (1u << 24)) return D3DERR_INVALIDCALL;
    detail::DrawCall call;
    call.type = type;
    call.user = true;
    call.primitiveCount = primitiveCount;
    call.stride = stride;
    // The pointer is moved to vertex minIndex, so the back end gets only the vertices from there
    // on: for minIndex 4 and stride 32 it starts 128 bytes in.
    call.vertices = static_cast<const std::uint8_t*>(vertices) + std::size_t{minIndex} * stride;
    call.vertexBytes = vertexCount * stride;
    call.minIndex = minIndex;
    call.numVertices = vertexCount;
    if (indices) {
        // Every index must name one of the uploaded vertices.
        const bool wide = indexFormat == D3DFMT_INDEX32;
        const IndexSpan span = IndexSpanOf(static_cast<const std::uint8_t*>(indices), wide, 0, indexCount);
        // Each index must lie in [minIndex, minIndex + vertexCount): with minIndex 4 and 10
        // vertices, indices 4 to 13 pass and 14 fails. span.min is checked first, so span.max -
        // minIndex cannot wrap.
        if (indexCount > 0 && (span.min < minIndex || span.max - minIndex >= vertexCount)) return D3DERR_INVALIDCALL;
        call.indexed = true;
        call.indices = static_cast<const std::uint8_t*>(indices);
        call.indexFormat = indexFormat;
        call.indexBytes = indexCount * (indexFormat == D3DFMT_INDEX32 ? 4 : 2);
        // For indexed user draws the count drawn is the index count.
        call.vertexCount = indexCount;
    } else {
        call.vertexCount = vertexCount;
    }
    // Even a draw of nothing reaches the unbinding below.
    if (call.vertexCount > 0) {
        NoteDraw();
        Drain();
        backend_->Draw(state_, call);
    }
    // D3D9 leaves stream 0 (and the indices) unset after a user-pointer draw.
    state_.streams[0] = StreamBinding{};
    if (indices) state_.indices.reset();
    // The cleared bindings are applied again on the next draw.
    state_.dirty |= kDirtyInput;
    return D3D_OK;
}

// --- copies --------------------------------------------------------------------------------

namespace {

RECT WholeOf(const Surface& s) {
    return RECT{0, 0, static_cast<std::int32_t>(s.Width()), static_cast<std::int32_t>(s.Height())};
}

bool Inside(const RECT& r, const Surface& s) {
    // A rectangle must be non-empty and inside the surface; right and bottom are exclusive.
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           r.right <= static_cast<std::int32_t>(s.Width()) && r.bottom <= static_cast<std::int32_t>(s.Height());
}

// The back buffer and levels of DEFAULT-pool render-target textures are GPU colour surfaces.
bool IsGpuColourSurface(const Surface& s) {
    if (s.SurfaceType() == Surface::Type::BackBuffer) return true;
    if (s.SurfaceType() != Surface::Type::TextureLevel) return false;
    auto t = s.GetContainer();
    return t->Pool() == D3DPOOL_DEFAULT && t->IsRenderTarget();
}

}  // namespace

HRESULT Device::StretchRect(const std::shared_ptr<Surface>& src, const RECT* srcRect,
                            const std::shared_ptr<Surface>& dst, const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
    GFX_GL_THREAD("StretchRect");
    core_->Record("StretchRect", {IdOf(src.get()), IdOf(dst.get()), filter});
    // A surface cannot be copied onto itself, even between disjoint rectangles.
    if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
    const RECT sr = srcRect ? *srcRect : WholeOf(*src);
    const RECT dr = dstRect ? *dstRect : WholeOf(*dst);
    // A null rectangle means the whole surface; the source must be a GPU colour surface.
    if (!Inside(sr, *src) || !Inside(dr, *dst) || !IsGpuColourSurface(*src)) return D3DERR_INVALIDCALL;
    Drain();
    // A GPU destination goes to Blit with both rectangles and the filter.
    if (IsGpuColourSurface(*dst)) return backend_->Blit(*src, sr, *dst, dr, filter);
    // A texture with a CPU copy (the screenshot's MANAGED texture): read into the copy, 1:1 only.
    if (dst->SurfaceType() != Surface::Type::TextureLevel) return D3DERR_INVALIDCALL;
    auto texture = dst->GetContainer();
    if (!texture->HasCpuCopy() || (texture->Format() != D3DFMT_A8R8G8B8 && texture->Format() != D3DFMT_X8R8G8B8))
        return D3DERR_INVALIDCALL;
    // The sizes must match exactly; the filter is not used on this path.
    if (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top)
        return D3DERR_INVALIDCALL;
    // The texture's mutex is held during the read; a level that is locked is refused.
    std::lock_guard<std::mutex> lock(texture->mutex_);
    auto& level = texture->levels_[dst->Level()];
    if (level.locked) return D3DERR_INVALIDCALL;
    // The destination starts dr.top rows and dr.left 4-byte pixels into the level: for dr at (10,
    // 3) and pitch 1024, 3 * 1024 + 10 * 4 = 3112 bytes in.
    HRESULT hr = backend_->ReadSurface(*src, sr, level.data.data() + std::size_t{static_cast<std::uint32_t>(dr.top)} * level.pitch +
                                                     static_cast<std::uint32_t>(dr.left) * 4u,
                                       level.pitch);
    // A SYSTEMMEM copy is not marked; other pools mark the level and then the texture dirty, the
    // texture flag stored with release order after the level's.
    if (Succeeded(hr) && texture->Pool() != D3DPOOL_SYSTEMMEM) {
        level.dirty = true;
        texture->anyDirty_.store(true, std::memory_order_release);
    }
    return hr;
}

HRESULT Device::GetRenderTargetData(const std::shared_ptr<Surface>& renderTarget, const std::shared_ptr<Surface>& dst) {
    GFX_GL_THREAD("GetRenderTargetData");
    core_->Record("GetRenderTargetData", {IdOf(renderTarget.get()), IdOf(dst.get())});
    if (!renderTarget || !dst || !IsGpuColourSurface(*renderTarget) ||
        dst->SurfaceType() != Surface::Type::TextureLevel)
        return D3DERR_INVALIDCALL;
    auto texture = dst->GetContainer();
    // Only a SYSTEMMEM texture level of the same size with 4-byte pixels takes the data; the whole
    // target is read into the level.
    if (texture->Pool() != D3DPOOL_SYSTEMMEM || renderTarget->Width() != dst->Width() ||
        renderTarget->Height() != dst->Height() || BytesPerPixel(texture->Format()) != 4)
        return D3DERR_INVALIDCALL;
    Drain();
    std::lock_guard<std::mutex> lock(texture->mutex_);
    auto& level = texture->levels_[dst->Level()];
    if (level.locked) return D3DERR_INVALIDCALL;
    return backend_->ReadSurface(*renderTarget, WholeOf(*renderTarget), level.data.data(), level.pitch);
}

HRESULT Device::UpdateTexture(const std::shared_ptr<BaseTexture>& srcBase, const std::shared_ptr<BaseTexture>& dstBase) {
    GFX_GL_THREAD("UpdateTexture");
    // A null result from AsTexture fails the check below.
    auto src = AsTexture(srcBase);
    auto dst = AsTexture(dstBase);
    core_->Record("UpdateTexture", {IdOf(src.get()), IdOf(dst.get())});
    // Only SYSTEMMEM to DEFAULT, with the same format and size.
    if (!src || !dst || src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT ||
        src->Format() != dst->Format() || src->Width() != dst->Width() || src->Height() != dst->Height())
        return D3DERR_INVALIDCALL;
    Drain();
    // Levels past the shorter chain are left alone.
    const std::uint32_t levels = std::min(src->GetLevelCount(), dst->GetLevelCount());
    // Only the source is locked; each level is written from its CPU copy. A locked source level or
    // a failing write stops there, leaving the earlier levels written.
    std::lock_guard<std::mutex> lock(src->mutex_);
    for (std::uint32_t i = 0; i < levels; ++i) {
        if (src->levels_[i].locked) return D3DERR_INVALIDCALL;
        HRESULT hr = backend_->WriteLevel(*dst, i, src->levels_[i].data.data());
        if (Failed(hr)) return hr;
    }
    return D3D_OK;
}

}  // namespace gfx
