// Colours as four floats for the pixel tests' formulas, from and to 0xAARRGGBB.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qvtest {

struct Rgba {
    float r, g, b, a;
};

inline Rgba FromArgb(std::uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}
// Each channel limited to 0..1 and rounded to a byte.
inline std::uint32_t ToArgb(Rgba c) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.a) << 24 | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}
inline Rgba Mul(Rgba a, Rgba b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

}  // namespace qvtest
