// Matrix operations of the effects library.
#include "effects/values/matrix.h"

namespace Kv {

void MatrixIdentity(ZQ4::MATRIX& m) {
    m = ZQ4::MATRIX::Identity();
}

void MatrixSetRow(ZQ4::MATRIX& m, unsigned row, float x, float y, float z, float w) {
    // A row above 3 writes nothing. Because the index is unsigned, a negative int passed in also
    // lands above 3.
    if (row > 3) return;
    m.m[row][0] = x;
    m.m[row][1] = y;
    m.m[row][2] = z;
    m.m[row][3] = w;
}

void MatrixGetRow(const ZQ4::MATRIX& m, unsigned row, float out[4]) {
    // The row check sits inside the loop, so a bad row still fills all four outputs, with zeros.
    for (int i = 0; i < 4; ++i) out[i] = row > 3 ? 0.0f : m.m[row][i];
}

void VectorSinCos(const ZQ4::VECTOR4& angles, ZQ4::VECTOR4* sines, ZQ4::VECTOR4* cosines) {
    ZQ4::SinCos(angles, sines, cosines);
}

ZQ4::QUATERNION QuaternionRotationPitchYawRoll(float pitch, float yaw, float roll) {
    return ZQ4::QuaternionFromEuler(pitch, yaw, roll);
}

ZQ4::MATRIX MatrixRotationDegrees(const Vec3& degrees) {
    // Each component is converted to radians before the pitch, yaw, roll quaternion becomes a
    // matrix.
    return ZQ4::MatrixRotationQuaternion(QuaternionRotationPitchYawRoll(
        degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians, degrees.z * kDegreesToRadians));
}

void MatrixRotateLocalDegrees(ZQ4::MATRIX& m, const Vec3& degrees) {
    const ZQ4::MATRIX r = MatrixRotationDegrees(degrees);
    // The whole translation row, w included, is saved before the multiply and written back after
    // it.
    float translation[4];
    MatrixGetRow(m, 3, translation);
    m = ZQ4::MatrixMultiply(r, m);
    MatrixSetRow(m, 3, translation[0], translation[1], translation[2], translation[3]);
}

ZQ4::MATRIX MatrixRotationAxis(const Vec3& axis, float radians) {
    return ZQ4::MatrixRotationNormal(ToVector3(Vec3Normalize(axis)), radians);
}

void MatrixRotateAxisKeepPosition(ZQ4::MATRIX& m, const Vec3& axis, float degrees) {
    float translation[4];
    MatrixGetRow(m, 3, translation);
    // With row vectors, M x rotation also turns M's translation row. Restoring that row keeps the
    // object at its position while its axes turn.
    m = ZQ4::MatrixMultiply(m, MatrixRotationAxis(axis, degrees * kDegreesToRadians));
    MatrixSetRow(m, 3, translation[0], translation[1], translation[2], translation[3]);
}

ZQ4::MATRIX MatrixInverseCopy(const ZQ4::MATRIX& m) {
    const ZQ4::MATRIX copy = m;
    return ZQ4::MatrixInverse(copy);
}

}  // namespace Kv
