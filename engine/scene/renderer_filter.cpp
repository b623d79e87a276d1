// The bloom filter.
#include "engine/scene/renderer_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/scene/command_slot.h"
#include "engine/scene/render_target.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/primitive.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {
namespace {

using ZQ4::D3D9DeviceContext;
using ZQ4::D3D9RenderTarget;

constexpr int kMaxLevels = 3;

// Every pass draws this full-screen fan; the vertex shaders shift it by half a texel of c12.
constexpr ZQ4::TexturedVertex kQuad[4] = {
    {1, -1, 0.1f, 1, 1}, {-1, -1, 0.1f, 0, 1}, {-1, 1, 0.1f, 0, 0}, {1, 1, 0.1f, 1, 0}};

// Pixel-shader registers of the built-in bloom shaders.
constexpr std::uint32_t kWeights = 8;       // c8-c9 blur weights; c8.x the composite's factor
constexpr std::uint32_t kGaussOffset = 10;  // c10 the blur's offset of its mirrored taps
constexpr std::uint32_t kAlpha = 11;        // c11.x the bright pass's alpha
constexpr std::uint32_t kLuminance = 12;    // c12 the bright pass's offset and scale
// Vertex-shader register of the full-screen passes: the size of the target drawn into.
constexpr std::uint32_t kTexSize = 12;

const std::shared_ptr<ZQ4::D3D9PixelShader>& Pixel(int entry) {
    return ZQ4::BuiltinPixelShaders[static_cast<std::size_t>(entry)][ZQ4::CurrentShaderIndex == 1 ? 1 : 0];
}

void SetAddress(gfx::Device& device, std::uint32_t sampler, std::uint32_t mode) {
    device.SetSamplerState(sampler, gfx::D3DSAMP_ADDRESSU, mode);
    device.SetSamplerState(sampler, gfx::D3DSAMP_ADDRESSV, mode);
    device.SetSamplerState(sampler, gfx::D3DSAMP_ADDRESSW, mode);
}

void SetPixelConstant(gfx::Device& device, std::uint32_t reg, float x, float y = 0.0f, float z = 0.0f) {
    const float v[4] = {x, y, z, 0.0f};
    device.SetPixelShaderConstantF(reg, v, 1);
}

// Render target 0 := target, then one quad with the target's size in tex_size. A target without a
// surface (the device would refuse it and the quad would land in the wrong target) draws nothing.
void DrawInto(gfx::Device& device, const std::shared_ptr<D3D9RenderTarget>& target) {
    const std::shared_ptr<gfx::Surface> surface = target ? target->GetSurface() : nullptr;
    if (!surface || gfx::Failed(device.SetRenderTarget(0, surface))) return;
    const float size[4] = {static_cast<float>(surface->Width()), static_cast<float>(surface->Height()), 0, 0};
    device.SetVertexShaderConstantF(kTexSize, size, 1);
    device.DrawPrimitiveUP(gfx::D3DPT_TRIANGLEFAN, 2, kQuad, sizeof(ZQ4::TexturedVertex));
}

std::shared_ptr<gfx::BaseTexture> TextureOf(const std::shared_ptr<D3D9RenderTarget>& target) {
    return target ? target->GetTexture() : nullptr;
}

}  // namespace

std::optional<BloomPlan> PlanBloom(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                                   std::int32_t levels, float variance, float p1, float p2, float threshold) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return std::nullopt;
    BloomPlan plan;
    plan.width = width;
    // The source's aspect ratio, in integers; wide enough not to overflow on the way.
    const std::int64_t height = std::int64_t{sourceHeight} * width / sourceWidth;
    plan.height = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        height, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    plan.levels = std::clamp(levels, 0, kMaxLevels);
    float g[8];
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const float d = static_cast<float>(2 * i + 1);
        g[i] = std::exp(-0.5f * d * d / variance);
        sum += 2.0f * g[i];
    }
    for (int i = 0; i < 8; ++i) plan.weights[static_cast<std::size_t>(i)] = g[i] / sum;
    plan.p1 = p1;
    plan.p2 = p2;
    plan.threshold = threshold;
    plan.k = threshold < 0.99f ? 1.0f / (1.0f - threshold) : 1.0f;
    return plan;
}

void Filter::InitBloom(const Sqrat::Object& source, std::int32_t width, std::int32_t levels, float variance,
                       float p1, float p2, float threshold) {
    if (const RenderTarget* rt = RenderTargetOf(source))
        InitBloomWith(*rt, width, levels, variance, p1, p2, threshold);
}

void Filter::InitBloomWith(const RenderTarget& source, std::int32_t width, std::int32_t levels,
                           float variance, float p1, float p2, float threshold) {
    if (!source.Texture()) return;
    std::optional<BloomPlan> plan =
        PlanBloom(source.Width(), source.Height(), width, levels, variance, p1, p2, threshold);
    if (!plan) return;
    source_ = source.Texture();
    std::int32_t w = plan->width, h = plan->height;
    int made = plan->levels;
    for (int i = 0; i < plan->levels; ++i) {
        Level& level = levels_[static_cast<std::size_t>(i)];
        level.a = w > 0 && h > 0 ? ZQ4::CreateRenderTargetTexture(static_cast<std::uint32_t>(w),
                                                                  static_cast<std::uint32_t>(h))
                                 : nullptr;
        level.b = level.a ? ZQ4::CreateRenderTargetTexture(static_cast<std::uint32_t>(w),
                                                           static_cast<std::uint32_t>(h))
                          : nullptr;
        if (!level.b && made == plan->levels) made = i;
        w >>= 1;
        h >>= 1;
    }
    plan->levels = made;
    plan_ = plan;
}

void Filter::ConnectRenderSlot(CommandSlot* slot, std::int32_t order) {
    connection_.disconnect();
    // Scoped: the connection dies with the filter, so the raw this never dangles.
    if (slot != nullptr) connection_ = slot->Connect(order, [this] { Run(); });
}

void Filter::Run() {
    if (plan_) Bloom(*plan_);
}

void Filter::Bloom(const BloomPlan& plan) {
    D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    if (ctx == nullptr || !ctx->GetDevice()) return;
    gfx::Device& device = *ctx->GetDevice();
    const int n = plan.levels;
    auto a = [&](int i) -> const std::shared_ptr<D3D9RenderTarget>& {
        return levels_[static_cast<std::size_t>(i)].a;
    };
    auto b = [&](int i) -> const std::shared_ptr<D3D9RenderTarget>& {
        return levels_[static_cast<std::size_t>(i)].b;
    };

    const std::shared_ptr<D3D9RenderTarget> savedTarget = ctx->GetCurrentRenderTarget();
    const int savedBlend = ctx->GetBlendMode();
    const int savedFilter = ctx->GetTextureFilter();
    std::uint32_t savedU[3] = {};
    for (std::uint32_t s = 0; s < 3; ++s) device.GetSamplerState(s, gfx::D3DSAMP_ADDRESSU, &savedU[s]);

    ctx->SetBlendMode(ZQ4::kBlendAlpha);
    ctx->SetTextureFilter(2);
    SetAddress(device, 0, gfx::D3DTADDRESS_CLAMP);
    device.SetPixelShaderConstantF(kWeights, plan.weights.data(), 2);

    // Bright pass: each level from the one above it, the first from the source.
    ctx->SetInputLayout(ZQ4::BuiltinInputLayouts[0]);
    ctx->SetVertexShader(ZQ4::BuiltinVertexShaders[5]);
    ctx->SetPixelShader(Pixel(4));
    SetPixelConstant(device, kAlpha, plan.p2, plan.threshold);
    SetPixelConstant(device, kLuminance, plan.threshold, plan.k);
    for (int i = 0; i < n; ++i) {
        ctx->SetTexture(0, TextureOf(i == 0 ? source_ : a(i - 1)));
        DrawInto(device, a(i));
    }

    // Horizontal blur A -> B, then vertical B -> A. The tap spacing halves with each level.
    ctx->SetBlendMode(ZQ4::kBlendReplace);
    SetAddress(device, 0, gfx::D3DTADDRESS_MIRRORONCE);
    ctx->SetVertexShader(ZQ4::BuiltinVertexShaders[6]);
    ctx->SetPixelShader(Pixel(5));
    float w = static_cast<float>(plan.width);
    for (int i = 0; i < n; ++i, w *= 0.5f) {
        SetPixelConstant(device, kGaussOffset, 16.0f / w, 0.0f);
        ctx->SetTexture(0, TextureOf(a(i)));
        DrawInto(device, b(i));
    }
    ctx->SetVertexShader(ZQ4::BuiltinVertexShaders[7]);
    ctx->SetPixelShader(Pixel(6));
    float h = static_cast<float>(plan.height);
    for (int i = 0; i < n; ++i, h *= 0.5f) {
        SetPixelConstant(device, kGaussOffset, 0.0f, 16.0f / h);
        ctx->SetTexture(0, TextureOf(b(i)));
        DrawInto(device, a(i));
    }

    // Composite into the target that was current, in the blend mode that was set. Without levels
    // the vertical blur's shader stays bound.
    ctx->SetBlendMode(savedBlend);
    SetAddress(device, 0, gfx::D3DTADDRESS_CLAMP);
    ctx->SetVertexShader(ZQ4::BuiltinVertexShaders[5]);
    if (n >= 1 && n <= 3) ctx->SetPixelShader(Pixel(6 + n));
    ctx->SetTexture(0, TextureOf(source_));
    for (int i = 0; i < n; ++i) {
        const auto stage = static_cast<std::uint32_t>(i + 1);
        ctx->SetTexture(stage, TextureOf(a(i)));
        device.SetSamplerState(stage, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_LINEAR);
        device.SetSamplerState(stage, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_LINEAR);
        device.SetSamplerState(stage, gfx::D3DSAMP_MIPFILTER, gfx::D3DTEXF_LINEAR);
        SetAddress(device, stage, gfx::D3DTADDRESS_CLAMP);
    }
    SetPixelConstant(device, kWeights, plan.p1, plan.p2, plan.threshold);
    DrawInto(device, savedTarget);

    for (int i = 0; i <= n; ++i) ctx->SetTexture(static_cast<std::uint32_t>(i), nullptr);
    ctx->SetTextureFilter(savedFilter);
    for (std::uint32_t s = 0; s < 3; ++s) SetAddress(device, s, savedU[s]);
}

Sqrat::Object RegisterFilterClass(HSQUIRRELVM v) {
    Sqrat::Class<Filter, Sqrat::SharedPoolAllocator<Filter>> filter(v, "Filter");
    filter.Func("InitBloom", &Filter::InitBloom).Func("ConnectRenderSlot", &Filter::ConnectRenderSlot);
    return filter;
}

}  // namespace Varnok::Renderer
