// Ring and cylinder strips.
#include "framework/ring.h"

#include <algorithm>

#include "framework/d3d9_device_context.h"

namespace ZQ4 {

namespace {

constexpr int kColouredVertexShader = 10;
constexpr int kColouredLayout = 2;
// Cull modes Cylinder::Draw switches between; each culls one winding.
constexpr int kCullClockwise = 1, kCullCounterClockwise = 2;

void MakeWhite(std::vector<ColouredVertex>& vertices) {
    for (auto& v : vertices) std::fill(std::begin(v.colour), std::end(v.colour), std::uint8_t{255});
}

void ColourPairs(std::vector<ColouredVertex>& vertices, const std::uint8_t (&first)[4],
                 const std::uint8_t (&second)[4]) {
    // Only full pairs are coloured; an odd final vertex would keep its colour, though these strips
    // always hold 2n + 2 vertices.
    for (std::size_t i = 0; i + 1 < vertices.size(); i += 2) {
        std::copy(std::begin(first), std::end(first), vertices[i].colour);
        std::copy(std::begin(second), std::end(second), vertices[i + 1].colour);
    }
}

// v vertices make v - 2 triangles, so 2n + 2 give 2n, two per segment; callers ensure at least 4
// so the unsigned count cannot wrap.
void DrawStrip(D3D9DeviceContext& ctx, const std::vector<ColouredVertex>& vertices) {
    ctx.GetDevice()->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP,
                                     static_cast<std::uint32_t>(vertices.size() - 2), vertices.data(),
                                     sizeof(ColouredVertex));
}

}  // namespace

Ring::~Ring() = default;

void Ring::Setup(const std::shared_ptr<D3D9Texture>& texture, float uvX, float uvY, float uvWidth,
                 float uvHeight, float innerRadius, float outerRadius, std::int32_t segments) {
    texture_ = texture;
    if (!texture_) return;
    // Example: segments of 0 or -3 become 1, giving 4 vertices and two triangles.
    segments_ = static_cast<std::uint32_t>(std::max(segments, 1));
    vertices_.resize(2 * std::size_t{segments_} + 2);
    BuildVertices(uvX, uvY, uvWidth, uvHeight, innerRadius, outerRadius);
    // Setup resets every colour to opaque white; BuildVertices alone never writes colours, so a
    // rebuild keeps those set by SetPairColours.
    MakeWhite(vertices_);
}

void Ring::BuildVertices(float uvX, float uvY, float uvWidth, float uvHeight, float innerRadius,
                         float outerRadius) {
    // Before a Setup with a texture the vector is too small and nothing is built.
    if (!texture_ || vertices_.size() < 2 * std::size_t{segments_} + 2) return;
    const float iw = InverseSize(texture_->GetTextureWidth()), ih = InverseSize(texture_->GetTextureHeight());
    const auto n = static_cast<float>(segments_);
    // i runs to n inclusive so the last pair closes the ring; for n = 4 the inner angles are 0,
    // 1/4, 1/2, 3/4 and 1 turn, the outer ones 1/8, 3/8, 5/8, 7/8 and 9/8.
    for (std::uint32_t i = 0; i <= segments_; ++i) {
        const float t = static_cast<float>(i) / n, tb = (static_cast<float>(i) + 0.5f) / n;
        float s, c;
        SinCos(t * kStripFullTurn, &s, &c);
        ColouredVertex& inner = vertices_[2 * i];
        inner.x = c * innerRadius;
        inner.y = s * innerRadius;
        inner.z = 0;
        // u follows the angle across uvWidth pixels from uvX, then scales into texture space; with
        // a zero-sized texture it stays 0.
        inner.u = (t * uvWidth + uvX) * iw;
        inner.v = uvY * ih;
        SinCos(tb * kStripFullTurn, &s, &c);
        ColouredVertex& outer = vertices_[2 * i + 1];
        outer.x = c * outerRadius;
        outer.y = s * outerRadius;
        outer.z = 0;
        outer.u = (tb * uvWidth + uvX) * iw;
        outer.v = (uvY + uvHeight) * ih;
    }
}

void Ring::SetPairColours(const std::uint8_t (&first)[4], const std::uint8_t (&second)[4]) {
    ColourPairs(vertices_, first, second);
}

void Ring::Draw(const MATRIX& parent, const VECTOR4& colour) {
    // No vertices (no Setup with a texture yet) draws nothing; BindForDraw has already set
    // shaders, blend, texture and constants before the layout is chosen.
    if (vertices_.size() < 4 || !BindForDraw(kColouredVertexShader, texture_, parent, colour)) return;
    D3D9DeviceContext& ctx = *Context();
    ctx.SetInputLayout(BuiltinInputLayouts[kColouredLayout]);
    DrawStrip(ctx, vertices_);
}

Cylinder::~Cylinder() = default;

void Cylinder::Setup(const std::shared_ptr<D3D9Texture>& texture, float uvX, float uvY, float uvWidth,
                     float uvHeight, float bottomRadius, float topRadius, float height,
                     std::int32_t segments) {
    texture_ = texture;
    if (!texture_) return;
    segments_ = static_cast<std::uint32_t>(std::max(segments, 1));
    vertices_.resize(2 * std::size_t{segments_} + 2);
    BuildVertices(uvX, uvY, uvWidth, uvHeight, bottomRadius, topRadius, height);
    MakeWhite(vertices_);
}

void Cylinder::BuildVertices(float uvX, float uvY, float uvWidth, float uvHeight, float bottomRadius,
                             float topRadius, float height) {
    if (!texture_ || vertices_.size() < 2 * std::size_t{segments_} + 2) return;
    const float iw = InverseSize(texture_->GetTextureWidth()), ih = InverseSize(texture_->GetTextureHeight());
    const auto n = static_cast<float>(segments_);
    for (std::uint32_t i = 0; i <= segments_; ++i) {
        // Unlike the ring there is no half-segment offset: the bottom and top of a pair share
        // angle and u.
        const float t = static_cast<float>(i) / n;
        float s, c;
        SinCos(t * kStripFullTurn, &s, &c);
        const float u = (t * uvWidth + uvX) * iw;
        ColouredVertex& bottom = vertices_[2 * i];
        bottom.x = c * bottomRadius;
        // The circle lies in the XZ plane, with the height along Y.
        bottom.y = 0;
        bottom.z = s * bottomRadius;
        bottom.u = u;
        bottom.v = uvY * ih;
        ColouredVertex& top = vertices_[2 * i + 1];
        top.x = c * topRadius;
        top.y = height;
        top.z = s * topRadius;
        top.u = u;
        top.v = (uvY + uvHeight) * ih;
    }
}

void Cylinder::SetPairColours(const std::uint8_t (&first)[4], const std::uint8_t (&second)[4]) {
    ColourPairs(vertices_, first, second);
}

void Cylinder::Draw(const MATRIX& parent, const VECTOR4& colour) {
    if (vertices_.size() < 4 || !BindForDraw(kColouredVertexShader, texture_, parent, colour)) return;
    D3D9DeviceContext& ctx = *Context();
    ctx.SetInputLayout(BuiltinInputLayouts[kColouredLayout]);
    ctx.GetDevice()->SetStreamSource(0, nullptr, 0, 0);
    // The same strip twice, each pass culling one winding, so inside faces come first, then
    // outside; the caller's cull mode is restored after.
    const int saved = ctx.GetCullMode();
    ctx.SetCullMode(kCullClockwise);
    DrawStrip(ctx, vertices_);
    ctx.SetCullMode(kCullCounterClockwise);
    DrawStrip(ctx, vertices_);
    ctx.SetCullMode(saved);
}

}  // namespace ZQ4
