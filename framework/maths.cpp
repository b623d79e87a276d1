// Maths routines on SSE lanes where the product pays for it, plain floats elsewhere.
#include "framework/maths.h"

#include <cassert>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace ZQ4 {

namespace {

// Each result row is four broadcasts times the rows of b, summed (x*b0 + z*b2) + (y*b1 + w*b3).
// All of a and b are in registers before the first store, so out may alias either.
inline void Multiply(float* out, const float* a, const float* b) {
#if defined(__SSE2__)
    // Unaligned loads, since MATRIX carries no alignment requirement; b0 to b3 are the four rows
    // of b.
    const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8),
                 b3 = _mm_loadu_ps(b + 12);
    // Each rows[i] is replaced in place by row i of the product; nothing reaches out until all
    // four rows are done.
    __m128 rows[4] = {_mm_loadu_ps(a), _mm_loadu_ps(a + 4), _mm_loadu_ps(a + 8), _mm_loadu_ps(a + 12)};
    for (__m128& r : rows) {
        // _MM_SHUFFLE(0, 0, 0, 0) copies lane 0 of the row to every lane, so x holds r[0] *
        // b[0][j] for j = 0 to 3; y, z and w do the same with lanes 1 to 3 and rows 1 to 3 of b.
        __m128 x = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0)), b0);
        __m128 y = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)), b1);
        __m128 z = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2)), b2);
        __m128 w = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)), b3);
        // Same pairing of terms as the scalar branch: (x + z) + (y + w).
        r = _mm_add_ps(_mm_add_ps(x, z), _mm_add_ps(y, w));
    }
    // The only writes to out happen after every input has been read into registers.
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * i, rows[i]);
#else
    // The scalar path builds the product in t and copies it to out at the end, so out may still
    // alias a or b.
    float t[16];
    for (int i = 0; i < 4; ++i) {
        const float* r = a + 4 * i;
        for (int j = 0; j < 4; ++j)
            t[4 * i + j] = (r[0] * b[j] + r[2] * b[8 + j]) + (r[1] * b[4 + j] + r[3] * b[12 + j]);
    }
    for (int i = 0; i < 16; ++i) out[i] = t[i];
#endif
}

// Coefficients of the sine (odd, degree 11) and cosine (even, degree 10) polynomials on
// [-pi/2, pi/2], fitted for this project; errors are below single-precision rounding.
constexpr float kSin[5] = {-0.16666666630f, 0.0083333312376f, -0.00019840882641f, 2.7526036796e-06f,
                           -2.3899233752e-08f};
// Horner coefficients in powers of y squared, after the leading 1; SinCos multiplies the sine
// polynomial by y to make it odd.
constexpr float kCos[5] = {-0.49999999588f, 0.041666642099f, -0.0013888419244f, 2.4762611701e-05f,
                           -2.6088768176e-07f};
constexpr float kTwoPi = 6.28318531f;
// The reciprocal of kTwoPi, so range reduction needs a multiply instead of a divide.
constexpr float kOneOverTwoPi = 0.159154943f;
// Fold threshold: SinCos reflects angles beyond plus or minus this value back into the
// polynomials' range.
constexpr float kHalfPi = 1.57079633f;

}  // namespace

// --- Matrices ---------------------------------------------------------------------------------

MATRIX MatrixMultiply(const MATRIX& a, const MATRIX& b) {
    // The product goes into a local, which is then returned by value.
    MATRIX r;
    Multiply(&r.m[0][0], &a.m[0][0], &b.m[0][0]);
    return r;
}

// out may be a or b; operator*= calls this with out and a the same matrix.
void MatrixMultiply(MATRIX& out, const MATRIX& a, const MATRIX& b) {
    Multiply(&out.m[0][0], &a.m[0][0], &b.m[0][0]);
}

void MatrixMultiplyNoAlias(MATRIX& out, const MATRIX& a, const MATRIX& b) {
    // Same kernel as the aliasing form; the assert checks the caller's promise in debug builds
    // only, and NDEBUG removes it.
    assert(&out != &a && &out != &b);
    Multiply(&out.m[0][0], &a.m[0][0], &b.m[0][0]);
}

MATRIX MatrixScaling(float sx, float sy, float sz) {
    // Scales along the diagonal with w left at 1, so a point (1, 1, 1) becomes (sx, sy, sz).
    return {{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}, {0, 0, 0, 1}}};
}

MATRIX MatrixTranslation(float x, float y, float z) {
    // With row vectors the offset sits in row 4: (px, py, pz, 1) times this matrix gives (px + x,
    // py + y, pz + z, 1).
    return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
}

MATRIX MatrixTranspose(const MATRIX& m) {
    MATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
    return r;
}

#if !defined(__SSE2__)
namespace {

// Laplace expansion over the 2x2 minors of rows 1-2 (s) and rows 3-4 (c); one reciprocal of the
// determinant scales the adjugate.
MATRIX InverseScalar(const MATRIX& m, VECTOR4* determinant) {
    const float(&a)[4][4] = m.m;
    // s0 to s5 are the 2x2 minors of rows 0 and 1 over column pairs (0,1), (0,2), (0,3), (1,2),
    // (1,3), (2,3).
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    // c5 to c0 are the minors of rows 2 and 3 over the same pairs in reverse order, so each s_i
    // has its complementary minor at c_(5-i).
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Laplace expansion along the first two rows: each minor times its complementary minor, with
    // alternating signs. For the identity only s0 and c5 are 1, so det is 1.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (determinant) *determinant = {det, det, det, det};
    // One divide; every element below is then a multiply by k.
    const float k = 1.0f / det;

    MATRIX r;
    // Result row i holds the cofactors of column i of m (the adjugate, the transpose of the
    // cofactor matrix). For the identity r.m[0][0] = (1 * 1 - 0 + 0) * 1 = 1.
    r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
    r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
    r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
    r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
    r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
    r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
    r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
    r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
    r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
    r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
    r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
    r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
    r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
    r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
    r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
    r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
    return r;
}

}  // namespace
#endif

#if defined(__SSE2__)
// The same expansion four lanes at a time. With Vk the column k of m in row order 1, 0, 3, 2 and
// Mx = (cx, cx, sx, sx), row i of the adjugate is a signed sum of three Vk x Mx products:
//   0: V1 M5 - V2 M4 + V3 M3   1: V0 M5 - V2 M2 + V3 M1
//   2: V0 M4 - V1 M2 + V3 M0   3: V0 M3 - V1 M1 + V2 M0
// with signs (+, -, +, -) on rows 0 and 2 and (-, +, -, +) on rows 1 and 3.
MATRIX InverseSse(const MATRIX& m, VECTOR4* determinant) {
    // Unaligned loads of the four rows; they are transposed into columns further down.
    __m128 r0 = _mm_loadu_ps(m.m[0]), r1 = _mm_loadu_ps(m.m[1]), r2 = _mm_loadu_ps(m.m[2]),
           r3 = _mm_loadu_ps(m.m[3]);
    // Minors of column pairs (0,1) (0,2) (0,3) (1,2) for rows 0-1 (s) and rows 2-3 (c).
    auto pairs = [](__m128 top, __m128 bottom) {
        // tl = (t0, t0, t0, t1) and br = (b1, b2, b3, b2); bl and tr are the same picks with top
        // and bottom swapped, so lane 0 is t0 * b1 - b0 * t1, and so on for each pair.
        const __m128 tl = _mm_shuffle_ps(top, top, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128 br = _mm_shuffle_ps(bottom, bottom, _MM_SHUFFLE(2, 3, 2, 1));
        const __m128 bl = _mm_shuffle_ps(bottom, bottom, _MM_SHUFFLE(1, 0, 0, 0));
        const __m128 tr = _mm_shuffle_ps(top, top, _MM_SHUFFLE(2, 3, 2, 1));
        return _mm_sub_ps(_mm_mul_ps(tl, br), _mm_mul_ps(bl, tr));
    };
    // s03 = (s0, s1, s2, s3) from rows 0 and 1, and c03 = (c0, c1, c2, c3) from rows 2 and 3,
    // numbered as in the scalar expansion.
    const __m128 s03 = pairs(r0, r1), c03 = pairs(r2, r3);
    // (s4, s5, c4, c5): column pairs (1,3) and (2,3).
    const __m128 t12 = _mm_shuffle_ps(r0, r2, _MM_SHUFFLE(2, 1, 2, 1));
    // With t12 = (a01, a02, a21, a22), b33 = (a13, a13, a33, a33), b12 = (a11, a12, a31, a32) and
    // t33 = (a03, a03, a23, a23), one multiply-subtract gives the four remaining minors.
    const __m128 b33 = _mm_shuffle_ps(r1, r3, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 b12 = _mm_shuffle_ps(r1, r3, _MM_SHUFFLE(2, 1, 2, 1));
    const __m128 t33 = _mm_shuffle_ps(r0, r2, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 sc45 = _mm_sub_ps(_mm_mul_ps(t12, b33), _mm_mul_ps(b12, t33));

    // Aligned so the aligned _mm_store_ps is legal; the determinant is summed from scalars.
    alignas(16) float s[4], c[4], sc[4];
    _mm_store_ps(s, s03);
    _mm_store_ps(c, c03);
    _mm_store_ps(sc, sc45);
    // Same sum as the scalar version: s0 c5 - s1 c4 + s2 c3 + s3 c2 - s4 c1 + s5 c0, with s4, s5,
    // c4 and c5 taken from sc.
    const float det = s[0] * sc[3] - s[1] * sc[2] + s[2] * c[3] + s[3] * c[2] - sc[0] * c[1] + sc[1] * c[0];
    if (determinant) *determinant = {det, det, det, det};
    const float k = 1.0f / det;

    // Lanes 0 and 1 come from c03 and lanes 2 and 3 from s03, so m0 = (c0, c0, s0, s0), and
    // likewise up to m3.
    const __m128 m0 = _mm_shuffle_ps(c03, s03, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 m1 = _mm_shuffle_ps(c03, s03, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 m2 = _mm_shuffle_ps(c03, s03, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 m3 = _mm_shuffle_ps(c03, s03, _MM_SHUFFLE(3, 3, 3, 3));
    // The selectors pick sc[2] and sc[0] to give m4 = (c4, c4, s4, s4); m5 picks sc[3] and sc[1]
    // to give (c5, c5, s5, s5).
    const __m128 m4 = _mm_shuffle_ps(sc45, sc45, _MM_SHUFFLE(0, 0, 2, 2));
    const __m128 m5 = _mm_shuffle_ps(sc45, sc45, _MM_SHUFFLE(1, 1, 3, 3));

    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now the columns
    // Swapping lanes 0 and 1 and lanes 2 and 3 gives v0 = (a10, a00, a30, a20). Each lane then
    // meets its c or s factor in M.
    const __m128 v0 = _mm_shuffle_ps(r0, r0, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 v1 = _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 v2 = _mm_shuffle_ps(r2, r2, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 v3 = _mm_shuffle_ps(r3, r3, _MM_SHUFFLE(2, 3, 0, 1));

    // The sign patterns and 1/det folded into one multiply per row.
    const __m128 even = _mm_setr_ps(k, -k, k, -k), odd = _mm_setr_ps(-k, k, -k, k);
    auto row = [](__m128 a, __m128 ma, __m128 b, __m128 mb, __m128 c3, __m128 mc, __m128 sign) {
        return _mm_mul_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(a, ma), _mm_mul_ps(b, mb)), _mm_mul_ps(c3, mc)),
                          sign);
    };
    MATRIX r;
    // Row 0, lane 0 works out to (a11 c5 - a12 c4 + a13 c3) * k, the same as the scalar r.m[0][0];
    // lane 1 carries -k, as r.m[0][1] does.
    _mm_storeu_ps(r.m[0], row(v1, m5, v2, m4, v3, m3, even));
    _mm_storeu_ps(r.m[1], row(v0, m5, v2, m2, v3, m1, odd));
    _mm_storeu_ps(r.m[2], row(v0, m4, v1, m2, v3, m0, even));
    _mm_storeu_ps(r.m[3], row(v0, m3, v1, m1, v2, m0, odd));
    return r;
}
#endif

MATRIX MatrixInverse(const MATRIX& m, VECTOR4* determinant) {
#if defined(__SSE2__)
    // Chosen at compile time; both paths return the adjugate scaled by 1/det.
    return InverseSse(m, determinant);
#else
    return InverseScalar(m, determinant);
#endif
}

MATRIX MatrixRotationQuaternion(const QUATERNION& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // The 1 - 2y^2 - 2z^2 diagonal form equals the rotation only for a unit quaternion. (0, 0, 0,
    // 1) gives the identity.
    return {{{1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w, 0},
             {2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w, 0},
             {2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0},
             {0, 0, 0, 1}}};
}

MATRIX MatrixRotationNormal(const VECTOR3& n, float angle) {
    float s, c;
    SinCos(angle, &s, &c);
    // Rodrigues form with t = 1 - cos. Angle 0 gives c = 1, s = 0, t = 0, which is the identity.
    const float t = 1.0f - c;
    return {{{t * n.x * n.x + c, t * n.x * n.y + s * n.z, t * n.x * n.z - s * n.y, 0},
             {t * n.x * n.y - s * n.z, t * n.y * n.y + c, t * n.y * n.z + s * n.x, 0},
             {t * n.x * n.z + s * n.y, t * n.y * n.z - s * n.x, t * n.z * n.z + c, 0},
             {0, 0, 0, 1}}};
}

MATRIX MatrixRotationAxis(const VECTOR3& axis, float angle) {
    return MatrixRotationNormal(Vec3Normalize(axis), angle);
}

MATRIX MatrixLookToLH(const VECTOR3& eye, const VECTOR3& direction, const VECTOR3& up) {
    const VECTOR3 a3 = Vec3Normalize(direction);
    // Right = up x forward, normalised; then up = forward x right is already unit length. When up
    // is parallel to direction, the first cross product is zero, Vec3Normalize returns zero, and
    // a1 and a2 are both zero.
    const VECTOR3 a1 = Vec3Normalize(Vec3Cross(up, a3));
    const VECTOR3 a2 = Vec3Cross(a3, a1);
    // The axes go in as columns; the last row is minus the eye projected on each axis, so eye maps
    // to the origin.
    return {{{a1.x, a2.x, a3.x, 0},
             {a1.y, a2.y, a3.y, 0},
             {a1.z, a2.z, a3.z, 0},
             {-Vec3Dot(eye, a1), -Vec3Dot(eye, a2), -Vec3Dot(eye, a3), 1}}};
}

// --- Quaternions ------------------------------------------------------------------------------

QUATERNION QuaternionFromEuler(const VECTOR3& pitchYawRoll) {
    VECTOR4 s, c;
    // Half angles, as a quaternion needs; the w lane's angle of 0 is computed and not used. All
    // zero angles give (0, 0, 0, 1).
    SinCos(VECTOR4{pitchYawRoll.x * 0.5f, pitchYawRoll.y * 0.5f, pitchYawRoll.z * 0.5f, 0}, &s, &c);
    const float sp = s.x, cp = c.x, sy = s.y, cy = c.y, sr = s.z, cr = c.z;
    return {sp * cy * cr + cp * sy * sr, cp * sy * cr - sp * cy * sr, cp * cy * sr - sp * sy * cr,
            cp * cy * cr + sp * sy * sr};
}

// Hamilton product b * a: rotating by the result rotates by a, then by b.
QUATERNION QuaternionMultiply(const QUATERNION& a, const QUATERNION& b) {
    // With a as the identity (0, 0, 0, 1), the result is exactly b.
    return {b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
            b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

QUATERNION QuaternionSlerp(const QUATERNION& q0, const QUATERNION& q1, float t) {
    // The 4D dot product, which is the cosine of half the angle between the two rotations.
    float cosine = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
    float sign = 1.0f;
    // q and -q are the same rotation; flipping the sign of q1 (applied to w1 below) takes the
    // shorter arc.
    if (cosine < 0.0f) {
        cosine = -cosine;
        sign = -1.0f;
    }
    float w0, w1;
    // Near 1 the sine approaches 0 and the divisions would lose precision, so plain linear weights
    // are used. Neither branch renormalises the result.
    if (cosine < 1.0f - 0.00001f) {
        const float sine = std::sqrt(1.0f - cosine * cosine);
        // atan2 of sine and cosine gives omega without acos losing accuracy near 0 or 1. At t = 0,
        // w0 = sin(omega) / sine = 1 and w1 = 0, which returns q0.
        const float omega = std::atan2(sine, cosine);
        w0 = std::sin((1.0f - t) * omega) / sine;
        w1 = std::sin(t * omega) / sine;
    } else {
        w0 = 1.0f - t;
        w1 = t;
    }
    w1 *= sign;
    return {q0.x * w0 + q1.x * w1, q0.y * w0 + q1.y * w1, q0.z * w0 + q1.z * w1, q0.w * w0 + q1.w * w1};
}

QUATERNION QuaternionNormalize(const QUATERNION& q) {
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as !(len > 0) so that a NaN length also returns zero.
    if (!(len > 0.0f)) return {0, 0, 0, 0};
    const float k = 1.0f / len;
    return {q.x * k, q.y * k, q.z * k, q.w * k};
}

// --- Vectors ----------------------------------------------------------------------------------

float Vec3Dot(const VECTOR3& a, const VECTOR3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

VECTOR3 Vec3Cross(const VECTOR3& a, const VECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Vec3Length(const VECTOR3& v) {
    return std::sqrt(Vec3Dot(v, v));
}

VECTOR3 Vec3Normalize(const VECTOR3& v) {
    const float len = Vec3Length(v);
    // Zero or NaN length returns the zero vector instead of dividing by zero.
    if (!(len > 0.0f)) return {0, 0, 0};
    const float k = 1.0f / len;
    return {v.x * k, v.y * k, v.z * k};
}

VECTOR4 Vec4Transform(const VECTOR4& v, const MATRIX& m) {
    const float(&a)[4][4] = m.m;
    VECTOR4 r;
    // Row vector times matrix: component j uses column j, with the same (x, z) + (y, w) pairing as
    // Multiply.
    r.x = (v.x * a[0][0] + v.z * a[2][0]) + (v.y * a[1][0] + v.w * a[3][0]);
    r.y = (v.x * a[0][1] + v.z * a[2][1]) + (v.y * a[1][1] + v.w * a[3][1]);
    r.z = (v.x * a[0][2] + v.z * a[2][2]) + (v.y * a[1][2] + v.w * a[3][2]);
    r.w = (v.x * a[0][3] + v.z * a[2][3]) + (v.y * a[1][3] + v.w * a[3][3]);
    return r;
}

VECTOR4 Vec3Transform(const VECTOR3& v, const MATRIX& m) {
    return Vec4Transform({v.x, v.y, v.z, 1}, m);
}

VECTOR3 Vec3TransformCoord(const VECTOR3& v, const MATRIX& m) {
    const VECTOR4 r = Vec3Transform(v, m);
    // No test on w: w = 0 gives infinite components. Affine matrices leave w at 1.
    const float k = 1.0f / r.w;
    return {r.x * k, r.y * k, r.z * k};
}

VECTOR3 Vec3TransformNormal(const VECTOR3& v, const MATRIX& m) {
    // w = 0 drops row 4, so translation has no effect.
    const VECTOR4 r = Vec4Transform({v.x, v.y, v.z, 0}, m);
    return {r.x, r.y, r.z};
}

// --- Scalars ----------------------------------------------------------------------------------

void SinCos(float angle, float* sine, float* cosine) {
    // Number of whole turns, to be rounded to the nearest integer.
    float quotient = kOneOverTwoPi * angle;
    // Rounded half away from zero; truncf keeps huge angles defined where an int cast would not.
    quotient = angle >= 0.0f ? std::trunc(quotient + 0.5f) : std::trunc(quotient - 0.5f);
    // Example: angle 7 gives quotient 1.114, rounded to 1, so y = 7 - 6.283 = 0.717, within [-pi,
    // pi].
    float y = angle - kTwoPi * quotient;
    float sign = 1.0f;
    // sin(pi - y) = sin y and cos(pi - y) = -cos y, so only the cosine takes the sign. Example: y
    // = 2 folds to 1.1416, giving sine 0.909 and cosine -0.416.
    if (y > kHalfPi) {
        y = kPi - y;
        sign = -1.0f;
    } else if (y < -kHalfPi) {
        y = -kPi - y;
        sign = -1.0f;
    }
    // Both polynomials are in y squared, evaluated by Horner's rule.
    const float u = y * y;
    *sine = (((((kSin[4] * u + kSin[3]) * u + kSin[2]) * u + kSin[1]) * u + kSin[0]) * u + 1.0f) * y;
    *cosine = sign * (((((kCos[4] * u + kCos[3]) * u + kCos[2]) * u + kCos[1]) * u + kCos[0]) * u + 1.0f);
}

void SinCos(const VECTOR4& angles, VECTOR4* sines, VECTOR4* cosines) {
    // Four separate scalar calls; sines and cosines must point at writable records.
    SinCos(angles.x, &sines->x, &cosines->x);
    SinCos(angles.y, &sines->y, &cosines->y);
    SinCos(angles.z, &sines->z, &cosines->z);
    SinCos(angles.w, &sines->w, &cosines->w);
}

// std::sin and std::cos, not the SinCos polynomial, so the results can differ from SinCos in the
// last bits.
float Sin(float a) {
    return std::sin(a);
}
float Cos(float a) {
    return std::cos(a);
}
float ATan2(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}
float Sqrt(float v) {
    return std::sqrt(v);
}
float Pow(float base, float exponent) {
    return std::pow(base, exponent);
}

}  // namespace ZQ4
