// Device objects: textures, surfaces, buffers, declarations, shaders, state blocks.
// Objects are shared_ptr (reference counting as COM did); the typed casts replace QueryInterface.
//
// Threads: creating, reference counting, GetDesc/GetLevelDesc/GetSurfaceLevel, the casts, Lock and
// Unlock of MANAGED and SYSTEMMEM textures and of every buffer, PreLoad and AddDirtyRect work on any
// thread. Locking a DEFAULT-pool render-target texture works on the GL thread only (read-back).
// GPU objects are made and filled on the GL thread before the first draw that uses them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gfx/types.h"

namespace gfx {

namespace detail {
struct DeviceCore;
}

// GPU names owned by one object; only the back end reads or writes them, on the GL thread.
struct GpuHandle {
    std::uint32_t name = 0;
    std::uint32_t extra = 0;
    std::uint32_t generation = 0;  // the back end's context generation that made the names
};

enum class ResourceKind : std::uint8_t {
    Texture,
    Surface,
    VertexBuffer,
    IndexBuffer,
    VertexDeclaration,
    VertexShader,
    PixelShader,
    StateBlock,
};

class Resource {
public:
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    ResourceKind Kind() const { return kind_; }
    // Unique per process; recordings name objects by it.
    std::uint64_t Id() const { return id_; }

protected:
    Resource(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core);

public:  // layer internals: the device and its back ends only
    std::shared_ptr<detail::DeviceCore> core_;
    mutable GpuHandle gpu_;  // GL thread only

private:
    ResourceKind kind_;
    std::uint64_t id_;
};

class Surface;

class BaseTexture : public Resource {
public:
    virtual std::uint32_t GetLevelCount() const = 0;
    void PreLoad() {}

protected:
    using Resource::Resource;
};

class Texture final : public BaseTexture, public std::enable_shared_from_this<Texture> {
public:
    std::uint32_t GetLevelCount() const override { return static_cast<std::uint32_t>(levels_.size()); }
    HRESULT GetLevelDesc(std::uint32_t level, D3DSURFACE_DESC* desc) const;
    HRESULT GetSurfaceLevel(std::uint32_t level, std::shared_ptr<Surface>* surface);
    // Pointer = base + top x pitch + left x bytes per pixel (block rows for DXT); pitch is the
    // tight row size. A locked level cannot be locked again (no waiting, no nesting).
    HRESULT LockRect(std::uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, std::uint32_t flags);
    HRESULT UnlockRect(std::uint32_t level);
    // Marks the whole texture for upload (the rectangle is not narrowed).
    HRESULT AddDirtyRect(const RECT* rect);

    D3DFORMAT Format() const { return format_; }
    D3DPOOL Pool() const { return pool_; }
    std::uint32_t Usage() const { return usage_; }
    std::uint32_t Width() const { return levels_[0].width; }
    std::uint32_t Height() const { return levels_[0].height; }
    bool IsRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }

public:  // layer internals
    struct Level {
        std::uint32_t width = 0, height = 0;
        std::uint32_t pitch = 0;  // bytes per row (per block row for DXT)
        std::uint32_t rows = 0;   // rows (block rows for DXT)
        std::vector<std::uint8_t> data;  // CPU copy (MANAGED, SYSTEMMEM; DEFAULT in recording)
        bool locked = false;
        bool lockedReadOnly = false;
        bool dirty = false;  // CPU copy newer than the GPU object
    };
    // level0, when given, becomes level 0's CPU copy (it holds exactly pitch x rows bytes).
    Texture(std::shared_ptr<detail::DeviceCore> core, std::uint32_t width, std::uint32_t height,
            std::uint32_t levels, std::uint32_t usage, D3DFORMAT format, D3DPOOL pool,
            std::vector<std::uint8_t>* level0 = nullptr);
    ~Texture() override;
    bool HasCpuCopy() const { return hasCpuCopy_; }

    mutable std::mutex mutex_;  // guards levels_[*].data/locked/dirty and anyDirty_
    std::vector<Level> levels_;
    std::atomic<bool> anyDirty_{false};
    std::vector<std::uint8_t> readback_;  // lock of a render target: the read-back level

private:
    D3DFORMAT format_;
    D3DPOOL pool_;
    std::uint32_t usage_;
    bool hasCpuCopy_;
};

// A 2D image: the back buffer, a texture level, or a depth-stencil surface.
class Surface final : public Resource {
public:
    enum class Type : std::uint8_t { BackBuffer, TextureLevel, DepthStencil, AutoDepthStencil };

    HRESULT GetDesc(D3DSURFACE_DESC* desc) const;
    // The texture this surface is a level of (null for others).
    std::shared_ptr<Texture> GetContainer() const { return texture_; }

    Type SurfaceType() const { return type_; }
    std::uint32_t Level() const { return level_; }
    std::uint32_t Width() const;
    std::uint32_t Height() const;

public:  // layer internals
    Surface(std::shared_ptr<detail::DeviceCore> core, Type type, std::shared_ptr<Texture> texture,
            std::uint32_t level, std::uint32_t width, std::uint32_t height);
    ~Surface() override;

private:
    Type type_;
    std::shared_ptr<Texture> texture_;
    std::uint32_t level_;
    std::uint32_t width_, height_;  // DepthStencil only
};

// Common part of vertex and index buffers: a CPU copy and its GPU buffer.
class Buffer : public Resource {
public:
    // offset and size in bytes; size 0 locks to the end. No nesting.
    HRESULT Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags);
    HRESULT Unlock();
    void PreLoad() {}
    std::uint32_t Size() const { return static_cast<std::uint32_t>(data_.size()); }

public:  // layer internals
    Buffer(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core, std::uint32_t size);
    ~Buffer() override;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> data_;
    bool locked_ = false;
    bool lockedReadOnly_ = false;
    std::uint32_t dirtyLo_ = 0, dirtyHi_ = 0;  // dirty byte range [lo, hi)
    std::uint32_t lockLo_ = 0, lockHi_ = 0;
};

class VertexBuffer final : public Buffer {
public:
    VertexBuffer(std::shared_ptr<detail::DeviceCore> core, std::uint32_t size, std::uint32_t fvf)
        : Buffer(ResourceKind::VertexBuffer, std::move(core), size), fvf_(fvf) {}
    std::uint32_t Fvf() const { return fvf_; }

private:
    std::uint32_t fvf_;
};

class IndexBuffer final : public Buffer {
public:
    IndexBuffer(std::shared_ptr<detail::DeviceCore> core, std::uint32_t size, D3DFORMAT format)
        : Buffer(ResourceKind::IndexBuffer, std::move(core), size), format_(format) {}
    D3DFORMAT Format() const { return format_; }

private:
    D3DFORMAT format_;
};

// Where one declaration element goes in GL terms (fixed attribute locations).
struct VertexAttribute {
    std::uint16_t stream = 0;
    std::uint16_t offset = 0;
    std::uint8_t location = 0;
    std::uint8_t components = 0;   // 1..4, or 0x80E1 (GL_BGRA) marker: see bgra
    bool bgra = false;             // D3DCOLOR: size GL_BGRA
    bool normalized = false;
    bool isFloat = true;           // false: unsigned bytes
    std::uint8_t bytes = 0;        // size of the element in the vertex
};

// GL attribute locations fixed for every program.
enum AttributeLocation : std::uint8_t {
    kLocPosition0 = 0,  // POSITION0 or POSITIONT
    kLocPosition1 = 1,
    kLocBlendWeight = 2,
    kLocBlendIndices = 3,
    kLocNormal = 4,
    kLocColor0 = 5,
    kLocColor1 = 6,
    kLocTexCoord0 = 7,  // 7..14: TEXCOORD0-7
    kLocPSize = 15,
};

class VertexDeclaration final : public Resource {
public:
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }
    const std::vector<VertexAttribute>& Attributes() const { return attributes_; }
    bool IsPretransformed() const { return pretransformed_; }
    std::uint32_t Fvf() const { return fvf_; }  // 0 unless made from an FVF
    // Bit i set: location i is fed.
    std::uint32_t LocationMask() const { return locationMask_; }
    std::uint32_t StreamMask() const { return streamMask_; }

public:  // layer internals
    VertexDeclaration(std::shared_ptr<detail::DeviceCore> core, std::vector<D3DVERTEXELEMENT9> elements,
                      std::vector<VertexAttribute> attributes, std::uint32_t fvf);

private:
    std::vector<D3DVERTEXELEMENT9> elements_;
    std::vector<VertexAttribute> attributes_;
    bool pretransformed_ = false;
    std::uint32_t fvf_;
    std::uint32_t locationMask_ = 0;
    std::uint32_t streamMask_ = 0;
};

// A program stage from GLSL 330 source written against the layer's common interface (see
// shaders.h). Compiled and linked on the GL thread; a compile failure is logged and the shader
// then draws as "no shader".
class Shader : public Resource {
public:
    const std::string& Source() const { return source_; }
    const std::string& Name() const { return name_; }

public:  // layer internals
    Shader(ResourceKind kind, std::shared_ptr<detail::DeviceCore> core, std::string source, std::string name);
    ~Shader() override;
    bool failed_ = false;  // GL thread only

private:
    std::string source_;
    std::string name_;
};

class VertexShader final : public Shader {
public:
    VertexShader(std::shared_ptr<detail::DeviceCore> core, std::string source, std::string name)
        : Shader(ResourceKind::VertexShader, std::move(core), std::move(source), std::move(name)) {}
};

class PixelShader final : public Shader {
public:
    PixelShader(std::shared_ptr<detail::DeviceCore> core, std::string source, std::string name)
        : Shader(ResourceKind::PixelShader, std::move(core), std::move(source), std::move(name)) {}
};

// A handle only: the program makes one after every reset and never captures or applies it.
class StateBlock final : public Resource {
public:
    explicit StateBlock(std::shared_ptr<detail::DeviceCore> core)
        : Resource(ResourceKind::StateBlock, std::move(core)) {}
};

// Typed casts (QueryInterface). Empty when the object is of another kind.
std::shared_ptr<Texture> AsTexture(const std::shared_ptr<Resource>& r);
std::shared_ptr<Texture> AsTexture(const std::shared_ptr<BaseTexture>& r);
std::shared_ptr<BaseTexture> AsBaseTexture(const std::shared_ptr<Resource>& r);
std::shared_ptr<Surface> AsSurface(const std::shared_ptr<Resource>& r);
std::shared_ptr<PixelShader> AsPixelShader(const std::shared_ptr<Resource>& r);
std::shared_ptr<VertexShader> AsVertexShader(const std::shared_ptr<Resource>& r);

}  // namespace gfx
