// ZQ4::D3D9Resource: the one factory through which the program creates GPU resources, reached
// through g_ResourceFactory. This file holds its device binding, the texture size policy, the
// render-target textures (re-created after every device reset) and the shader and input-layout
// creation that the device context's built-in tables use.
//
// Threads: creation works on any thread (the graphics layer queues the GL work); the render-target
// list has its own mutex. The lost/reset callbacks run on the GL thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/d3d9_render_target.h"
#include "framework/d3d9_shader.h"
#include "platform/gfx/device.h"

namespace ZQ4 {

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

    std::shared_ptr<gfx::Device> device_;
    TextureSizePolicy sizePolicy_;
    std::mutex targetsMutex_;
    std::vector<TargetRecord> targets_;
    std::shared_ptr<void> restore_;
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
std::shared_ptr<D3D9RenderTarget> CreateRenderTargetTexture(std::uint32_t width, std::uint32_t height);
std::shared_ptr<D3D9VertexShader> CreateVertexShader(std::string glsl, std::string name = {});
std::shared_ptr<D3D9PixelShader> CreatePixelShader(std::string glsl, std::string name = {});
std::shared_ptr<D3D9InputLayout> CreateInputLayout(const gfx::D3DVERTEXELEMENT9* elements);

}  // namespace ZQ4
