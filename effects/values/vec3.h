// Kv::Vec3 and the vector functions the effect kinds, the camera and the collision shapes share.
// Plain single-precision arithmetic: not-a-number inputs pass through.
#pragma once

#include "framework/maths.h"

namespace Kv {

// The length or size below which the effect code treats a value as zero.
inline constexpr float kZero = 0.00001f;

struct Vec3 {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(Vec3) == 12);

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(const Vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

inline ZQ4::VECTOR3 ToVector3(const Vec3& v) {
    return {v.x, v.y, v.z};
}
inline Vec3 FromVector3(const ZQ4::VECTOR3& v) {
    return {v.x, v.y, v.z};
}

inline Vec3 Vec3Add(const Vec3& a, const Vec3& b) {
    return a + b;
}
inline void Vec3AddAssign(Vec3& a, const Vec3& b) {
    a = a + b;
}
inline void Vec3ScaleAssign(Vec3& v, float s) {
    v = v * s;
}
inline Vec3 Vec3Lerp(const Vec3& a, const Vec3& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
// A NaN component never compares equal.
inline bool Vec3Equal(const Vec3& a, const Vec3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline Vec3 Vec3Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vec3Length(const Vec3& v);
float Vec3Distance(const Vec3& a, const Vec3& b);
// v / |v|; (0, 0, 0) for a zero vector; all components quiet NaN when the squared length is
// infinite.
Vec3 Vec3Normalize(const Vec3& v);
// The unit direction from one point to another; (0, 1, 0) when they are at most 0.00001 apart.
Vec3 Vec3DirectionTo(const Vec3& from, const Vec3& to);

// x row1 + y row2 + z row3 + row4: the point transform without a division by w.
Vec3 Vec3TransformCoord(const Vec3& v, const ZQ4::MATRIX& m);
// x row1 + y row2 + z row3: directions ignore the translation row.
Vec3 Vec3TransformNormal(const Vec3& v, const ZQ4::MATRIX& m);

}  // namespace Kv
