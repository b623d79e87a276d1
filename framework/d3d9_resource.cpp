// The resource factory's device binding, size policy, render targets, shaders and layouts.
#include "framework/d3d9_resource.h"

#include <algorithm>

#include "framework/d3d9_device.h"
#include "framework/pooled.h"

namespace ZQ4 {

std::shared_ptr<D3D9Resource> g_ResourceFactory;

namespace {

// Smallest power of two not below n, so 300 gives 512 and 256 stays 256; 0 and 1 give 1, and the
// loop stops at 0x80000000 so that p never shifts past the top bit to 0.
std::uint32_t NextPowerOfTwo(std::uint32_t n) {
    std::uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

constexpr std::uint32_t kMaxWrapperSide = 0xFFFF;  // the wrappers keep 16-bit sizes

}  // namespace

// Chooses one of four capture-free lambdas once from the caps bits. For a 300x100 request: POW2
// with SQUAREONLY gives 512x512, POW2 alone gives 512x128, SQUAREONLY alone gives 300x300, and
// neither leaves 300x100.
TextureSizePolicy SizePolicyForCaps(std::uint32_t caps) {
    const bool pow2 = (caps & gfx::D3DPTEXTURECAPS_POW2) != 0;
    const bool square = (caps & gfx::D3DPTEXTURECAPS_SQUAREONLY) != 0;
    if (pow2 && square)
        return [](std::uint32_t& w, std::uint32_t& h) {
            w = h = std::max(NextPowerOfTwo(w), NextPowerOfTwo(h));
        };
    if (pow2)
        return [](std::uint32_t& w, std::uint32_t& h) {
            w = NextPowerOfTwo(w);
            h = NextPowerOfTwo(h);
        };
    if (square) return [](std::uint32_t& w, std::uint32_t& h) { w = h = std::max(w, h); };
    return [](std::uint32_t&, std::uint32_t&) {};
}

// Reads the caps once, so the size policy is fixed for the factory's life. The lost/reset pair
// captures this, so the returned registration handle must be dropped before the object goes away.
D3D9Resource::D3D9Resource(std::shared_ptr<gfx::Device> device) : device_(std::move(device)) {
    gfx::D3DCAPS9 caps;
    device_->GetDeviceCaps(&caps);
    sizePolicy_ = SizePolicyForCaps(caps.TextureCaps);
    restore_ = AddDeviceRestoreCallback(
        device_, [this] { OnLost(); }, [this] { OnReset(); });
}

// Drops the registration handle in the body, before any member is destroyed.
D3D9Resource::~D3D9Resource() {
    restore_.reset();
}

std::shared_ptr<D3D9RenderTarget> D3D9Resource::CreateRenderTargetTexture(std::uint32_t width,
                                                                          std::uint32_t height) {
    // The limits apply to the requested size, before the policy can grow it; zero and anything
    // above 16 bits give an empty result.
    if (width == 0 || height == 0 || width > kMaxWrapperSide || height > kMaxWrapperSide) return nullptr;
    std::uint32_t w = width, h = height;
    // The policy works on copies: the device gets the adjusted size, while the wrapper keeps the
    // requested one.
    sizePolicy_(w, h);
    std::shared_ptr<gfx::Texture> texture;
    if (gfx::Failed(device_->CreateTexture(w, h, 1, gfx::D3DUSAGE_RENDERTARGET, gfx::D3DFMT_A8R8G8B8,
                                           gfx::D3DPOOL_DEFAULT, &texture)))
        return nullptr;
    std::shared_ptr<gfx::Surface> surface;
    if (gfx::Failed(texture->GetSurfaceLevel(0, &surface))) return nullptr;
    // The check above keeps width and height within 16 bits for these casts.
    auto target =
        MakePooled<D3D9RenderTarget>(std::move(texture), std::move(surface),
                                     static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    // The lock covers only the list; the device calls above run without it.
    std::lock_guard<std::mutex> lock(targetsMutex_);
    // Expired records are pruned on each creation, so the list does not keep dead targets.
    std::erase_if(targets_, [](const TargetRecord& r) { return r.target.expired(); });
    // Format and post-policy size are kept so that OnReset can re-create the same texture.
    targets_.push_back({target, gfx::D3DFMT_A8R8G8B8, w, h});
    return target;
}

// Wraps an existing surface without a record, so OnReset never re-creates it.
std::shared_ptr<D3D9RenderTarget> D3D9Resource::NewRenderTarget(std::shared_ptr<gfx::Surface> surface) {
    return MakePooled<D3D9RenderTarget>(std::move(surface));
}

// Releases the DEFAULT-pool texture of each target still alive; lock() keeps the target alive for
// the call.
void D3D9Resource::OnLost() {
    std::lock_guard<std::mutex> lock(targetsMutex_);
    std::erase_if(targets_, [](const TargetRecord& r) { return r.target.expired(); });
    for (auto& record : targets_)
        if (auto target = record.target.lock()) target->Release();
}

// Re-creates each live target's texture from its record. If creation or GetSurfaceLevel fails, the
// target stays as OnLost left it and its record stays for the next reset.
void D3D9Resource::OnReset() {
    std::lock_guard<std::mutex> lock(targetsMutex_);
    std::erase_if(targets_, [](const TargetRecord& r) { return r.target.expired(); });
    for (auto& record : targets_) {
        auto target = record.target.lock();
        if (!target) continue;
        std::shared_ptr<gfx::Texture> texture;
        std::shared_ptr<gfx::Surface> surface;
        if (gfx::Succeeded(device_->CreateTexture(record.width, record.height, 1, gfx::D3DUSAGE_RENDERTARGET,
                                                  record.format, gfx::D3DPOOL_DEFAULT, &texture)) &&
            gfx::Succeeded(texture->GetSurfaceLevel(0, &surface)))
            target->Attach(std::move(texture), std::move(surface));
    }
}

std::shared_ptr<D3D9VertexShader> D3D9Resource::CreateVertexShader(std::string glsl, std::string name) {
    std::shared_ptr<gfx::VertexShader> shader;
    // A failed result and a success that yields no shader both give an empty result.
    if (gfx::Failed(device_->CreateVertexShader(std::move(glsl), &shader, std::move(name))) || !shader)
        return nullptr;
    return MakePooled<D3D9VertexShader>(std::move(shader));
}

std::shared_ptr<D3D9PixelShader> D3D9Resource::CreatePixelShader(std::string glsl, std::string name) {
    std::shared_ptr<gfx::PixelShader> shader;
    // A refused pixel shader is still wrapped, with no shader inside.
    if (gfx::Failed(device_->CreatePixelShader(std::move(glsl), &shader, std::move(name)))) shader.reset();
    return MakePooled<D3D9PixelShader>(std::move(shader));
}

std::shared_ptr<D3D9InputLayout> D3D9Resource::CreateInputLayout(const gfx::D3DVERTEXELEMENT9* elements) {
    std::shared_ptr<gfx::VertexDeclaration> declaration;
    // A null element list returns before the device is asked.
    if (!elements || gfx::Failed(device_->CreateVertexDeclaration(elements, &declaration)) || !declaration)
        return nullptr;
    return MakePooled<D3D9InputLayout>(std::move(declaration));
}

std::shared_ptr<void> AddDeviceRestoreCallback(const std::shared_ptr<gfx::Device>& device,
                                               std::function<void()> onLost, std::function<void()> onReset) {
    // Routes through g_Device only when it wraps this same device; otherwise the device itself
    // registers the pair.
    if (std::shared_ptr<D3D9Device> owner = g_Device; owner && owner->GetD3DDevice() == device)
        return owner->AddRestoreCallback(std::move(onLost), std::move(onReset));
    return device->AddRestoreCallback(std::move(onLost), std::move(onReset));
}

bool InitResourceFactory(std::shared_ptr<gfx::Device> device) {
    // A null device leaves any existing factory in place. Another call replaces the global, and
    // the old factory ends when its last holder lets go.
    if (!device) return false;
    g_ResourceFactory = std::make_shared<D3D9Resource>(std::move(device));
    return true;
}

void ShutdownResourceFactory() {
    g_ResourceFactory.reset();
}

std::shared_ptr<D3D9RenderTarget> CreateRenderTargetTexture(std::uint32_t width, std::uint32_t height) {
    // Each forwarder gives an empty result while no factory exists.
    return g_ResourceFactory ? g_ResourceFactory->CreateRenderTargetTexture(width, height) : nullptr;
}

std::shared_ptr<D3D9VertexShader> CreateVertexShader(std::string glsl, std::string name) {
    return g_ResourceFactory ? g_ResourceFactory->CreateVertexShader(std::move(glsl), std::move(name))
                             : nullptr;
}

std::shared_ptr<D3D9PixelShader> CreatePixelShader(std::string glsl, std::string name) {
    return g_ResourceFactory ? g_ResourceFactory->CreatePixelShader(std::move(glsl), std::move(name))
                             : nullptr;
}

std::shared_ptr<D3D9InputLayout> CreateInputLayout(const gfx::D3DVERTEXELEMENT9* elements) {
    return g_ResourceFactory ? g_ResourceFactory->CreateInputLayout(elements) : nullptr;
}

}  // namespace ZQ4
