// Matrix operations of the effects library on ZQ4::MATRIX (row vectors, translation in row 4).
// Angles in degrees are converted with the float pi / 180 (0.0174532924).
#pragma once

#include "effects/values/vec3.h"
#include "framework/maths.h"

namespace Kv {

using ZQ4::MatrixMultiply;
using ZQ4::MatrixRotationNormal;
using ZQ4::MatrixRotationQuaternion;

constexpr float kDegreesToRadians = 0.0174532924f;

void MatrixIdentity(ZQ4::MATRIX& m);
// Row 0..3; an index above 3 sets nothing and reads four zeros.
void MatrixSetRow(ZQ4::MATRIX& m, unsigned row, float x, float y, float z, float w);
void MatrixGetRow(const ZQ4::MATRIX& m, unsigned row, float out[4]);
// The first three values of row 0..3 (rows X, Y, Z and the position).
inline Vec3 MatrixRow(const ZQ4::MATRIX& m, unsigned row) {
    return {m.m[row][0], m.m[row][1], m.m[row][2]};
}
inline void MatrixSetRow(ZQ4::MATRIX& m, unsigned row, const Vec3& v) {
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
}

// Sine and cosine of four angles in radians.
void VectorSinCos(const ZQ4::VECTOR4& angles, ZQ4::VECTOR4* sines, ZQ4::VECTOR4* cosines);

// The rotation Rz(roll) x Rx(pitch) x Ry(yaw): roll first, then pitch, then yaw.
ZQ4::QUATERNION QuaternionRotationPitchYawRoll(float pitch, float yaw, float roll);
// x pitch, y yaw, z roll, in degrees.
ZQ4::MATRIX MatrixRotationDegrees(const Vec3& degrees);
// M := rotation x M; the translation row stays where it was.
void MatrixRotateLocalDegrees(ZQ4::MATRIX& m, const Vec3& degrees);
// Rotation about any axis, normalised first (a zero axis gives the zero vector, an infinite one
// not-a-number).
ZQ4::MATRIX MatrixRotationAxis(const Vec3& axis, float radians);
// M := M x rotation about the axis, then the translation row is put back: the object turns about
// its own position.
void MatrixRotateAxisKeepPosition(ZQ4::MATRIX& m, const Vec3& axis, float degrees);

// The inverse computed on a copy, so the result may replace m.
ZQ4::MATRIX MatrixInverseCopy(const ZQ4::MATRIX& m);

}  // namespace Kv
