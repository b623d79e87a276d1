// The device context's state cache, letterbox fill and built-in tables; see d3d9_device_context.h.
#include "framework/d3d9_device_context.h"

#include <algorithm>

#include "framework/d3d9_resource.h"
#include "framework/maths.h"

namespace ZQ4 {

// Implements the drawing front end whose setters reach the gfx device only when a value differs
// from the cache, and whose getters read the device once while the cache is unknown (-1, or a
// Binding not yet known). Init takes the back-buffer surfaces and a state block, registers
// lost/reset callbacks that drop and retake them, and loads the pixel-to-clip matrix.
// InitDeviceContext needs g_ResourceFactory already set; it publishes g_DeviceContext and the
// back-buffer globals, then fills the built-in tables. ShutdownDeviceContext drops the globals and
// tables before the context.
std::shared_ptr<D3D9DeviceContext> g_DeviceContext;
std::shared_ptr<D3D9RenderTarget> g_BackBufferTarget;
std::shared_ptr<D3D9DepthStencil> g_BackBufferDepthStencil;
int CurrentShaderIndex = 0;

std::array<std::shared_ptr<D3D9VertexShader>, kBuiltinVertexShaderCount> BuiltinVertexShaders;
std::array<std::array<std::shared_ptr<D3D9PixelShader>, 2>, kBuiltinPixelShaderCount> BuiltinPixelShaders;
std::array<std::shared_ptr<D3D9InputLayout>, kBuiltinInputLayoutCount> BuiltinInputLayouts;

namespace {

// One row per BlendMode; SetBlendMode indexes kBlendModes by the enum value, so rows must stay in
// enum order. Screen's alpha factors are not in the row; SetBlendMode writes them separately.
struct BlendStates {
    std::uint32_t op, src, dest;
};
constexpr BlendStates kBlendModes[] = {
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ONE, gfx::D3DBLEND_ZERO},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_INVSRCALPHA},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
    {gfx::D3DBLENDOP_REVSUBTRACT, gfx::D3DBLEND_SRCALPHA, gfx::D3DBLEND_ONE},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ZERO, gfx::D3DBLEND_SRCCOLOR},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_ZERO, gfx::D3DBLEND_ONE},
    {gfx::D3DBLENDOP_ADD, gfx::D3DBLEND_INVDESTCOLOR, gfx::D3DBLEND_ONE},
};

// Index 3 (Gaussian quad) has no GL filter: it samples as linear.
constexpr std::uint32_t kFilters[kTextureFilterCount] = {gfx::D3DTEXF_NONE, gfx::D3DTEXF_POINT,
                                                         gfx::D3DTEXF_LINEAR, gfx::D3DTEXF_LINEAR};
constexpr std::uint32_t kCullModes[kCullModeCount] = {gfx::D3DCULL_NONE, gfx::D3DCULL_CW, gfx::D3DCULL_CCW};

// Inverse of kFilters for GetTextureFilter: LINEAR maps to 2, never 3, so after a cache reset a
// Gaussian-quad setting reads back as 2. Any other value gives -1, which leaves the cache unknown,
// so the next call reads the device again.
int FilterIndexOf(std::uint32_t filter) {
    switch (filter) {
        case gfx::D3DTEXF_NONE:
            return 0;
        case gfx::D3DTEXF_POINT:
            return 1;
        case gfx::D3DTEXF_LINEAR:
            return 2;
        case gfx::D3DTEXF_GAUSSIANQUAD:
            return 3;
        default:
            return -1;
    }
}

// The layout of D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats and a 32-bit colour. The static_assert
// keeps it in step with the stride FillRect passes to DrawPrimitiveUP.
struct PretransformedVertex {
    float x, y, z, rhw;
    gfx::D3DCOLOR color;
};
static_assert(sizeof(PretransformedVertex) == 20);

}  // namespace

D3D9DeviceContext::D3D9DeviceContext() = default;

D3D9DeviceContext::~D3D9DeviceContext() {
    restore_.reset();
    backBufferTarget_.Release();
    backBufferDepthStencil_.Release();
    stateBlock_.reset();
}

bool D3D9DeviceContext::Init(std::shared_ptr<gfx::Device> device) {
    // A null device leaves the context unbound; InitDeviceContext then discards it.
    if (!device) return false;
    device_ = std::move(device);
    TakeDeviceSurfaces();
    // The callbacks run under the device's list mutex, after this context registered; the handle
    // is dropped in the destructor before the members they touch.
    restore_ = AddDeviceRestoreCallback(
        device_,
        [this] {
            // Lost: drop the context's references to the back-buffer surfaces and the state block.
            // Reset: take the re-created ones. Cached bindings are left as they are.
            backBufferTarget_.Release();
            backBufferDepthStencil_.Release();
            stateBlock_.reset();
        },
        [this] { TakeDeviceSurfaces(); });
    // Runs after device_ is stored, since it reads the back-buffer size from the device's present
    // parameters.
    LoadPixelToClipMatrix();
    return true;
}

// The back buffer is taken by name rather than as "render target 0": a reset may happen while an
// engine target is bound.
void D3D9DeviceContext::TakeDeviceSurfaces() {
    std::shared_ptr<gfx::Surface> colour, depth;
    // The back buffer has no texture, so Attach gets a null one. The ALL state block records the
    // device state as it is at this moment.
    device_->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &colour);
    device_->GetDepthStencilSurface(&depth);
    backBufferTarget_.Attach(nullptr, std::move(colour));
    backBufferDepthStencil_.Attach(std::move(depth));
    device_->CreateStateBlock(gfx::D3DSBT_ALL, &stateBlock_);
}

// Pixels (centres at integers) to clip space for the back buffer, for vertex shaders 9 and 10:
// x' = 2 (x - 0.5) / width - 1, y' = 1 - 2 (y - 0.5) / height, z' = 0.0001 z + 0.5.
void D3D9DeviceContext::LoadPixelToClipMatrix() {
    const auto params = device_->GetPresentParameters();
    // The max with 1 avoids dividing by zero when a size is 0. Example with 800x600: x = 0.5 gives
    // -1, x = 800.5 gives 1, y = 0.5 gives 1, and z = 0 gives 0.5.
    const float width = static_cast<float>(std::max<std::uint32_t>(params.BackBufferWidth, 1));
    const float height = static_cast<float>(std::max<std::uint32_t>(params.BackBufferHeight, 1));
    const MATRIX m = MatrixTranslation(-0.5f, -0.5f, 0.0f) *
                     MatrixScaling(2.0f / width, -2.0f / height, 0.0001f) *
                     MatrixTranslation(-1.0f, 1.0f, 0.5f);
    // Four vec4 registers from c0, taken from the matrix's rows as stored.
    device_->SetVertexShaderConstantF(0, &m.m[0][0], 4);
}

void D3D9DeviceContext::ResetStateCache() {
    // -1 means unknown: getters then read the device, and setters always write, because a request
    // is never -1.
    blendMode_ = textureFilter_ = cullMode_ = -1;
    zEnable_ = zWriteEnable_ = alphaTestEnable_ = alphaBlendEnable_ = -1;
    vertexShader_ = pixelShader_ = inputLayout_ = Binding{};
    for (auto& t : textures_) t = Binding{};
    // The address modes are not cached: they go to the device on every call.
    device_->SetSamplerState(0, gfx::D3DSAMP_ADDRESSU, gfx::D3DTADDRESS_WRAP);
    device_->SetSamplerState(0, gfx::D3DSAMP_ADDRESSV, gfx::D3DTADDRESS_WRAP);
}

void D3D9DeviceContext::SetBlendMode(int mode) {
    if (mode == blendMode_) return;
    // Screen is the only mode that changes the separate alpha factors, so leaving it restores ONE,
    // ZERO before the new mode is written.
    if (blendMode_ == kBlendScreen) {
        device_->SetRenderState(gfx::D3DRS_SRCBLENDALPHA, gfx::D3DBLEND_ONE);
        device_->SetRenderState(gfx::D3DRS_DESTBLENDALPHA, gfx::D3DBLEND_ZERO);
    }
    blendMode_ = mode;
    // An out-of-range mode is cached but writes nothing, so repeating it is skipped, and the next
    // valid mode is always written.
    if (mode < 0 || mode > kBlendScreen) return;
    const BlendStates& b = kBlendModes[mode];
    device_->SetRenderState(gfx::D3DRS_BLENDOP, b.op);
    device_->SetRenderState(gfx::D3DRS_SRCBLEND, b.src);
    device_->SetRenderState(gfx::D3DRS_DESTBLEND, b.dest);
    if (mode == kBlendScreen) {
        device_->SetRenderState(gfx::D3DRS_SRCBLENDALPHA, gfx::D3DBLEND_INVDESTALPHA);
        device_->SetRenderState(gfx::D3DRS_DESTBLENDALPHA, gfx::D3DBLEND_ONE);
    }
}

void D3D9DeviceContext::SetSwitch(std::int8_t& cached, std::uint32_t state, bool on) {
    // A cached -1 never equals 0 or 1, so the first call after ResetStateCache always writes.
    if (cached == static_cast<std::int8_t>(on)) return;
    cached = static_cast<std::int8_t>(on);
    device_->SetRenderState(state, on ? 1 : 0);
}

bool D3D9DeviceContext::GetSwitch(std::int8_t& cached, std::uint32_t state) {
    if (cached < 0) {
        std::uint32_t value = 0;
        device_->GetRenderState(state, &value);
        // Any nonzero device value is cached as 1.
        cached = value != 0 ? 1 : 0;
    }
    return cached != 0;
}

void D3D9DeviceContext::SetZEnable(bool on) {
    SetSwitch(zEnable_, gfx::D3DRS_ZENABLE, on);
}
void D3D9DeviceContext::SetZWriteEnable(bool on) {
    SetSwitch(zWriteEnable_, gfx::D3DRS_ZWRITEENABLE, on);
}
void D3D9DeviceContext::SetAlphaTestEnable(bool on) {
    SetSwitch(alphaTestEnable_, gfx::D3DRS_ALPHATESTENABLE, on);
}
void D3D9DeviceContext::SetAlphaBlendEnable(bool on) {
    SetSwitch(alphaBlendEnable_, gfx::D3DRS_ALPHABLENDENABLE, on);
}
bool D3D9DeviceContext::IsAlphaTestEnabled() {
    return GetSwitch(alphaTestEnable_, gfx::D3DRS_ALPHATESTENABLE);
}
bool D3D9DeviceContext::IsAlphaBlendEnabled() {
    return GetSwitch(alphaBlendEnable_, gfx::D3DRS_ALPHABLENDENABLE);
}
bool D3D9DeviceContext::IsZEnabled() {
    return GetSwitch(zEnable_, gfx::D3DRS_ZENABLE);
}
bool D3D9DeviceContext::IsZWriteEnabled() {
    return GetSwitch(zWriteEnable_, gfx::D3DRS_ZWRITEENABLE);
}

void D3D9DeviceContext::SetTextureFilter(int index) {
    // Out-of-range indices leave the cache untouched. Index 3 writes LINEAR but caches 3, so a
    // later SetTextureFilter(2) writes LINEAR again.
    if (index < 0 || index >= kTextureFilterCount || index == textureFilter_) return;
    textureFilter_ = index;
    const std::uint32_t filter = kFilters[index];
    device_->SetSamplerState(0, gfx::D3DSAMP_MAGFILTER, filter);
    device_->SetSamplerState(0, gfx::D3DSAMP_MINFILTER, filter);
    device_->SetSamplerState(0, gfx::D3DSAMP_MIPFILTER, filter);
}

int D3D9DeviceContext::GetTextureFilter() {
    if (textureFilter_ < 0) {
        std::uint32_t filter = 0;
        device_->GetSamplerState(0, gfx::D3DSAMP_MAGFILTER, &filter);
        textureFilter_ = FilterIndexOf(filter);
    }
    return textureFilter_;
}

std::uint32_t TextureFilterValue(int index) {
    return index >= 0 && index < kTextureFilterCount ? kFilters[index] : gfx::D3DTEXF_NONE;
}

void D3D9DeviceContext::SetCullMode(int index) {
    if (index < 0 || index >= kCullModeCount || index == cullMode_) return;
    cullMode_ = index;
    device_->SetRenderState(gfx::D3DRS_CULLMODE, kCullModes[index]);
}

int D3D9DeviceContext::GetCullMode() {
    if (cullMode_ < 0) {
        std::uint32_t cull = 0;
        device_->GetRenderState(gfx::D3DRS_CULLMODE, &cull);
        // Subtracting 1 inverts kCullModes only because NONE, CW and CCW are consecutive values
        // starting at 1, as in D3D9. For example, CW (2) gives index 1.
        cullMode_ = cull >= gfx::D3DCULL_NONE && cull <= gfx::D3DCULL_CCW ? static_cast<int>(cull) - 1 : -1;
    }
    return cullMode_;
}

void D3D9DeviceContext::SetVertexShader(const std::shared_ptr<D3D9VertexShader>& shader) {
    // The empty pointer gives the conditional an lvalue to bind to when the wrapper is null. The
    // Binding then stores Id 0.
    const std::shared_ptr<gfx::VertexShader> none;
    const auto& s = shader ? shader->Get() : none;
    if (vertexShader_.Matches(s.get())) return;
    vertexShader_.Store(s.get());
    device_->SetVertexShader(s);
}

void D3D9DeviceContext::SetPixelShader(const std::shared_ptr<D3D9PixelShader>& shader) {
    const std::shared_ptr<gfx::PixelShader> none;
    const auto& s = shader ? shader->Get() : none;
    if (pixelShader_.Matches(s.get())) return;
    pixelShader_.Store(s.get());
    device_->SetPixelShader(s);
}

void D3D9DeviceContext::SetInputLayout(const std::shared_ptr<D3D9InputLayout>& layout) {
    const std::shared_ptr<gfx::VertexDeclaration> none;
    const auto& d = layout ? layout->Get() : none;
    if (inputLayout_.Matches(d.get())) return;
    inputLayout_.Store(d.get());
    device_->SetVertexDeclaration(d);
}

void D3D9DeviceContext::SetTexture(std::uint32_t stage, const std::shared_ptr<gfx::BaseTexture>& texture) {
    // Stages 8 and above are dropped without reaching the device.
    if (stage >= kCachedStages) return;
    if (textures_[stage].Matches(texture.get())) return;
    textures_[stage].Store(texture.get());
    device_->SetTexture(stage, texture);
}

std::shared_ptr<D3D9RenderTarget> D3D9DeviceContext::GetCurrentRenderTarget() const {
    std::shared_ptr<gfx::Surface> surface;
    device_->GetRenderTarget(0, &surface);
    // Each call makes a new wrapper, through the factory when there is one, so two results never
    // compare equal by pointer.
    if (g_ResourceFactory) return g_ResourceFactory->NewRenderTarget(std::move(surface));
    return std::make_shared<D3D9RenderTarget>(std::move(surface));
}

void D3D9DeviceContext::FillRect(float left, float top, float right, float bottom) {
    // The shaders are written straight to the device and then recorded as null. A later real
    // shader therefore differs from the cache and is written.
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    vertexShader_.Store(nullptr);
    pixelShader_.Store(nullptr);
    // This goes through the cache, so a stage already known to be null is not rebound.
    SetTexture(0, nullptr);
    // The FVF replaces the declaration on the device, so the cached layout is no longer known.
    device_->SetFVF(gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE);
    inputLayout_ = Binding{};
    constexpr gfx::D3DCOLOR kBlack = 0xFF000000u;
    const PretransformedVertex quad[4] = {{left, top, 0.0f, 1.0f, kBlack},
                                          {right, top, 0.0f, 1.0f, kBlack},
                                          {left, bottom, 0.0f, 1.0f, kBlack},
                                          {right, bottom, 0.0f, 1.0f, kBlack}};
    // The strip order (top-left, top-right, bottom-left, bottom-right) gives two triangles that
    // cover the rectangle. rhw 1 makes x and y pixel positions.
    device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, quad, sizeof(PretransformedVertex));
}

bool InitDeviceContext(std::shared_ptr<gfx::Device> device) {
    // The factory is required because the built-in tables are created through it.
    if (!device || !g_ResourceFactory) return false;
    auto context = std::make_shared<D3D9DeviceContext>();
    if (!context->Init(std::move(device))) return false;
    g_DeviceContext = context;
    // Aliasing constructors: the globals point at the context's members but share its ownership,
    // so a held copy keeps the whole context alive after g_DeviceContext is reset.
    g_BackBufferTarget = std::shared_ptr<D3D9RenderTarget>(context, &context->BackBufferTarget());
    g_BackBufferDepthStencil = std::shared_ptr<D3D9DepthStencil>(context, &context->BackBufferDepthStencil());

    D3D9Resource& factory = *g_ResourceFactory;
    for (int i = 0; i < kBuiltinInputLayoutCount; ++i)
        BuiltinInputLayouts[i] = factory.CreateInputLayout(BuiltinInputLayoutElements(i));
    for (int i = 0; i < kBuiltinVertexShaderCount; ++i) {
        std::string source = BuiltinVertexShaderSource(i);
        // An empty source leaves the slot empty without calling the factory.
        BuiltinVertexShaders[i] =
            source.empty() ? nullptr
                           : factory.CreateVertexShader(std::move(source), "builtin vs " + std::to_string(i));
    }
    // Members with the same program share one shader.
    for (int i = 0; i < kBuiltinPixelShaderCount; ++i) {
        auto& pair = BuiltinPixelShaders[i];
        const std::string name = "builtin ps " + std::to_string(i);
        pair[0] = factory.CreatePixelShader(BuiltinPixelShaderSource(i, 0), name);
        const std::string second = BuiltinPixelShaderSource(i, 1);
        // When both sources are the same string, both slots hold one wrapper.
        pair[1] = second == BuiltinPixelShaderSource(i, 0) ? pair[0]
                                                           : factory.CreatePixelShader(second, name + "b");
    }
    return true;
}

void ShutdownDeviceContext() {
    // The context itself is freed only when g_DeviceContext and every outside copy of the
    // back-buffer globals are gone.
    g_BackBufferTarget.reset();
    g_BackBufferDepthStencil.reset();
    BuiltinVertexShaders = {};
    BuiltinPixelShaders = {};
    BuiltinInputLayouts = {};
    g_DeviceContext.reset();
}

}  // namespace ZQ4
