// D3DX-style matrix and vector helpers (out-pointer first, the out pointer returned) for the code
// that builds transforms the way the act library and the effects do. Same conventions and
// results as D3DX: row vectors, left-handed projections with clip z 0..1.
#pragma once

#include "framework/maths.h"

namespace ZQ4 {

MATRIX* D3DXMatrixIdentity(MATRIX* out);
MATRIX* D3DXMatrixMultiply(MATRIX* out, const MATRIX* a, const MATRIX* b);
MATRIX* D3DXMatrixTranspose(MATRIX* out, const MATRIX* m);
// Null when the matrix is singular (out is then left unchanged).
MATRIX* D3DXMatrixInverse(MATRIX* out, float* determinant, const MATRIX* m);
MATRIX* D3DXMatrixTranslation(MATRIX* out, float x, float y, float z);
MATRIX* D3DXMatrixScaling(MATRIX* out, float sx, float sy, float sz);
MATRIX* D3DXMatrixRotationX(MATRIX* out, float angle);
MATRIX* D3DXMatrixRotationY(MATRIX* out, float angle);
MATRIX* D3DXMatrixRotationZ(MATRIX* out, float angle);
// Rz(roll) x Rx(pitch) x Ry(yaw): roll first, then pitch, then yaw.
MATRIX* D3DXMatrixRotationYawPitchRoll(MATRIX* out, float yaw, float pitch, float roll);
MATRIX* D3DXMatrixLookAtLH(MATRIX* out, const VECTOR3* eye, const VECTOR3* at, const VECTOR3* up);
MATRIX* D3DXMatrixOrthoLH(MATRIX* out, float width, float height, float zn, float zf);
MATRIX* D3DXMatrixOrthoOffCenterLH(MATRIX* out, float left, float right, float bottom, float top, float zn,
                                   float zf);
MATRIX* D3DXMatrixPerspectiveLH(MATRIX* out, float width, float height, float zn, float zf);
MATRIX* D3DXMatrixPerspectiveFovLH(MATRIX* out, float fovy, float aspect, float zn, float zf);

// (x, y, z, 1) x m, no divide.
VECTOR4* D3DXVec3Transform(VECTOR4* out, const VECTOR3* v, const MATRIX* m);
// (x, y, z, 1) x m divided by w.
VECTOR3* D3DXVec3TransformCoord(VECTOR3* out, const VECTOR3* v, const MATRIX* m);
VECTOR3* D3DXVec3TransformNormal(VECTOR3* out, const VECTOR3* v, const MATRIX* m);
VECTOR3* D3DXVec3Normalize(VECTOR3* out, const VECTOR3* v);

}  // namespace ZQ4
