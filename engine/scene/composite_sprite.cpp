// Composite sprites and the shared composition targets.
#include "engine/scene/composite_sprite.h"

#include "app/core/system.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"

namespace Varnok {

namespace {

// Indices into ZQ4::BuiltinVertexShaders and BuiltinPixelShaders used by Display.
constexpr int kDisplayVertexShader = 9;
constexpr int kDisplayPixelShader = 11;

// Each CompositeSprite refers to an entry by index only, so sprites that pick the same index share
// its target, matrix and source vectors.
CompositionTarget g_targets[kCompositionTargetCount];
CompositionShaders g_shaders;

ZQ4::D3D9DeviceContext* DrawingContext() {
    ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    // Null when either the context or its device is missing, so callers can return before touching
    // the device.
    return ctx && ctx->GetDevice() ? ctx : nullptr;
}

void StoreRow(float (&row)[4], const float* values) {
    for (int i = 0; i < 4; ++i) row[i] = values[i];
}

void StoreVector(float (&row)[4], const ZQ4::VECTOR4& v) {
    row[0] = v.x;
    row[1] = v.y;
    row[2] = v.z;
    row[3] = v.w;
}

}  // namespace

void SetCompositionTarget(const std::shared_ptr<ZQ4::D3D9RenderTarget>& target, int index) {
    // An out-of-range index is ignored; otherwise the entry is reset first, so a null target
    // leaves it empty.
    if (index < 0 || index >= kCompositionTargetCount) return;
    CompositionTarget& entry = g_targets[index];
    entry = CompositionTarget{};
    if (!target) return;
    entry.target = target;
    entry.width = static_cast<float>(target->GetTextureWidth());
    entry.height = static_cast<float>(target->GetTextureHeight());
    // A zero-sized texture keeps its size but leaves the matrix at its default.
    if (entry.width == 0 || entry.height == 0) return;
    // Target pixels to clip space, pixel centres on integer coordinates.
    const float w = entry.width, h = entry.height;
    // Example for w = 256: pixel x 0 maps to -1 - 1/256, half a pixel (2/256) left of the clip
    // edge; z is moved to 0.5.
    entry.matrix = ZQ4::MatrixScaling(2 / w, -2 / h, 1) * ZQ4::MatrixTranslation(-1 - 1 / w, 1 + 1.5f / h, 0.5f);
}

const CompositionTarget& GetCompositionTarget(int index) {
    static const CompositionTarget kNone;
    // An out-of-range index reads a static empty entry, so callers can test its size without
    // checking the index.
    return index >= 0 && index < kCompositionTargetCount ? g_targets[index] : kNone;
}

void SetCompositionShaders(CompositionShaders shaders) {
    g_shaders = std::move(shaders);
}

void RegisterCompositionTargets(ISystem& system) {
    SetCompositionTarget(system.GetRenderTarget(0), 0);
    SetCompositionTarget(system.GetRenderTarget(1), 1);
    CompositionShaders shaders;
    shaders.vertex[0] = system.GetVertexShader(0);
    shaders.vertex[1] = system.GetVertexShader(1);
    // Slot [0] serves the one-mask compose and slot [1] the two-mask one, as Compose picks them by
    // masks - 1.
    shaders.pixel[0] = system.GetPixelShader(1);
    shaders.pixel[1] = system.GetPixelShader(2);
    SetCompositionShaders(std::move(shaders));
}

void ClearCompositionTargets() {
    // Sprites keep their indices, but the reset weak target no longer locks, so Compose and
    // Display return early.
    for (CompositionTarget& entry : g_targets) entry = CompositionTarget{};
    g_shaders = CompositionShaders{};
}

CompositeSprite::~CompositeSprite() = default;

void CompositeSprite::Draw(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour) {
    // The region is recomposed into the shared target on every draw before it is displayed, since
    // another sprite may have overwritten that target in between.
    Compose();
    Display(parent, colour);
}

void CompositeSprite::SetComposition(const std::shared_ptr<ZQ4::D3D9Texture>& texture, float x, float y,
                                     float width, float height, float pivotX, float pivotY) {
    Sprite::SetTexture(texture, x, y, width, height);
    targetIndex_ = kNoCompositionTarget;
    // The first target, in index order, that is at least as large in both dimensions wins: with
    // 256 x 256 and 512 x 512 targets, a 300 x 200 region takes target 1.
    for (int i = 0; i < kCompositionTargetCount; ++i) {
        if (g_targets[i].width >= width && g_targets[i].height >= height) {
            targetIndex_ = static_cast<std::uint8_t>(i);
            break;
        }
    }
    if (targetIndex_ == kNoCompositionTarget) return;

    // The region always lands in the target's corner (0, 0), which the display reads back; the
    // source origin (x, y) only moves where the compose step reads the texture.
    const CompositionTarget& target = g_targets[targetIndex_];
    // Only the written corner is sampled: 300 x 200 in a 512 x 512 target gives du of about 0.586
    // and dv of about 0.391.
    const float du = width / target.width, dv = height / target.height;
    displayQuad_ = {{{-pivotX, -pivotY, 0, 0, 0},
                     {width - pivotX, -pivotY, 0, du, 0},
                     {-pivotX, height - pivotY, 0, 0, dv},
                     {width - pivotX, height - pivotY, 0, du, dv}}};

    // Without a texture every compose texture coordinate is 0.
    const float iw = texture ? ZQ4::InverseSize(texture->GetTextureWidth()) : 0.0f;
    const float ih = texture ? ZQ4::InverseSize(texture->GetTextureHeight()) : 0.0f;
    const float s = x * iw, t = y * ih, su = width * iw, tv = height * ih;
    composeQuad_ = {{{0, 0, 0, s, t},
                     {width, 0, 0, s + su, t},
                     {0, height, 0, s, t + tv},
                     {width, height, 0, s + su, t + tv}}};
}

void CompositeSprite::Compose() {
    if (targetIndex_ >= kCompositionTargetCount) return;
    CompositionTarget& entry = g_targets[targetIndex_];
    // The entry holds its target weakly; once the target is gone the compose step is skipped.
    const std::shared_ptr<ZQ4::D3D9RenderTarget> target = entry.target.lock();
    ZQ4::D3D9DeviceContext* ctx = DrawingContext();
    if (!target || !target->GetSurface() || !ctx) return;
    gfx::Device& device = *ctx->GetDevice();

    std::shared_ptr<gfx::Surface> saved;
    // The current render target is saved and put back at the end, so later draws go back to it.
    device.GetRenderTarget(0, &saved);
    device.SetRenderTarget(0, target->GetSurface());

    // The source function may write the first vector, or both for two masks; the second starts as
    // the colour register of the one-mask shader.
    const SourceFunction* source = nullptr;
    if (sources_ && sourceIndex_ < sources_->size()) source = &(*sources_)[sourceIndex_];
    const int masks = source && source->fill && source->masks == 2 ? 2 : 1;
    // Resetting the second vector each time keeps a value left by another sprite on this entry
    // from reaching a fill that writes only the first.
    entry.sources[1] = ZQ4::VECTOR4{1, 1, 1, 1};
    if (source && source->fill) source->fill(entry.sources);

    ctx->SetVertexShader(g_shaders.vertex[masks - 1]);
    ctx->SetPixelShader(g_shaders.pixel[masks - 1]);
    ctx->SetBlendMode(ZQ4::kBlendReplace);
    std::shared_ptr<gfx::BaseTexture> texture;
    if (const auto& own = *GetTexture()) texture = own->GetTexture();
    ctx->SetTexture(0, texture);

    // Rows 0-3 hold the target matrix, 4 and 5 the source vectors, and 6 is white; 6 rows are
    // uploaded for one mask and all 7 for two.
    float constants[7][4];
    for (int row = 0; row < 4; ++row) StoreRow(constants[row], entry.matrix.m[row]);
    StoreVector(constants[4], entry.sources[0]);
    StoreVector(constants[5], entry.sources[1]);
    StoreVector(constants[6], ZQ4::VECTOR4{1, 1, 1, 1});  // colour of the two-mask shader
    device.SetVertexShaderConstantF(0, &constants[0][0], masks == 2 ? 7 : 6);

    ctx->SetInputLayout(ZQ4::BuiltinInputLayouts[0]);
    // The compose quad is in target pixels, and entry.matrix turns them into clip space.
    device.DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, composeQuad_.data(), sizeof(ZQ4::TexturedVertex));
    device.SetRenderTarget(0, saved);
}

void CompositeSprite::Display(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour) {
    if (targetIndex_ >= kCompositionTargetCount) return;
    const std::shared_ptr<ZQ4::D3D9RenderTarget> target = g_targets[targetIndex_].target.lock();
    ZQ4::D3D9DeviceContext* ctx = DrawingContext();
    if (!target || !ctx) return;
    gfx::Device& device = *ctx->GetDevice();

    ctx->SetVertexShader(ZQ4::BuiltinVertexShaders[kDisplayVertexShader]);
    // The pixel shader variant follows the current shader index: member 1 only when that index is
    // 1, otherwise member 0.
    const int member = ZQ4::CurrentShaderIndex == 1 ? 1 : 0;
    ctx->SetPixelShader(ZQ4::BuiltinPixelShaders[kDisplayPixelShader][static_cast<std::size_t>(member)]);
    ctx->SetBlendMode(blendMode_);
    ctx->SetTexture(0, target->GetTexture());

    // Row vectors: the sprite's own transform, then the parent's, then the current camera's view x
    // projection.
    const ZQ4::MATRIX m = world_ * parent * ZQ4::CurrentViewProjection();
    float constants[5][4];
    for (int row = 0; row < 4; ++row) StoreRow(constants[row], m.m[row]);
    StoreVector(constants[4], colour);
    device.SetVertexShaderConstantF(0, &constants[0][0], 5);
    ctx->SetInputLayout(ZQ4::BuiltinInputLayouts[0]);
    // The display quad is placed around the pivot, and its texture coordinates cover only the du x
    // dv corner that Compose wrote.
    device.DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, displayQuad_.data(), sizeof(ZQ4::TexturedVertex));
}

}  // namespace Varnok
