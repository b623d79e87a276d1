// D3DX-style helpers over the framework's maths routines.
#include "framework/d3dx_maths.h"

#include <cmath>

namespace ZQ4 {

MATRIX* D3DXMatrixIdentity(MATRIX* out) {
    *out = MATRIX::Identity();
    return out;
}

MATRIX* D3DXMatrixMultiply(MATRIX* out, const MATRIX* a, const MATRIX* b) {
    MatrixMultiply(*out, *a, *b);
    return out;
}

MATRIX* D3DXMatrixTranspose(MATRIX* out, const MATRIX* m) {
    *out = MatrixTranspose(*m);
    return out;
}

// MatrixInverse reports the determinant in det.x. It is written to *determinant even for a
// singular matrix.
MATRIX* D3DXMatrixInverse(MATRIX* out, float* determinant, const MATRIX* m) {
    VECTOR4 det;
    const MATRIX r = MatrixInverse(*m, &det);
    if (determinant) *determinant = det.x;
    // A zero, infinite or NaN determinant counts as singular.
    if (det.x == 0.0f || !std::isfinite(det.x)) return nullptr;
    *out = r;
    return out;
}

MATRIX* D3DXMatrixTranslation(MATRIX* out, float x, float y, float z) {
    *out = MatrixTranslation(x, y, z);
    return out;
}

MATRIX* D3DXMatrixScaling(MATRIX* out, float sx, float sy, float sz) {
    *out = MatrixScaling(sx, sy, sz);
    return out;
}

MATRIX* D3DXMatrixRotationX(MATRIX* out, float angle) {
    float s, c;
    SinCos(angle, &s, &c);
    *out = {{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
    return out;
}

MATRIX* D3DXMatrixRotationY(MATRIX* out, float angle) {
    float s, c;
    SinCos(angle, &s, &c);
    *out = {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
    return out;
}

MATRIX* D3DXMatrixRotationZ(MATRIX* out, float angle) {
    float s, c;
    SinCos(angle, &s, &c);
    *out = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return out;
}

MATRIX* D3DXMatrixRotationYawPitchRoll(MATRIX* out, float yaw, float pitch, float roll) {
    *out = MatrixRotationQuaternion(QuaternionFromEuler(pitch, yaw, roll));
    return out;
}

MATRIX* D3DXMatrixLookAtLH(MATRIX* out, const VECTOR3* eye, const VECTOR3* at, const VECTOR3* up) {
    *out = MatrixLookToLH(*eye, *at - *eye, *up);
    return out;
}

MATRIX* D3DXMatrixOrthoLH(MATRIX* out, float width, float height, float zn, float zf) {
    // Maps z = zn to 0 and z = zf to 1. With zn 1 and zf 11, q is 0.1, and z 11 gives 1.1 - 0.1 =
    // 1.
    const float q = 1.0f / (zf - zn);
    *out = {{{2 / width, 0, 0, 0}, {0, 2 / height, 0, 0}, {0, 0, q, 0}, {0, 0, -zn * q, 1}}};
    return out;
}

MATRIX* D3DXMatrixOrthoOffCenterLH(MATRIX* out, float left, float right, float bottom, float top, float zn,
                                   float zf) {
    // The last row recentres x and y: x = left gives 2left/(right-left) +
    // (left+right)/(left-right) = -1.
    const float q = 1.0f / (zf - zn);
    *out = {{{2 / (right - left), 0, 0, 0},
             {0, 2 / (top - bottom), 0, 0},
             {0, 0, q, 0},
             {(left + right) / (left - right), (top + bottom) / (bottom - top), -zn * q, 1}}};
    return out;
}

MATRIX* D3DXMatrixPerspectiveLH(MATRIX* out, float width, float height, float zn, float zf) {
    // The 1 in the third row copies z into w. After the divide, z = zn gives 0 and z = zf gives
    // q(zf-zn)/zf = 1.
    const float q = zf / (zf - zn);
    *out = {{{2 * zn / width, 0, 0, 0}, {0, 2 * zn / height, 0, 0}, {0, 0, q, 1}, {0, 0, -q * zn, 0}}};
    return out;
}

MATRIX* D3DXMatrixPerspectiveFovLH(MATRIX* out, float fovy, float aspect, float zn, float zf) {
    float s, c;
    SinCos(fovy * 0.5f, &s, &c);
    // ys is the cotangent of half the field of view. A fovy of 90 degrees gives ys 1, and an
    // aspect of 2 gives xs 0.5.
    const float ys = c / s, xs = ys / aspect, q = zf / (zf - zn);
    *out = {{{xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, q, 1}, {0, 0, -q * zn, 0}}};
    return out;
}

VECTOR4* D3DXVec3Transform(VECTOR4* out, const VECTOR3* v, const MATRIX* m) {
    *out = Vec3Transform(*v, *m);
    return out;
}

VECTOR3* D3DXVec3TransformCoord(VECTOR3* out, const VECTOR3* v, const MATRIX* m) {
    *out = Vec3TransformCoord(*v, *m);
    return out;
}

VECTOR3* D3DXVec3TransformNormal(VECTOR3* out, const VECTOR3* v, const MATRIX* m) {
    *out = Vec3TransformNormal(*v, *m);
    return out;
}

VECTOR3* D3DXVec3Normalize(VECTOR3* out, const VECTOR3* v) {
    *out = Vec3Normalize(*v);
    return out;
}

}  // namespace ZQ4
