// Vector functions of the effects library.
#include "effects/values/vec3.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace Kv {

float Vec3Length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float Vec3Distance(const Vec3& a, const Vec3& b) {
    return Vec3Length(a - b);
}

Vec3 Vec3Normalize(const Vec3& v) {
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Testing the squared length catches overflow, such as 1e30 squared, before the square root;
    // every component then becomes a quiet NaN.
    if (std::isinf(squared)) {
        const float nan = std::bit_cast<float>(std::uint32_t{0x7FC00000u});
        return {nan, nan, nan};
    }
    const float length = std::sqrt(squared);
    // A zero vector returns (0, 0, 0) instead of dividing by zero.
    if (length == 0) return {};
    return {v.x / length, v.y / length, v.z / length};
}

Vec3 Vec3DirectionTo(const Vec3& from, const Vec3& to) {
    const Vec3 d = to - from;
    // Points within kZero of each other give no usable direction, so the up vector is returned.
    if (Vec3Length(d) <= kZero) return {0, 1, 0};
    return Vec3Normalize(d);
}

Vec3 Vec3TransformCoord(const Vec3& v, const ZQ4::MATRIX& m) {
    // Each component weights a matrix row, and row 3 adds the translation. Column 3 is ignored, so
    // w is never divided by.
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

Vec3 Vec3TransformNormal(const Vec3& v, const ZQ4::MATRIX& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

}  // namespace Kv
