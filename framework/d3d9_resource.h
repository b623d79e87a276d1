// ZQ4::D3D9Resource: the one factory through which the program creates GPU resources, reached
// through g_ResourceFactory: textures from image files (packaged, with the texture cache, or
// loose), from readers and from decoded images (texture_factory.cpp); render-target textures,
// re-created after every device reset; vertex and index buffers; shaders and input layouts.
//
// Threads: creation works on any thread (the graphics layer queues the GL work); the texture cache
// and the render-target list have their own mutexes. The lost/reset callbacks run on the GL thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/d3d9_render_target.h"
#include "framework/d3d9_shader.h"
#include "framework/d3d9_texture.h"
#include "framework/texture_cache.h"
#include "platform/gfx/device.h"

namespace ZQ4 {

struct BitmapImage;
struct Palette;
class FileReader;
class PackageReader;

// Adjusts a (width, height) pair in place.
using TextureSizePolicy = std::function<void(std::uint32_t& width, std::uint32_t& height)>;

// The policy for D3DCAPS9::TextureCaps (POW2, SQUAREONLY, both or neither).
TextureSizePolicy SizePolicyForCaps(std::uint32_t textureCaps);

class D3D9Resource {
public:
    explicit D3D9Resource(std::shared_ptr<gfx::Device> device);
    ~D3D9Resource();
    D3D9Resource(const D3D9Resource&) = delete;
    D3D9Resource& operator=(const D3D9Resource&) = delete;

    const std::shared_ptr<gfx::Device>& GetDevice() const { return device_; }
    void ApplySizePolicy(std::uint32_t& width, std::uint32_t& height) const { sizePolicy_(width, height); }

    // A path the package set's whitelist accepts is read from disk (palette ignored, not cached);
    // any other path through the packages and the texture cache. Empty on failure.
    std::shared_ptr<D3D9Texture> CreateTextureFromFile(const char* path, const Palette* palette);
    // DDS or a decoded image from the reader's position, without a palette. key 0: not cached;
    // else looked up first and a cacheable result stored under it.
    std::shared_ptr<D3D9Texture> CreateTextureFromReader(FileReader& reader, std::uint32_t key);
    // The image's rectangle in a one-level MANAGED texture at the policy size: A1R5G5B5 for 16 bits
    // and 8 bits with a 16-bit palette, else A8R8G8B8. 8 bits need a palette. Not cached.
    std::shared_ptr<D3D9Texture> CreateTextureFromImage(const BitmapImage& image, const Palette* palette);
    // A loose image file (DDS, ZQBM, BMP, PNG or JPEG) at its own size; not cached.
    std::shared_ptr<D3D9Texture> CreateLooseTexture(const char* path);

    // MANAGED, no usage; vertex buffers without FVF. Index buffers are D3DFMT_INDEX16 unless
    // D3DFMT_INDEX32 is asked for (index lists that do not fit 16 bits).
    std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t size, std::uint32_t stride);
    std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t size,
                                                       gfx::D3DFORMAT format = gfx::D3DFMT_INDEX16);

    // A one-level A8R8G8B8 DEFAULT-pool target at the policy size; its wrapper reports the requested
    // size in both of its sizes. Empty on failure (and for sizes a wrapper cannot hold).
    std::shared_ptr<D3D9RenderTarget> CreateRenderTargetTexture(std::uint32_t width, std::uint32_t height);
    // An empty wrapper from the render-target pool (the context's current-target wrapper).
    std::shared_ptr<D3D9RenderTarget> NewRenderTarget(std::shared_ptr<gfx::Surface> surface);

    // GLSL 330 sources against the graphics layer's common interface (platform/gfx/shaders.h).
    // Vertex shader and input layout: empty on failure. Pixel shader: always a wrapper, without a
    // shader when the device refuses it.
    std::shared_ptr<D3D9VertexShader> CreateVertexShader(std::string glsl, std::string name = {});
    std::shared_ptr<D3D9PixelShader> CreatePixelShader(std::string glsl, std::string name = {});
    std::shared_ptr<D3D9InputLayout> CreateInputLayout(const gfx::D3DVERTEXELEMENT9* elements);

private:
    struct TargetRecord {
        std::weak_ptr<D3D9RenderTarget> target;
        gfx::D3DFORMAT format;
        std::uint32_t width, height;  // after the size policy
    };
    void OnLost();
    void OnReset();
    std::shared_ptr<D3D9Texture> LoadFromReader(FileReader& reader, const Palette* palette, bool& cacheable);
    // CreateTextureFromImage; takeFrom (the image itself, or null) may give its pixels to the texture.
    std::shared_ptr<D3D9Texture> MakeTexture(const BitmapImage& image, const Palette* palette, BitmapImage* takeFrom);
    std::shared_ptr<D3D9Texture> DecodeLooseTexture(PackageReader& reader);

    std::shared_ptr<gfx::Device> device_;
    TextureSizePolicy sizePolicy_;
    std::mutex targetsMutex_;
    std::vector<TargetRecord> targets_;
    std::shared_ptr<void> restore_;
    TextureCache textureCache_;
};

extern std::shared_ptr<D3D9Resource> g_ResourceFactory;

// Creates g_ResourceFactory bound to the device (start-up, on the GL thread).
bool InitResourceFactory(std::shared_ptr<gfx::Device> device);
void ShutdownResourceFactory();

// Registers a lost/reset pair for owners of default-pool objects on this device: through g_Device
// when it runs this device (so the pair joins the program's one restore list), else directly.
std::shared_ptr<void> AddDeviceRestoreCallback(const std::shared_ptr<gfx::Device>& device,
                                               std::function<void()> onLost, std::function<void()> onReset);

// Forwarders to g_ResourceFactory; empty when there is none.
std::shared_ptr<D3D9Texture> CreateTextureFromFile(const char* path, const Palette* palette);
std::shared_ptr<D3D9Texture> CreateTextureFromReader(FileReader& reader, std::uint32_t key);
std::shared_ptr<D3D9Texture> CreateTextureFromImage(const BitmapImage& image, const Palette* palette);
std::shared_ptr<D3D9VertexBuffer> CreateVertexBuffer(std::uint32_t size, std::uint32_t stride);
std::shared_ptr<D3D9IndexBuffer> CreateIndexBuffer(std::uint32_t size,
                                                   gfx::D3DFORMAT format = gfx::D3DFMT_INDEX16);
std::shared_ptr<D3D9RenderTarget> CreateRenderTargetTexture(std::uint32_t width, std::uint32_t height);
std::shared_ptr<D3D9VertexShader> CreateVertexShader(std::string glsl, std::string name = {});
std::shared_ptr<D3D9PixelShader> CreatePixelShader(std::string glsl, std::string name = {});
std::shared_ptr<D3D9InputLayout> CreateInputLayout(const gfx::D3DVERTEXELEMENT9* elements);

}  // namespace ZQ4
