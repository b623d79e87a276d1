// Maths records shared by drawing code and script classes, and the routines they are operated on
// with. Direct3D conventions throughout: row vectors (p' = p x M), transforms multiplied left to
// right in the order they apply, left-handed views, clip z 0..1, angles in radians.
#pragma once

namespace ZQ4 {

// 16 floats, row-major. Translation sits in row 4 (m[3][0..2]). No alignment is required: the
// routines copy into registers or aligned temporaries themselves.
struct MATRIX {
    float m[4][4];

    static constexpr MATRIX Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }
    float* Row(int i) { return m[i]; }
    const float* Row(int i) const { return m[i]; }
};

struct VECTOR3 {
    float x, y, z;
};

// Also a colour: red, green, blue, alpha in x, y, z, w (0 to 1).
struct VECTOR4 {
    float x, y, z, w;
};

// A rotation as a unit quaternion x, y, z, w.
using QUATERNION = VECTOR4;

struct RECTF {
    float left, top, right, bottom;
};

static_assert(sizeof(MATRIX) == 64 && sizeof(VECTOR3) == 12 && sizeof(VECTOR4) == 16 && sizeof(RECTF) == 16);

// --- Matrices ---------------------------------------------------------------------------------

// a x b. Any argument may alias out: both inputs are read completely before out is written.
MATRIX MatrixMultiply(const MATRIX& a, const MATRIX& b);
void MatrixMultiply(MATRIX& out, const MATRIX& a, const MATRIX& b);
// The same product where the caller guarantees out is neither a nor b.
void MatrixMultiplyNoAlias(MATRIX& out, const MATRIX& a, const MATRIX& b);

inline MATRIX operator*(const MATRIX& a, const MATRIX& b) {
    return MatrixMultiply(a, b);
}
inline MATRIX& operator*=(MATRIX& a, const MATRIX& b) {
    MatrixMultiply(a, a, b);
    return a;
}

inline MATRIX MatrixIdentity() {
    return MATRIX::Identity();
}
MATRIX MatrixScaling(float sx, float sy, float sz);
MATRIX MatrixTranslation(float x, float y, float z);
MATRIX MatrixTranspose(const MATRIX& m);

// General inverse by cofactors. A singular matrix gives non-finite elements (no test is made);
// the determinant, when asked for, is written to all four lanes.
MATRIX MatrixInverse(const MATRIX& m, VECTOR4* determinant = nullptr);

// Rotation matrix of a unit quaternion.
MATRIX MatrixRotationQuaternion(const QUATERNION& q);

// Rotation by angle about a unit axis, in the sense of the elementary rotations: (1, 0, 0) gives
// the rows (1, 0, 0), (0, c, s), (0, -s, c), and likewise for Y and Z. Sine and cosine by SinCos.
MATRIX MatrixRotationNormal(const VECTOR3& normal, float angle);
// The same about any axis, normalised first; a zero axis leaves cos(angle) on the diagonal.
MATRIX MatrixRotationAxis(const VECTOR3& axis, float angle);

// Left-handed view looking from eye along direction; up need not be orthogonal to it.
MATRIX MatrixLookToLH(const VECTOR3& eye, const VECTOR3& direction, const VECTOR3& up);

// --- Quaternions ------------------------------------------------------------------------------

// Roll about Z first, then pitch about X, then yaw about Y (x = pitch, y = yaw, z = roll).
QUATERNION QuaternionFromEuler(const VECTOR3& pitchYawRoll);
inline QUATERNION QuaternionFromEuler(float pitch, float yaw, float roll) {
    return QuaternionFromEuler(VECTOR3{pitch, yaw, roll});
}
// The rotation that applies a first and then b.
QUATERNION QuaternionMultiply(const QUATERNION& a, const QUATERNION& b);
// Spherical interpolation along the shorter arc; linear weights once the quaternions are within
// a cosine of 0.99999 of each other.
QUATERNION QuaternionSlerp(const QUATERNION& q0, const QUATERNION& q1, float t);
QUATERNION QuaternionNormalize(const QUATERNION& q);

// --- Vectors ----------------------------------------------------------------------------------

inline VECTOR3 operator+(const VECTOR3& a, const VECTOR3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline VECTOR3 operator-(const VECTOR3& a, const VECTOR3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline VECTOR3 operator*(const VECTOR3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

float Vec3Dot(const VECTOR3& a, const VECTOR3& b);
VECTOR3 Vec3Cross(const VECTOR3& a, const VECTOR3& b);
float Vec3Length(const VECTOR3& v);
// Unit vector; a zero vector stays zero.
VECTOR3 Vec3Normalize(const VECTOR3& v);

// (x, y, z, 1) x m, no divide.
VECTOR4 Vec3Transform(const VECTOR3& v, const MATRIX& m);
// (x, y, z, 1) x m divided by its w.
VECTOR3 Vec3TransformCoord(const VECTOR3& v, const MATRIX& m);
// (x, y, z, 0) x m: directions ignore the translation.
VECTOR3 Vec3TransformNormal(const VECTOR3& v, const MATRIX& m);
VECTOR4 Vec4Transform(const VECTOR4& v, const MATRIX& m);

// --- Scalars ----------------------------------------------------------------------------------

constexpr float kPi = 3.14159265f;

// Sine and cosine together: the angle is reduced to [-pi, pi] (quotient rounded half away from
// zero), folded into [-pi/2, pi/2], then evaluated by an 11th-degree (sine) and 10th-degree
// (cosine) polynomial. Both outputs are always written.
void SinCos(float angle, float* sine, float* cosine);
// The same reduction and polynomials on four lanes.
void SinCos(const VECTOR4& angles, VECTOR4* sines, VECTOR4* cosines);

constexpr float DegToRad(float degrees) {
    return degrees * 0.017453292f;
}

float Sin(float a);
float Cos(float a);
// Evaluated in double precision, rounded to single.
float ATan2(float y, float x);
float Sqrt(float v);
float Pow(float base, float exponent);

}  // namespace ZQ4
