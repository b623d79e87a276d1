// Trail ribbons.
#include "framework/trail.h"

#include <algorithm>

#include "framework/d3d9_device_context.h"

namespace ZQ4 {

namespace {
constexpr int kTrailVertexShader = 9;
constexpr int kTrailLayout = 0;
}  // namespace

Trail::~Trail() = default;

// n is clamped to 0..kMaxLength and becomes both the capacity and the used length, so any earlier
// LimitLength is undone.
void Trail::SetLength(std::int32_t n) {
    const auto count = static_cast<std::uint32_t>(std::clamp(n, 0, kMaxLength));
    const auto old = static_cast<std::uint32_t>(std::max(length_, 0));
    // The history holds the newest point at the front, so truncating keeps the newest count
    // points.
    if (history_.size() > count) history_.resize(count);
    offsets_.resize(count);
    vertices_.resize(2 * std::size_t{count});
    // Only pairs from the previous length upward get u set; pairs below it keep the u they had.
    for (std::uint32_t i = old; i < count; ++i) {
        vertices_[2 * i].u = 0.0f;
        vertices_[2 * i + 1].u = 1.0f;
    }
    capacity_ = count;
    length_ = static_cast<std::int32_t>(count);
}

void Trail::LimitLength(std::int32_t n) {
    // The used length never exceeds the capacity from the last SetLength.
    length_ = std::clamp(n, 0, static_cast<std::int32_t>(capacity_));
}

void Trail::PushPoint(const VECTOR3& point) {
    // A trail of capacity 0 keeps no points at all.
    if (capacity_ == 0) return;
    history_.push_front(point);
    if (history_.size() > capacity_) history_.pop_back();
}

std::uint32_t Trail::UsedPoints() const {
    // For example, with length 10 and only 3 points pushed, 3 points are used.
    return std::min(static_cast<std::uint32_t>(std::max(length_, 0)),
                    static_cast<std::uint32_t>(history_.size()));
}

void Trail::BuildStrip() {
    const std::uint32_t count = UsedPoints();
    if (count < 2) return;
    // The direction from a to b turned a quarter turn counter-clockwise in the XY plane.
    auto across = [&](std::uint32_t a, std::uint32_t b) {
        return VECTOR3{history_[a].y - history_[b].y, history_[b].x - history_[a].x, 0.0f};
    };
    // The two end points use the segment to their one neighbour; each inner point uses the span
    // between its two neighbours.
    offsets_[0] = across(0, 1);
    for (std::uint32_t j = 1; j + 1 < count; ++j) offsets_[j] = across(j - 1, j + 1);
    offsets_[count - 1] = across(count - 2, count - 1);
    for (std::uint32_t j = 0; j < count; ++j) {
        const VECTOR3 offset = Vec3Normalize(offsets_[j]) * halfWidth_;
        const VECTOR3 left = history_[j] + offset, right = history_[j] - offset;
        TexturedVertex& a = vertices_[2 * j];
        TexturedVertex& b = vertices_[2 * j + 1];
        a.x = left.x;
        a.y = left.y;
        a.z = left.z;
        b.x = right.x;
        b.y = right.y;
        b.z = right.z;
    }
    // v is rewritten only when the pair count changes, so new vStart_ or vSpan_ values show at the
    // next change. For example, 3 points with vStart_ 1 and vSpan_ 1 give step 0.5 and v = 1, 0.5,
    // 0.
    if (2 * count != builtVertexCount_) {
        builtVertexCount_ = 2 * count;
        const float step = vSpan_ / static_cast<float>(count - 1);
        for (std::uint32_t i = 0; i < count; ++i)
            vertices_[2 * i].v = vertices_[2 * i + 1].v = vStart_ - static_cast<float>(i) * step;
    }
}

void Trail::Draw(const MATRIX& parent, const VECTOR4& colour) {
    BuildStrip();
    // A trail cut below two points shows nothing, not the strip of an earlier draw.
    if (UsedPoints() < 2 || builtVertexCount_ < 4) return;
    if (!BindForDraw(kTrailVertexShader, texture_, parent, colour)) return;
    D3D9DeviceContext& ctx = *Context();
    ctx.SetInputLayout(BuiltinInputLayouts[kTrailLayout]);
    ctx.GetDevice()->SetStreamSource(0, nullptr, 0, 0);
    // A strip of 2n vertices makes 2n - 2 triangles, so 3 points give 4.
    ctx.GetDevice()->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, builtVertexCount_ - 2, vertices_.data(),
                                     sizeof(TexturedVertex));
}

}  // namespace ZQ4
