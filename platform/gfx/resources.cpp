/*
 * Implements the device objects over a shared core. Each resource takes a process-wide id from an
 * atomic counter. Textures and buffers keep CPU copies that Lock hands out and Unlock marks dirty,
 * per level for textures and as a byte range for buffers, so the back end can upload them later.
 * Destructors pass any GPU name to the core's DeleteLater instead of deleting it on the calling
 * thread. Surfaces are views of a texture level, of the back buffer, or of a stored depth-stencil
 * size, and the casts are dynamic_pointer_cast.
 */
#include "platform/gfx/resources.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/detail/core.h"
#include "platform/gfx/format.h"

namespace gfx {

namespace {
// Starting at 1 keeps 0 free for "no object"; relaxed ordering is enough because only uniqueness
// is needed.
std::atomic<std::uint64_t> g_nextId{1};
}

Resource::Resource(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core)
    : core_(std::move(core)), kind_(kind), id_(g_nextId.fetch_add(1, std::memory_order_relaxed)) {}

Resource::~Resource() = default;

// --- Texture ---------------------------------------------------------------------------------

Texture::Texture(std::shared_ptr<detail::DeviceCore> core, std::uint32_t width, std::uint32_t height,
                 std::uint32_t levels, std::uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                 std::vector<std::uint8_t>* level0)
    : BaseTexture(ResourceKind::Texture, std::move(core)), format_(format), pool_(pool), usage_(usage) {
    // A CPU copy exists for MANAGED and SYSTEMMEM, and for DEFAULT only when the core keeps
    // default copies.
    hasCpuCopy_ = pool != D3DPOOL_DEFAULT || core_->keepDefaultCopies;
    levels_.resize(levels);
    std::uint32_t w = width, h = height;
    // Each level halves width and height with floor, never below 1: 10x3 gives 10x3, 5x1, 2x1,
    // 1x1.
    for (auto& level : levels_) {
        level.width = w;
        level.height = h;
        level.pitch = RowPitch(format, w);
        level.rows = RowCount(format, h);
        // level0's bytes are moved in unchecked; other levels, or all of them without level0, are
        // zero-filled to pitch x rows.
        if (hasCpuCopy_ && level0 && &level == &levels_[0])
            level.data = std::move(*level0);
        else if (hasCpuCopy_)
            level.data.assign(std::size_t{level.pitch} * level.rows, 0);
        // New MANAGED and recording DEFAULT copies start dirty so their first use uploads them;
        // SYSTEMMEM has no GPU object to feed.
        level.dirty = hasCpuCopy_ && pool != D3DPOOL_SYSTEMMEM;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    anyDirty_ = hasCpuCopy_ && pool != D3DPOOL_SYSTEMMEM;
}

Texture::~Texture() {
    // GL names may only be deleted on the GL thread, so the core queues them.
    if (gpu_.name) core_->DeleteLater(ResourceKind::Texture, Id(), gpu_);
}

HRESULT Texture::GetLevelDesc(std::uint32_t level, D3DSURFACE_DESC* desc) const {
    if (level >= levels_.size() || !desc) return D3DERR_INVALIDCALL;
    desc->Format = format_;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = levels_[level].width;
    desc->Height = levels_[level].height;
    return D3D_OK;
}

// *surface is reset first, so a bad level leaves it empty. The new surface holds the texture
// through a shared_ptr.
HRESULT Texture::GetSurfaceLevel(std::uint32_t level, std::shared_ptr<Surface>* surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    surface->reset();
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    *surface = std::make_shared<Surface>(core_, Surface::Type::TextureLevel, shared_from_this(), level, 0, 0);
    return D3D_OK;
}

HRESULT Texture::LockRect(std::uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, std::uint32_t flags) {
    if (!locked || level >= levels_.size()) return D3DERR_INVALIDCALL;
    Level& l = levels_[level];
    RECT r{0, 0, static_cast<std::int32_t>(l.width), static_cast<std::int32_t>(l.height)};
    if (rect) {
        r = *rect;
        if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom ||
            r.right > static_cast<std::int32_t>(l.width) || r.bottom > static_cast<std::int32_t>(l.height))
            return D3DERR_INVALIDCALL;
        // DXT rectangles must start on a 4-pixel block boundary, e.g. left 4 passes and left 6
        // fails.
        if (IsDxt(format_) && ((r.left & 3) || (r.top & 3))) return D3DERR_INVALIDCALL;
    }
    const bool renderTarget = pool_ == D3DPOOL_DEFAULT && IsRenderTarget();
    // DEFAULT-pool textures lock only as render targets, and then only on the GL thread.
    if (pool_ == D3DPOOL_DEFAULT && !renderTarget) return D3DERR_INVALIDCALL;
    if (renderTarget && !core_->CheckGLThread("LockRect")) return D3DERR_INVALIDCALL;

    std::unique_lock<std::mutex> lock(mutex_);
    if (l.locked) return D3DERR_INVALIDCALL;
    std::uint8_t* base = nullptr;
    // With no CPU copy the level is read into readback_, without the texture mutex held during the
    // back end call. UnlockRect later writes those bytes back.
    if (renderTarget && !hasCpuCopy_) {
        // Read back the level; Unlock writes it back.
        readback_.assign(std::size_t{l.pitch} * l.rows, 0);
        lock.unlock();
        auto surface = std::make_shared<Surface>(core_, Surface::Type::TextureLevel, shared_from_this(), level, 0, 0);
        RECT whole{0, 0, static_cast<std::int32_t>(l.width), static_cast<std::int32_t>(l.height)};
        if (Failed(core_->backend->ReadSurface(*surface, whole, readback_.data(), l.pitch)))
            return D3DERR_INVALIDCALL;
        lock.lock();
        base = readback_.data();
    } else {
        base = l.data.data();
    }
    l.locked = true;
    l.lockedReadOnly = (flags & D3DLOCK_READONLY) != 0;
    // A8R8G8B8 with left 3, top 2 and pitch 64 gives x 12, y 2, so pBits is base+140. A DXT format
    // with 8-byte blocks, left 8 and top 4 gives x 16 and block row 1.
    const std::uint32_t x = IsDxt(format_) ? static_cast<std::uint32_t>(r.left) / 4 * BytesPerBlock(format_)
                                          : static_cast<std::uint32_t>(r.left) * BytesPerPixel(format_);
    const std::uint32_t y = IsDxt(format_) ? static_cast<std::uint32_t>(r.top) / 4 : static_cast<std::uint32_t>(r.top);
    locked->pBits = base + std::size_t{y} * l.pitch + x;
    locked->Pitch = static_cast<std::int32_t>(l.pitch);
    return D3D_OK;
}

// Takes the same render-target path as LockRect: GL thread and no CPU copy mean a write-back.
HRESULT Texture::UnlockRect(std::uint32_t level) {
    if (level >= levels_.size()) return D3DERR_INVALIDCALL;
    const bool renderTarget = pool_ == D3DPOOL_DEFAULT && IsRenderTarget();
    std::unique_lock<std::mutex> lock(mutex_);
    Level& l = levels_[level];
    if (!l.locked) return D3DERR_INVALIDCALL;
    l.locked = false;
    // Read-only locks change nothing, so no upload is scheduled.
    if (l.lockedReadOnly) return D3D_OK;
    // The read-back level goes back through WriteLevel, and readback_ is cleared for the next
    // lock.
    if (renderTarget && !hasCpuCopy_) {
        lock.unlock();
        if (!core_->CheckGLThread("UnlockRect")) return D3DERR_INVALIDCALL;
        HRESULT hr = core_->backend->WriteLevel(*this, level, readback_.data());
        readback_.clear();
        return hr;
    }
    // The release store publishes the level flag to readers that load anyDirty_ with acquire.
    if (pool_ != D3DPOOL_SYSTEMMEM) {
        l.dirty = true;
        anyDirty_.store(true, std::memory_order_release);
    }
    return D3D_OK;
}

// Marks every level dirty whatever the rectangle; SYSTEMMEM and copy-less textures have nothing to
// upload.
HRESULT Texture::AddDirtyRect(const RECT*) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCpuCopy_ || pool_ == D3DPOOL_SYSTEMMEM) return D3D_OK;
    for (auto& l : levels_) l.dirty = true;
    anyDirty_.store(true, std::memory_order_release);
    return D3D_OK;
}

// --- Surface ---------------------------------------------------------------------------------

Surface::Surface(std::shared_ptr<detail::DeviceCore> core, Type type, std::shared_ptr<Texture> texture,
                 std::uint32_t level, std::uint32_t width, std::uint32_t height)
    : Resource(ResourceKind::Surface, std::move(core)), type_(type), texture_(std::move(texture)), level_(level),
      width_(width), height_(height) {}

Surface::~Surface() {
    if (gpu_.name) core_->DeleteLater(ResourceKind::Surface, Id(), gpu_);
}

// A back-buffer surface reads the current present parameters, so its size follows a Reset.
std::uint32_t Surface::Width() const {
    switch (type_) {
    case Type::TextureLevel: return texture_->levels_[level_].width;
    case Type::BackBuffer: return core_->Params().BackBufferWidth;
    default: return width_;
    }
}

std::uint32_t Surface::Height() const {
    switch (type_) {
    case Type::TextureLevel: return texture_->levels_[level_].height;
    case Type::BackBuffer: return core_->Params().BackBufferHeight;
    default: return height_;
    }
}

// desc is zeroed first, so fields a branch leaves unset read as 0.
HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) const {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{};
    desc->Type = D3DRTYPE_SURFACE;
    switch (type_) {
    case Type::TextureLevel:
        texture_->GetLevelDesc(level_, desc);
        return D3D_OK;
    case Type::BackBuffer: {
        auto params = core_->Params();
        desc->Format = params.BackBufferFormat;
        desc->Usage = D3DUSAGE_RENDERTARGET;
        desc->Width = params.BackBufferWidth;
        desc->Height = params.BackBufferHeight;
        return D3D_OK;
    }
    default:
        // Both depth-stencil types report D24S8 with their stored size.
        desc->Format = D3DFMT_D24S8;
        desc->Usage = D3DUSAGE_DEPTHSTENCIL;
        desc->Width = Width();
        desc->Height = Height();
        return D3D_OK;
    }
}

// --- buffers ---------------------------------------------------------------------------------

Buffer::Buffer(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core, std::uint32_t size)
    : Resource(kind, std::move(core)), data_(size, 0), dirtyLo_(0), dirtyHi_(size) {}

Buffer::~Buffer() {
    if (gpu_.name) core_->DeleteLater(Kind(), Id(), gpu_);
}

// Bounds are checked on data_ before the mutex is taken; *data stays null on any failure.
HRESULT Buffer::Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    const std::uint32_t total = static_cast<std::uint32_t>(data_.size());
    if (offset > total) return D3DERR_INVALIDCALL;
    // Size 0 locks to the end: total 100 and offset 40 give [40, 100).
    if (size == 0) size = total - offset;
    // Comparing with total - offset avoids the overflow offset + size could reach.
    if (size > total - offset) return D3DERR_INVALIDCALL;
    std::lock_guard<std::mutex> lock(mutex_);
    if (locked_) return D3DERR_INVALIDCALL;
    locked_ = true;
    lockedReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
    lockLo_ = offset;
    lockHi_ = offset + size;
    *data = data_.data() + offset;
    return D3D_OK;
}

// Unions the locked range into the dirty range; read-only and empty locks add nothing.
HRESULT Buffer::Unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    if (lockedReadOnly_ || lockLo_ >= lockHi_) return D3D_OK;
    // An empty dirty range is replaced outright: [0, 0) and a lock of [16, 32) give [16, 32). A
    // later lock of [64, 80) widens it to [16, 80). A new buffer starts dirty over [0, size).
    if (dirtyLo_ >= dirtyHi_) {
        dirtyLo_ = lockLo_;
        dirtyHi_ = lockHi_;
    } else {
        dirtyLo_ = std::min(dirtyLo_, lockLo_);
        dirtyHi_ = std::max(dirtyHi_, lockHi_);
    }
    return D3D_OK;
}

// --- declarations, shaders -------------------------------------------------------------------

VertexDeclaration::VertexDeclaration(std::shared_ptr<detail::DeviceCore> core, std::vector<D3DVERTEXELEMENT9> elements,
                                     std::vector<VertexAttribute> attributes, std::uint32_t fvf)
    : Resource(ResourceKind::VertexDeclaration, std::move(core)), elements_(std::move(elements)),
      attributes_(std::move(attributes)), fvf_(fvf) {
    // Any POSITIONT element makes the declaration pretransformed.
    for (const auto& e : elements_)
        if (e.Usage == D3DDECLUSAGE_POSITIONT) pretransformed_ = true;
    // Location 7 sets bit 0x80 of locationMask_; locations and streams must stay below 32 for the
    // shifts.
    for (const auto& a : attributes_) {
        locationMask_ |= 1u << a.location;
        streamMask_ |= 1u << a.stream;
    }
}

Shader::Shader(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core, std::string source, std::string name)
    : Resource(kind, std::move(core)), source_(std::move(source)), name_(std::move(name)) {}

Shader::~Shader() {
    if (gpu_.name) core_->DeleteLater(Kind(), Id(), gpu_);
}

// --- casts -----------------------------------------------------------------------------------

std::shared_ptr<Texture> AsTexture(const std::shared_ptr<Resource>& r) { return std::dynamic_pointer_cast<Texture>(r); }
// Each cast returns an empty pointer for an empty input or an object of another class.
std::shared_ptr<Texture> AsTexture(const std::shared_ptr<BaseTexture>& r) { return std::dynamic_pointer_cast<Texture>(r); }
std::shared_ptr<BaseTexture> AsBaseTexture(const std::shared_ptr<Resource>& r) {
    return std::dynamic_pointer_cast<BaseTexture>(r);
}
std::shared_ptr<Surface> AsSurface(const std::shared_ptr<Resource>& r) { return std::dynamic_pointer_cast<Surface>(r); }
std::shared_ptr<PixelShader> AsPixelShader(const std::shared_ptr<Resource>& r) {
    return std::dynamic_pointer_cast<PixelShader>(r);
}
std::shared_ptr<VertexShader> AsVertexShader(const std::shared_ptr<Resource>& r) {
    return std::dynamic_pointer_cast<VertexShader>(r);
}

}  // namespace gfx
