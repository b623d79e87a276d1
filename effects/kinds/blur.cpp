// The BLUR kind; see blur.h.
#include "effects/kinds/blur.h"

#include "effects/kinds/draw_rules.h"
#include "effects/kinds/kind_draw.h"

namespace Kv {

namespace {
// The quad as a two-triangle strip.
constexpr std::uint16_t kStrip[4] = {0, 1, 2, 3};
}  // namespace

// Only a running task moves its fade: when the step is zero, the task is frozen or it is still
// waiting, fadeFactor keeps its last value. UpdateFade kills the task once the fade state reaches
// finished.
void tEftBlur::Update() {
    tEftBase::Update();
    if (IsStopped() || fadeState == kFadeWaiting) return;
    UpdateFade();
}

void tEftBlur::WriteBlurQuad(std::uint8_t* out, bool textured) const {
    const EffectParams& r = *record_;
    const Color colour = TintColour(Color(r.U32(blur::kColour)), group_, fadeFactor);
    float left = 0, top = 0, right = kKindScreenWidth, bottom = kKindScreenHeight;
    if (textured) {
        // Each scale factor s moves its edge outward by (s - 1) screen sizes. For example, a left
        // scale of 1.05 puts the left edge at -0.05 x the screen width, and a scale of 1 leaves
        // that edge on the screen border.
        left = -(r.F32(blur::kLeftScale) - 1.0f) * kKindScreenWidth;
        top = -(r.F32(blur::kLeftScale + 4) - 1.0f) * kKindScreenHeight;
        right = kKindScreenWidth + (r.F32(blur::kLeftScale + 8) - 1.0f) * kKindScreenWidth;
        bottom = kKindScreenHeight + (r.F32(blur::kLeftScale + 12) - 1.0f) * kKindScreenHeight;
    }
    const Vec3 corners[4] = {{left, top, 0}, {left, bottom, 0}, {right, top, 0}, {right, bottom, 0}};
    // Every texture coordinate is shifted by half a texel of the screen size, so the copy spans
    // 0..1 plus that offset.
    const float u0 = 0.5f / kKindScreenWidth, v0 = 0.5f / kKindScreenHeight;
    // The coordinates follow the corner order above, so top left gets (u0, v0) and bottom right
    // gets (1 + u0, 1 + v0).
    const float uv[4][2] = {{u0, v0}, {u0, 1 + v0}, {1 + u0, v0}, {1 + u0, 1 + v0}};
    // This stride must match the format that Render allocated with: 16 bytes for format 4 and 24
    // for format 12. In format 12 the coordinates follow the 12-byte position and the 4-byte
    // colour, at byte 16.
    const std::uint32_t stride = textured ? kColourUVStride : kColourStride;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* at = out + i * stride;
        StorePosition(at, corners[i]);
        StoreColour(at, colour);
        if (textured) StoreFloats(at + 16, uv[i][0], uv[i][1]);
    }
}

void tEftBlur::Render() {
    const cRenderTiming timing(*this);
    SetupFirstLayerMaterial();
    const std::uint32_t id = layers[0].TextureId();
    // A screen texture that does not exist would show an empty sampler over the whole screen.
    if (id > 2 || (id != 0 && !textures[0])) return;
    const auto& global = Bramix::GlobalLayouts();
    if (!global) return;
    // The vertex format follows the same textured test that WriteBlurQuad gets. A failed
    // allocation skips the whole draw.
    std::uint8_t* vertices = Bramix::AllocVertices(*global, id == 0 ? kColourFormat : kColourUVFormat, 4);
    if (!vertices) return;
    WriteBlurQuad(vertices, id != 0);
    // Indices 0 to 3 over top left, bottom left, top right and bottom right give two triangles
    // that cover the rectangle.
    DrawIndexed(kStrip, 4, Bramix::kDrawTriangleStrip);
}

tEftBase* CreateBlurTask(const EffectParams* record, cEftGroup* group) {
    return new tEftBlur(record, group);
}

}  // namespace Kv
