// Drawing rules shared by the spark, ripple, blur and the two trail kinds: the timed render, the
// tinted colour, vertex colours in red, green, blue, alpha byte order, the screen UV of a world
// point, 16-bit indices from the frame's index arena and the one indexed draw.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "effects/core/performance.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/values/color.h"
#include "effects/values/vec3.h"

namespace Kv {

class cEftGroup;

// Vertex formats of the global set these kinds draw with, and their strides.
constexpr std::uint32_t kColourFormat = 4, kColourUVFormat = 12;
constexpr std::uint32_t kColourStride = 16, kColourUVStride = 24;
// The graphics manager's multi-texture set (position, colour, three coordinates) and its stride.
constexpr int kMultiTextureFormatSet = 2;
constexpr std::uint32_t kMultiTextureStride = 40;
// The screen-copy layout of the effect manager.
constexpr std::uint32_t kScreenCopyStride = 48;

// Times a task's Render on the draw counter of its priority list.
class cRenderTiming {
public:
    explicit cRenderTiming(const Task& task);

private:
    std::unique_ptr<cScopedPerformance> timer_;
};

// A record colour for a vertex: the group's hue shift (when not 0), then alpha x fade, limited to
// 0..255 and truncated.
Color TintColour(Color c, const cEftGroup* group, float fade);

// A vertex's position (three floats at 0) and colour (bytes red, green, blue, alpha at 12).
inline void StorePosition(std::uint8_t* vertex, const Vec3& p) {
    std::memcpy(vertex, &p, sizeof p);
}
inline void StoreColour(std::uint8_t* vertex, Color c) {
    const std::uint8_t rgba[4] = {c.r(), c.g(), c.b(), c.a()};
    std::memcpy(vertex + 12, rgba, sizeof rgba);
}
inline void StoreFloats(std::uint8_t* at, float a, float b) {
    const float f[2] = {a, b};
    std::memcpy(at, f, sizeof f);
}

struct ScreenUV {
    float u = 0, v = 0;
};
// The pixel position of a world point in the current camera's viewport (zero without a camera).
Vec3 ScreenPixel(const Vec3& world);
// The texture coordinate of a screen texture at a world point: (x + 0.5) / 1920, (y + 0.5) / 1080.
ScreenUV ScreenUVOf(const Vec3& world);
// centre + (2 - k) x (own - centre) per axis, k the layer block's factors at 36 (U) and 40 (V).
ScreenUV LensUV(const ScreenUV& centre, const ScreenUV& own, float kU, float kV);

// count 16-bit indices from the frame's index arena; null when it cannot be held.
std::uint16_t* AllocIndices(std::uint32_t count);
// One indexed draw of count indices over the reserved vertices.
void DrawIndexed(const std::uint16_t* indices, std::uint32_t count, std::uint32_t kind);

// The current camera (null without one), and the camera a trail's reset distance comes from: the
// one the mask selects (0: the current), or the current one when the mask selects none.
const tCamera* CurrentCamera();
const tCamera* MaskedCamera(std::uint32_t mask);
// The current camera's viewing direction; (0, 1, 0) without a camera.
Vec3 ViewDirection();

}  // namespace Kv
