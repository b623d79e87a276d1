/*
 * Wraps a graphics device for the act renderer. It covers scene calls, presentation, render-target
 * switching, render and sampler state with an optional cache, blend modes, textures, transforms
 * with a pixel offset folded into the projection, simple shapes and pixel shaders. The constructor
 * captures the device's default render target, depth surface and swap chain, and registers lost
 * and reset callbacks that drop them and fetch them again, so that SetRenderTarget(null, 0) and
 * Present work after a reset. State caching applies only between BeginStateCache and
 * EndStateCache. textureTargetBound_, set by SetRenderTarget, changes how SetBlendMode treats
 * alpha. Methods return E_FAIL, an empty result or do nothing when Device() gives no device.
 */
#include "act/content/act_dx_zq_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/d3d9_resource.h"
#include "framework/texture_saver.h"

namespace Act {

namespace {

struct ShapeVertex {  // FVF 0x44
    // A pre-transformed position with a diffuse colour. The static_assert pins the 20-byte stride
    // passed to DrawPrimitiveUP.
    float x, y, z, rhw;
    gfx::D3DCOLOR color;
};
static_assert(sizeof(ShapeVertex) == 20);
constexpr std::uint32_t kShapeFvf = gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE;

// Subtracts half a pixel so pixel coordinates land on pixel centres under D3D9 rasterisation: (10,
// 20) becomes (9.5, 19.5). z is 0 and rhw 1.
ShapeVertex Vertex(float x, float y, gfx::D3DCOLOR color) { return {x - 0.5f, y - 0.5f, 0.0f, 1.0f, color}; }

// Level 0 of a handle's texture, or null.
std::shared_ptr<gfx::Surface> LevelZero(const std::shared_ptr<gfx::Texture>& texture) {
    std::shared_ptr<gfx::Surface> level;
    // A failed level query gives null even if the out pointer was filled.
    if (!texture || gfx::Failed(texture->GetSurfaceLevel(0, &level))) return nullptr;
    return level;
}

// Width, height and format replaced by level 0's description, when there is one.
bool TakeLevelDesc(const std::shared_ptr<gfx::Texture>& texture, TexturePtrInfo& info) {
    gfx::D3DSURFACE_DESC desc{};
    // A texture with no levels or a failed query leaves info untouched and returns false.
    if (!texture || texture->GetLevelCount() == 0 || gfx::Failed(texture->GetLevelDesc(0, &desc))) return false;
    info.width = desc.Width;
    info.height = desc.Height;
    info.format = desc.Format;
    return true;
}

struct BlendRow {
    std::uint32_t op, src, dst;
};
// By mode 0 to 5; every other mode is 0.
constexpr BlendRow kBlendModes[] = {
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_INVSRCALPHA},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
    {gfx::D3DBLENDOP_REVSUBTRACT, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ZERO, gfx::D3DBLEND_SRCCOLOR},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_DESTCOLOR, gfx::D3DBLEND_ONE},
};

}  // namespace

CActDX_ZQCommon::CActDX_ZQCommon(const std::shared_ptr<gfx::Device>& device) : device_(device) {
    // The projection is zeroed, so GetProjection before any SetProjection returns an all-zero
    // matrix.
    for (auto& row : projection_.m)
        for (float& v : row) v = 0.0f;
    // Without a device nothing is acquired and no callbacks are registered.
    if (!device) return;
    AcquireDefaults();
    // The callbacks capture this. Their handle is kept in restoreHandle_ and dropped in the
    // destructor after the defaults.
    restoreHandle_ = RegisterDeviceCallbacks(
        [this] {
            std::fputs("Device Lost\n", stdout);
            std::fflush(stdout);
            ReleaseDefaults();
        },
        [this] {
            std::fputs("Device Reset\n", stdout);
            std::fflush(stdout);
            AcquireDefaults();
        });
}

CActDX_ZQCommon::~CActDX_ZQCommon() {
    ReleaseDefaults();
    restoreHandle_.reset();
}

// Cleared before querying so that a failed query leaves null instead of a stale object.
void CActDX_ZQCommon::AcquireDefaults() {
    auto device = Device();
    if (!device) return;
    defaultRenderTarget_.reset();
    defaultDepthSurface_.reset();
    swapChain_ = nullptr;
    device->GetRenderTarget(0, &defaultRenderTarget_);
    // A failed swap-chain query leaves it null, and Present, CopyBackBuffer and the back-buffer
    // fallback then fail.
    if (gfx::Failed(device->GetSwapChain(0, &swapChain_))) swapChain_ = nullptr;
    device->GetDepthStencilSurface(&defaultDepthSurface_);
}

// Called on device loss, so Present fails until the reset callback has run AcquireDefaults again.
void CActDX_ZQCommon::ReleaseDefaults() {
    defaultRenderTarget_.reset();
    defaultDepthSurface_.reset();
    swapChain_ = nullptr;
}

// --- scene ---------------------------------------------------------------------------------

HRESULT CActDX_ZQCommon::BeginScene(std::int32_t, std::int32_t, std::int32_t) {
    // The three integer arguments are not used.
    auto device = Device();
    return device ? device->BeginScene() : E_FAIL;
}

HRESULT CActDX_ZQCommon::EndScene() {
    auto device = Device();
    return device ? device->EndScene() : E_FAIL;
}

HRESULT CActDX_ZQCommon::Clear(std::uint32_t count, const gfx::RECT* rects, std::uint32_t flags,
                               gfx::D3DCOLOR color, float z, std::uint32_t stencil) {
    auto device = Device();
    return device ? device->Clear(count, rects, flags, color, z, stencil) : E_FAIL;
}

// The layer never reports a lost device from Present (recovery is its own reset with the
// callbacks below), so there is no lost-device message to post.
HRESULT CActDX_ZQCommon::Present(const gfx::RECT* src, const gfx::RECT* dst, void* window, const void* dirty,
                                 std::uint32_t flags) {
    auto device = Device();
    // Presents through the swap chain taken in AcquireDefaults, and fails without one.
    if (!device || swapChain_ == nullptr) return E_FAIL;
    return swapChain_->Present(src, dst, window, dirty, flags);
}

HRESULT CActDX_ZQCommon::DrawPrimitiveUP(gfx::D3DPRIMITIVETYPE type, std::uint32_t primitiveCount,
                                         const void* vertices, std::uint32_t stride, std::uint32_t fvf) {
    auto device = Device();
    // Returns S_OK in every case, even with no device.
    if (!device) return S_OK;
    // The FVF is set on every draw because callers may pass different vertex formats.
    device->SetFVF(fvf);
    device->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
    return S_OK;
}

// --- render targets ------------------------------------------------------------------------

void CActDX_ZQCommon::SetRenderTarget(TexturePtr handle, std::uint32_t index) {
    auto device = Device();
    if (!device) return;
    // A null handle at index 0 restores the default target and depth surface and clears
    // textureTargetBound_.
    if (!handle && index == 0) {
        device->SetRenderTarget(0, defaultRenderTarget_);
        device->SetDepthStencilSurface(defaultDepthSurface_);
        textureTargetBound_ = false;
        return;
    }
    std::shared_ptr<gfx::Surface> surface;
    // A texture handle draws into its level 0; any other handle is tried as a surface.
    if (auto texture = gfx::AsTexture(handle.Get()))
        surface = LevelZero(texture);
    else
        surface = gfx::AsSurface(handle.Get());
    if (surface) {
        device->SetRenderTarget(index, surface);
        textureTargetBound_ = true;
    }
    // The handle's depth surface replaces the device's, even when no colour surface was found.
    if (auto depth = gfx::AsSurface(handle.info.depthSurface.Get())) device->SetDepthStencilSurface(depth);
    // With no surface, index 0 falls back to the default target and other indices are unbound;
    // textureTargetBound_ keeps its value.
    if (!surface) device->SetRenderTarget(index, index == 0 ? defaultRenderTarget_ : nullptr);
}

TexturePtr CActDX_ZQCommon::GetRenderTarget(std::uint32_t index) {
    auto device = Device();
    std::shared_ptr<gfx::Surface> surface;
    if (device) device->GetRenderTarget(index, &surface);
    // Gives an empty handle when there is no device or no target.
    return TexturePtr(surface);
}

std::shared_ptr<void> CActDX_ZQCommon::Lock() {
    // The mutex is locked now and unlocked when the last copy of the returned pointer goes away;
    // the shared_ptr does not own the mutex. std::mutex is not recursive, so one thread must not
    // hold two tokens.
    mutex_.lock();
    return std::shared_ptr<void>(&mutex_, [](std::mutex* m) { m->unlock(); });
}

std::shared_ptr<void> CActDX_ZQCommon::RegisterDeviceCallbacks(std::function<void()> onLost,
                                                               std::function<void()> onReset) {
    auto device = Device();
    // Null without a device, so no callbacks are registered.
    if (!device) return nullptr;
    return device->AddRestoreCallback(std::move(onLost), std::move(onReset));
}

// --- state caches --------------------------------------------------------------------------

bool CActDX_ZQCommon::BeginStateCache() {
    // Only the outermost Begin clears the cache; nested Begins keep the entries. Begin and End
    // calls must pair.
    if (cacheDepth_ == 0) {
        std::fill(std::begin(renderStateValues_), std::end(renderStateValues_), 0u);
        std::fill(std::begin(renderStateValid_), std::end(renderStateValid_), false);
        std::fill(std::begin(samplerStateValues_), std::end(samplerStateValues_), 0u);
        std::fill(std::begin(samplerStateValid_), std::end(samplerStateValid_), false);
    }
    ++cacheDepth_;
    return cacheDepth_ > 0;
}

bool CActDX_ZQCommon::EndStateCache() {
    // Returns true while an outer level is still open. At zero the arrays keep their values, but
    // they are ignored and cleared at the next outermost Begin.
    --cacheDepth_;
    return cacheDepth_ > 0;
}

HRESULT CActDX_ZQCommon::SetAlphaState(bool blend, bool test) {
    // Both alpha states go through the cache. The stage alpha op is set directly, and only its
    // result is returned.
    SetRenderState(gfx::D3DRS_ALPHABLENDENABLE, blend ? 1u : 0u);
    SetRenderState(gfx::D3DRS_ALPHATESTENABLE, test ? 1u : 0u);
    auto device = Device();
    if (!device) return E_FAIL;
    return device->SetTextureStageState(0, gfx::D3DTSS_ALPHAOP, gfx::D3DTOP_MODULATE);
}

std::uint32_t CActDX_ZQCommon::SetDepthState(bool test, bool write) {
    SetRenderState(gfx::D3DRS_ZENABLE, test ? 1u : 0u);
    // Returns the previous depth-write value.
    return SetRenderState(gfx::D3DRS_ZWRITEENABLE, write ? 1u : 0u);
}

std::uint32_t CActDX_ZQCommon::SetRenderState(std::uint32_t state, std::uint32_t value) {
    // Unsigned compare: every number outside the cache goes to the device.
    const bool cached = cacheDepth_ > 0 && state < kCacheSize;
    // While caching, an unchanged value skips the device. Example: with ZENABLE cached as 1,
    // Set(ZENABLE, 1) returns 1 with no device call, and Set(ZENABLE, 0) writes 0 and returns 1.
    if (cached && renderStateValid_[state] && renderStateValues_[state] == value) return value;
    const std::uint32_t previous = GetRenderState(state);
    if (auto device = Device()) device->SetRenderState(state, value);
    if (cached) {
        renderStateValues_[state] = value;
        renderStateValid_[state] = true;
    }
    return previous;
}

std::uint32_t CActDX_ZQCommon::GetRenderState(std::uint32_t state) {
    const bool cached = cacheDepth_ > 0 && state < kCacheSize;
    // Outside caching every read goes to the device. Inside, the first read fills the slot. With
    // no device, 0 is returned, and cached while caching.
    if (cached && renderStateValid_[state]) return renderStateValues_[state];
    std::uint32_t value = 0;
    if (auto device = Device()) device->GetRenderState(state, &value);
    if (cached) {
        renderStateValues_[state] = value;
        renderStateValid_[state] = true;
    }
    return value;
}

std::uint32_t CActDX_ZQCommon::SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
    // Only sampler 0 is cached, indexed by state type. Other samplers always reach the device.
    const bool cached = cacheDepth_ > 0 && sampler == 0 && type < kCacheSize;
    if (cached && samplerStateValid_[type] && samplerStateValues_[type] == value) return value;
    const std::uint32_t previous = GetSamplerState(sampler, type);
    if (auto device = Device()) device->SetSamplerState(sampler, type, value);
    if (cached) {
        samplerStateValues_[type] = value;
        samplerStateValid_[type] = true;
    }
    return previous;
}

std::uint32_t CActDX_ZQCommon::GetSamplerState(std::uint32_t sampler, std::uint32_t type) {
    const bool cached = cacheDepth_ > 0 && sampler == 0 && type < kCacheSize;
    if (cached && samplerStateValid_[type]) return samplerStateValues_[type];
    std::uint32_t value = 0;
    if (auto device = Device()) device->GetSamplerState(sampler, type, &value);
    if (cached) {
        samplerStateValues_[type] = value;
        samplerStateValid_[type] = true;
    }
    return value;
}

HRESULT CActDX_ZQCommon::SetBlendMode(std::uint32_t mode) {
    auto device = Device();
    if (!device) return E_FAIL;
    // Modes above 5 use row 0. These writes go straight to the device, so cached entries for the
    // blend states are not updated.
    const BlendRow& row = kBlendModes[mode <= 5 ? mode : 0];
    device->SetRenderState(gfx::D3DRS_BLENDOP, row.op);
    device->SetRenderState(gfx::D3DRS_SRCBLEND, row.src);
    HRESULT hr = device->SetRenderState(gfx::D3DRS_DESTBLEND, row.dst);
    // A texture target keeps the sum of both alphas whatever the colour mode.
    if (textureTargetBound_) {
        device->SetRenderState(gfx::D3DRS_SEPARATEALPHABLENDENABLE, 1);
        device->SetRenderState(gfx::D3DRS_SRCBLENDALPHA, gfx::D3DBLEND_ONE);
        hr = device->SetRenderState(gfx::D3DRS_DESTBLENDALPHA, gfx::D3DBLEND_ONE);
    } else {
        // Drawing to the default target turns separate alpha blending off, so alpha follows the
        // colour row.
        hr = device->SetRenderState(gfx::D3DRS_SEPARATEALPHABLENDENABLE, 0);
    }
    return hr;
}

// --- textures ------------------------------------------------------------------------------

void CActDX_ZQCommon::SetTexture(TexturePtr handle, std::uint32_t stage) {
    // Whatever the handle holds is converted to a base texture for the stage.
    if (auto device = Device()) device->SetTexture(stage, gfx::AsBaseTexture(handle.Get()));
}

TexturePtr CActDX_ZQCommon::CreateTexture(std::uint32_t width, std::uint32_t height, gfx::D3DFORMAT format,
                                          gfx::D3DPOOL pool, std::uint32_t usage, std::uint32_t levels) {
    auto device = Device();
    TexturePtr handle;
    if (!device) return handle;
    std::shared_ptr<gfx::Texture> texture;
    // A failed creation still gives a handle carrying the requested format, and the depth surface
    // for render-target usage.
    if (gfx::Failed(device->CreateTexture(width, height, levels, usage, format, pool, &texture))) texture.reset();
    // Render-target textures get a matching D24S8 depth surface, which SetRenderTarget binds along
    // with them.
    if (usage & gfx::D3DUSAGE_RENDERTARGET) {
        std::shared_ptr<gfx::Surface> depth;
        if (gfx::Succeeded(device->CreateDepthStencilSurface(width, height, gfx::D3DFMT_D24S8,
                                                             gfx::D3DMULTISAMPLE_NONE, 0, false, &depth)))
            handle.info.depthSurface = UnknownPtr(depth);
    }
    handle.info.format = format;
    if (texture) {
        handle.Replace(texture);
        // width and height are then replaced by level 0's real size, while the image size keeps
        // the request. A 300x200 request that the device makes 512x256 reports 512x256 with an
        // image size of 300x200.
        handle.info.width = handle.info.imageWidth = width;
        handle.info.height = handle.info.imageHeight = height;
        TakeLevelDesc(texture, handle.info);
    }
    return handle;
}

TexturePtr CActDX_ZQCommon::LoadTexture(const char* path) {
    if (path == nullptr) return TexturePtr();
    auto record = ZQ4::CreateTextureFromFile(path, nullptr);
    if (!record) return TexturePtr();
    TexturePtr handle;
    handle.info.width = record->GetTextureWidth();
    handle.info.height = record->GetTextureHeight();
    handle.info.imageWidth = record->GetImageWidth();
    handle.info.imageHeight = record->GetImageHeight();
    if (const auto& texture = record->GetTexture()) {
        // A texture whose level description cannot be read gives an empty handle. A record without
        // a texture gives a handle with sizes only.
        if (!TakeLevelDesc(texture, handle.info)) return TexturePtr();
        handle.Replace(texture);
    }
    return handle;
}

HRESULT CActDX_ZQCommon::SaveTexture(const char* path, TexturePtr handle, std::uint32_t fileFormat) {
    if (path == nullptr || *path == '\0' || !handle) return E_INVALIDARG;
    auto texture = gfx::AsTexture(handle.Get());
    if (!texture) return E_FAIL;
    // Other file formats, or other pixel formats, go to the library saver.
    if (fileFormat != ZQ4::D3DXIFF_BMP || handle.info.format != gfx::D3DFMT_A8R8G8B8)
        return ZQ4::SaveTextureToFile(path, fileFormat, texture);

    // The own BMP: the handle's size, level 0 locked whole. A failed lock or write leaves no file.
    const std::uint32_t w = handle.info.width, h = handle.info.height;
    int pitch = 0;
    auto bits = LockTexture(handle, 0, nullptr, 0, &pitch);
    gfx::D3DSURFACE_DESC desc{};
    // Level 0 must be at least the handle's size, and each row must hold width times 4 bytes. The
    // product is taken in 64 bits, so it cannot wrap: 100x50 needs a pitch of at least 400.
    if (!bits || pitch < 0 || gfx::Failed(texture->GetLevelDesc(0, &desc)) || desc.Width < w || desc.Height < h ||
        static_cast<std::uint64_t>(pitch) < std::uint64_t{w} * 4u)
        return E_FAIL;
    const auto bytes = ZQ4::EncodeBmp32(static_cast<const std::uint8_t*>(bits.get()), w, h,
                                        static_cast<std::size_t>(pitch));
    // The level is unlocked before the file is written, so the texture is not held locked during
    // file output.
    bits.reset();
    return ZQ4::WriteWholeFile(path, bytes) ? S_OK : E_FAIL;
}

Size CActDX_ZQCommon::GetRenderTargetSize() {
    auto device = Device();
    if (!device) return {};
    std::shared_ptr<gfx::Surface> surface;
    device->GetRenderTarget(0, &surface);
    // With no render target set, the swap chain's back buffer is measured. When there is neither,
    // an empty size is returned.
    if (!surface && swapChain_ != nullptr) swapChain_->GetBackBuffer(0, gfx::D3DBACKBUFFER_TYPE_MONO, &surface);
    gfx::D3DSURFACE_DESC desc{};
    if (!surface || gfx::Failed(surface->GetDesc(&desc))) return {};
    return {static_cast<int>(desc.Width), static_cast<int>(desc.Height)};
}

Size CActDX_ZQCommon::GetTextureSize(TexturePtr handle) {
    auto texture = gfx::AsTexture(handle.Get());
    gfx::D3DSURFACE_DESC desc{};
    if (!texture || texture->GetLevelCount() == 0 || gfx::Failed(texture->GetLevelDesc(0, &desc))) return {};
    return {static_cast<int>(desc.Width), static_cast<int>(desc.Height)};
}

HRESULT CActDX_ZQCommon::GetRenderTargetData(TexturePtr renderTarget, TexturePtr systemMemory) {
    auto device = Device();
    auto from = LevelZero(gfx::AsTexture(renderTarget.Get()));
    auto to = LevelZero(gfx::AsTexture(systemMemory.Get()));
    if (!device || !from || !to) return E_FAIL;
    // Copies level 0 of the render target into level 0 of the system-memory texture.
    return device->GetRenderTargetData(from, to);
}

bool CActDX_ZQCommon::CopyBackBuffer(TexturePtr handle) {
    auto device = Device();
    if (!device || !handle || swapChain_ == nullptr) return false;
    std::shared_ptr<gfx::Surface> back;
    if (gfx::Failed(swapChain_->GetBackBuffer(0, gfx::D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return false;
    auto level = LevelZero(gfx::AsTexture(handle.Get()));
    if (!level) return false;
    gfx::D3DSURFACE_DESC a{}, b{};
    // A failed description leaves zeros, which give an empty rectangle.
    back->GetDesc(&a);
    level->GetDesc(&b);
    // Only the overlapping top-left area is copied: a 1280x720 back buffer into a 1024x1024
    // texture copies 1024x720.
    const gfx::RECT rect{0, 0, static_cast<std::int32_t>(std::min(a.Width, b.Width)),
                         static_cast<std::int32_t>(std::min(a.Height, b.Height))};
    return gfx::Succeeded(device->StretchRect(back, &rect, level, &rect, gfx::D3DTEXF_NONE));
}

HRESULT CActDX_ZQCommon::UpdateTexture(TexturePtr source, TexturePtr destination) {
    auto device = Device();
    auto from = gfx::AsTexture(source.Get());
    auto to = gfx::AsTexture(destination.Get());
    if (!device || !from || !to) return E_FAIL;
    // The whole source is marked dirty, so UpdateTexture copies all of it instead of only changed
    // regions.
    from->AddDirtyRect(nullptr);
    return device->UpdateTexture(from, to);
}

std::shared_ptr<void> CActDX_ZQCommon::LockTexture(TexturePtr handle, std::uint32_t level, const gfx::RECT* rect,
                                                   std::uint32_t flags, int* pitch) {
    auto texture = gfx::AsTexture(handle.Get());
    gfx::D3DLOCKED_RECT locked{};
    if (!texture || gfx::Failed(texture->LockRect(level, &locked, rect, flags)) || locked.pBits == nullptr)
        return nullptr;
    // pitch is written only on a successful lock.
    if (pitch) *pitch = locked.Pitch;
    // The deleter holds the texture until it has unlocked the level.
    return std::shared_ptr<void>(locked.pBits, [texture, level](void*) { texture->UnlockRect(level); });
}

// --- transforms ----------------------------------------------------------------------------

HRESULT CActDX_ZQCommon::SetProjection(const gfx::D3DMATRIX& matrix) {
    // The unshifted matrix is stored, so GetProjection returns it without the offset.
    projection_ = matrix;
    auto device = Device();
    if (!device) return E_FAIL;
    if (projectionOffsetX_ == 0.0f && projectionOffsetY_ == 0.0f)
        return device->SetTransform(gfx::D3DTS_PROJECTION, &matrix);
    const Size size = GetRenderTargetSize();
    gfx::D3DMATRIX shifted = matrix;
    // The pixel offset becomes clip units by dividing by half the target size: 2 pixels on a
    // 1280-wide target subtracts 2/640 = 0.003125. The y shift has the opposite sign because
    // clip-space y points up.
    shifted.m[3][0] -= projectionOffsetX_ / (static_cast<float>(size.width) * 0.5f);
    shifted.m[3][1] += projectionOffsetY_ / (static_cast<float>(size.height) * 0.5f);
    return device->SetTransform(gfx::D3DTS_PROJECTION, &shifted);
}

void CActDX_ZQCommon::GetProjection(gfx::D3DMATRIX* matrix) {
    if (matrix) *matrix = projection_;
}

void CActDX_ZQCommon::SetView(const gfx::D3DMATRIX& matrix) {
    if (auto device = Device()) device->SetTransform(gfx::D3DTS_VIEW, &matrix);
}

void CActDX_ZQCommon::GetView(gfx::D3DMATRIX* matrix) {
    auto device = Device();
    if (device && matrix) device->GetTransform(gfx::D3DTS_VIEW, matrix);
}

void CActDX_ZQCommon::SetWorld(const gfx::D3DMATRIX& matrix) {
    if (auto device = Device()) device->SetTransform(gfx::D3DTS_WORLD, &matrix);
}

void CActDX_ZQCommon::GetWorld(gfx::D3DMATRIX* matrix) {
    auto device = Device();
    if (device && matrix) device->GetTransform(gfx::D3DTS_WORLD, matrix);
}

void CActDX_ZQCommon::SetProjectionOffset(float x, float y) {
    projectionOffsetX_ = x;
    projectionOffsetY_ = y;
    gfx::D3DMATRIX stored;
    GetProjection(&stored);
    // Reapplies the stored matrix so the new offset takes effect at once.
    SetProjection(stored);
}

void CActDX_ZQCommon::GetProjectionOffset(float* x, float* y) {
    if (x) *x = projectionOffsetX_;
    if (y) *y = projectionOffsetY_;
}

// --- shapes --------------------------------------------------------------------------------

void CActDX_ZQCommon::DrawLine(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) {
    const ShapeVertex v[2] = {Vertex(x1, y1, color), Vertex(x2, y2, color)};
    DrawPrimitiveUP(gfx::D3DPT_LINELIST, 1, v, sizeof(ShapeVertex), kShapeFvf);
}

void CActDX_ZQCommon::DrawRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) {
    // Four separate line draws, so each corner pixel is drawn twice.
    DrawLine(x1, y1, x1, y2, color);
    DrawLine(x2, y1, x2, y2, color);
    DrawLine(x1, y1, x2, y1, color);
    DrawLine(x1, y2, x2, y2, color);
}

void CActDX_ZQCommon::FillRect(float x1, float y1, float x2, float y2, gfx::D3DCOLOR color) {
    // In strip order the two triangles are (x1,y1),(x2,y1),(x1,y2) and (x2,y1),(x1,y2),(x2,y2),
    // which cover the rectangle.
    const ShapeVertex v[4] = {Vertex(x1, y1, color), Vertex(x2, y1, color), Vertex(x1, y2, color),
                              Vertex(x2, y2, color)};
    DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, v, sizeof(ShapeVertex), kShapeFvf);
}

// --- pixel shaders -------------------------------------------------------------------------

void CActDX_ZQCommon::SetPixelShader(UnknownPtr shader) {
    if (auto device = Device()) device->SetPixelShader(gfx::AsPixelShader(shader.Get()));
}

UnknownPtr CActDX_ZQCommon::CreatePixelShader(const char* source) {
    auto device = Device();
    if (source == nullptr || !device) return UnknownPtr();
    std::shared_ptr<gfx::PixelShader> shader;
    // The source is assembly text. A failed assembly gives an empty handle.
    if (gfx::Failed(device->CreatePixelShaderFromAssembly(source, &shader))) return UnknownPtr();
    return UnknownPtr(shader);
}

}  // namespace Act
