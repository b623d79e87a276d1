#include "framework/maths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace ZQ4 {
namespace {

// Double-precision references.
using Mat4d = std::array<std::array<double, 4>, 4>;

Mat4d ToDouble(const MATRIX& m) {
    Mat4d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
    return r;
}

Mat4d Mul(const Mat4d& a, const Mat4d& b) {
    Mat4d r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Gauss-Jordan with partial pivoting.
Mat4d Inverse(Mat4d a) {
    Mat4d r{};
    for (int i = 0; i < 4; ++i) r[i][i] = 1;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::abs(a[i][c]) > std::abs(a[p][c])) p = i;
        std::swap(a[c], a[p]);
        std::swap(r[c], r[p]);
        const double k = 1.0 / a[c][c];
        for (int j = 0; j < 4; ++j) a[c][j] *= k, r[c][j] *= k;
        for (int i = 0; i < 4; ++i) {
            if (i == c) continue;
            const double f = a[i][c];
            for (int j = 0; j < 4; ++j) a[i][j] -= f * a[c][j], r[i][j] -= f * r[c][j];
        }
    }
    return r;
}

Mat4d RotX(double t) {
    return {{{1, 0, 0, 0}, {0, cos(t), sin(t), 0}, {0, -sin(t), cos(t), 0}, {0, 0, 0, 1}}};
}
Mat4d RotY(double t) {
    return {{{cos(t), 0, -sin(t), 0}, {0, 1, 0, 0}, {sin(t), 0, cos(t), 0}, {0, 0, 0, 1}}};
}
Mat4d RotZ(double t) {
    return {{{cos(t), sin(t), 0, 0}, {-sin(t), cos(t), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

void ExpectNear(const MATRIX& got, const Mat4d& want, double tol) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(got.m[i][j], want[i][j], tol) << "element " << i << "," << j;
}

MATRIX RandomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    MATRIX m;
    for (auto& row : m.m)
        for (float& v : row) v = d(rng);
    for (int i = 0; i < 4; ++i) m.m[i][i] += 4.0f;  // well conditioned
    return m;
}

TEST(Maths, MultiplyMatchesReferenceWhateverAliases) {
    std::mt19937 rng(7);
    for (int n = 0; n < 50; ++n) {
        const MATRIX a = RandomMatrix(rng), b = RandomMatrix(rng);
        const Mat4d ab = Mul(ToDouble(a), ToDouble(b));
        ExpectNear(MatrixMultiply(a, b), ab, 1e-4);

        MATRIX out = a;  // destination is the left operand
        MatrixMultiply(out, out, b);
        ExpectNear(out, ab, 1e-4);
        out = b;  // destination is the right operand
        MatrixMultiply(out, a, out);
        ExpectNear(out, ab, 1e-4);
        out = a;  // a x a in place: a squared, not a partly overwritten product
        out *= out;
        ExpectNear(out, Mul(ToDouble(a), ToDouble(a)), 1e-4);

        MATRIX na;
        MatrixMultiplyNoAlias(na, a, b);
        ExpectNear(na, ab, 1e-4);
    }
}

TEST(Maths, TransformsComposeInTheOrderTheyApply) {
    // Rotate about Z by 90 degrees, then translate: the rotated object moves; the translation is
    // not rotated.
    MATRIX w = MATRIX::Identity();
    w *= MatrixRotationQuaternion(QuaternionFromEuler(0, 0, kPi / 2));
    w *= MatrixTranslation(10, 0, 0);
    const VECTOR3 p = Vec3TransformCoord({1, 0, 0}, w);
    EXPECT_NEAR(p.x, 10, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    EXPECT_NEAR(p.z, 0, 1e-5);

    const VECTOR4 h = Vec3Transform({1, 2, 3}, MatrixScaling(2, 3, 4) * MatrixTranslation(1, 1, 1));
    EXPECT_FLOAT_EQ(h.x, 3);
    EXPECT_FLOAT_EQ(h.y, 7);
    EXPECT_FLOAT_EQ(h.z, 13);
    EXPECT_FLOAT_EQ(h.w, 1);
    const VECTOR3 n = Vec3TransformNormal({1, 0, 0}, MatrixTranslation(5, 5, 5));
    EXPECT_FLOAT_EQ(n.x, 1);
    EXPECT_FLOAT_EQ(n.y, 0);
}

TEST(Maths, InverseMatchesReference) {
    std::mt19937 rng(11);
    for (int n = 0; n < 50; ++n) {
        const MATRIX a = RandomMatrix(rng);
        VECTOR4 det;
        const MATRIX inv = MatrixInverse(a, &det);
        ExpectNear(inv, Inverse(ToDouble(a)), 1e-4);
        ExpectNear(MatrixMultiply(a, inv), ToDouble(MATRIX::Identity()), 1e-4);
        EXPECT_EQ(det.x, det.y);
        EXPECT_EQ(det.x, det.w);
    }
    // A camera-like matrix: rotation, scale and translation.
    const MATRIX cam = MatrixRotationQuaternion(QuaternionFromEuler(0.3f, -1.2f, 0.7f)) *
                       MatrixScaling(2, 0.5f, 3) * MatrixTranslation(100, -50, 20);
    ExpectNear(MatrixInverse(cam), Inverse(ToDouble(cam)), 1e-4);

    VECTOR4 det;
    EXPECT_FLOAT_EQ((MatrixInverse(MatrixScaling(2, 3, 4), &det), det.x), 24.0f);
}

TEST(Maths, InverseOfSingularMatrixIsNotFinite) {
    MATRIX s = MatrixScaling(1, 0, 1);
    VECTOR4 det;
    const MATRIX inv = MatrixInverse(s, &det);
    EXPECT_EQ(det.x, 0.0f);
    bool anyNonFinite = false;
    for (auto& row : inv.m)
        for (float v : row) anyNonFinite |= !std::isfinite(v);
    EXPECT_TRUE(anyNonFinite);
}

TEST(Maths, SinCosReducesAndFolds) {
    struct Case {
        float angle;
        double sine, cosine;
    } cases[] = {
        {0, 0, 1},
        {kPi / 2, 1, 0},  // exactly pi/2 stays on the unfolded branch
        {-kPi / 2, -1, 0},
        {3 * kPi, 0, -1},  // quotient 1.5 rounds to 2: reduced to -pi, folded to about 0
        {-3 * kPi, 0, -1},
        {kPi, 0, -1},
        {2.5f, std::sin(2.5), std::cos(2.5)},
        {-2.5f, std::sin(-2.5), std::cos(-2.5)},
        {100.0f, std::sin(100.0), std::cos(100.0)},
    };
    for (const Case& c : cases) {
        float s, co;
        SinCos(c.angle, &s, &co);
        EXPECT_NEAR(s, c.sine, 1e-5) << c.angle;
        EXPECT_NEAR(co, c.cosine, 1e-5) << c.angle;
    }
    float s, c;
    SinCos(3 * kPi, &s, &c);
    EXPECT_NEAR(s, 0, 1e-6);
    EXPECT_NEAR(c, -1, 1e-6);

    // Sweep: the polynomials agree with the library within single precision.
    for (float a = -10.0f; a <= 10.0f; a += 0.01f) {
        SinCos(a, &s, &c);
        ASSERT_NEAR(s, std::sin(double(a)), 2e-6) << a;
        ASSERT_NEAR(c, std::cos(double(a)), 2e-6) << a;
    }
    // Huge angles stay defined.
    SinCos(1e30f, &s, &c);
    SinCos(-1e30f, &s, &c);
}

TEST(Maths, ScalarHelpers) {
    EXPECT_EQ(DegToRad(180), static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(ATan2(1, 1), static_cast<float>(std::numbers::pi / 4));
    EXPECT_FLOAT_EQ(Sqrt(16), 4);
    EXPECT_FLOAT_EQ(Pow(2, 10), 1024);
}

TEST(Maths, QuaternionFromEulerMatchesRollPitchYaw) {
    const float angles[][3] = {{0.3f, -1.1f, 2.0f}, {1.5f, 0.2f, -0.4f}, {-2.9f, 3.0f, 0.01f}, {0, 0, 0}};
    for (auto& a : angles) {
        const QUATERNION q = QuaternionFromEuler(a[0], a[1], a[2]);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-5);
        // Roll about Z, then pitch about X, then yaw about Y.
        ExpectNear(MatrixRotationQuaternion(q), Mul(Mul(RotZ(a[2]), RotX(a[0])), RotY(a[1])), 1e-5);
    }
}

TEST(Maths, QuaternionMultiplyAppliesFirstThenSecond) {
    const QUATERNION a = QuaternionFromEuler(0.4f, 0.1f, -0.8f), b = QuaternionFromEuler(-1.0f, 2.0f, 0.3f);
    ExpectNear(MatrixRotationQuaternion(QuaternionMultiply(a, b)),
               ToDouble(MatrixRotationQuaternion(a) * MatrixRotationQuaternion(b)), 1e-5);
}

TEST(Maths, SlerpEndPointsShorterArcAndLinearFallback) {
    const QUATERNION q0 = QuaternionFromEuler(0, 0, 0), q1 = QuaternionFromEuler(0, 0, kPi / 2);
    auto expectQ = [](const QUATERNION& g, const QUATERNION& w) {
        EXPECT_NEAR(g.x, w.x, 1e-6);
        EXPECT_NEAR(g.y, w.y, 1e-6);
        EXPECT_NEAR(g.z, w.z, 1e-6);
        EXPECT_NEAR(g.w, w.w, 1e-6);
    };
    expectQ(QuaternionSlerp(q0, q1, 0), q0);
    expectQ(QuaternionSlerp(q0, q1, 1), q1);
    // Halfway is the 45 degree rotation, also when q1 is given with the opposite sign.
    const QUATERNION half = QuaternionFromEuler(0, 0, kPi / 4);
    expectQ(QuaternionSlerp(q0, q1, 0.5f), half);
    expectQ(QuaternionSlerp(q0, {-q1.x, -q1.y, -q1.z, -q1.w}, 0.5f), half);
    // Nearly equal quaternions use linear weights (no division by a tiny sine).
    const QUATERNION n = QuaternionFromEuler(0, 0, 1e-4f);
    const QUATERNION l = QuaternionSlerp(q0, n, 0.25f);
    expectQ(l, {0.75f * q0.x + 0.25f * n.x, 0.75f * q0.y + 0.25f * n.y, 0.75f * q0.z + 0.25f * n.z,
                0.75f * q0.w + 0.25f * n.w});
}

TEST(Maths, LookToLH) {
    // Eye at (5, 0, 0) looking along +x, up +y: forward becomes +z, eye the origin.
    const MATRIX v = MatrixLookToLH({5, 0, 0}, {3, 0, 0}, {0, 1, 0});
    const VECTOR3 eye = Vec3TransformCoord({5, 0, 0}, v);
    const VECTOR3 ahead = Vec3TransformCoord({7, 0, 0}, v);
    const VECTOR3 above = Vec3TransformCoord({5, 1, 0}, v);
    EXPECT_NEAR(eye.x, 0, 1e-6);
    EXPECT_NEAR(eye.z, 0, 1e-6);
    EXPECT_NEAR(ahead.z, 2, 1e-6);
    EXPECT_NEAR(above.y, 1, 1e-6);
    // Left-handed: +z to the right of the viewer looking along +x with up +y.
    EXPECT_NEAR(Vec3TransformCoord({5, 0, 1}, v).x, -1, 1e-6);

    // General case against a reference built from the axes; the rotation part is orthonormal.
    const VECTOR3 e{1, 2, 3}, d{-0.3f, 0.5f, 2}, up{0, 1, 0.2f};
    const MATRIX g = MatrixLookToLH(e, d, up);
    ExpectNear(MatrixMultiply(g, MatrixInverse(g)), ToDouble(MATRIX::Identity()), 1e-5);
    const VECTOR3 z = Vec3Normalize(d);
    const VECTOR3 fwd = Vec3TransformNormal(z, g);
    EXPECT_NEAR(fwd.x, 0, 1e-6);
    EXPECT_NEAR(fwd.y, 0, 1e-6);
    EXPECT_NEAR(fwd.z, 1, 1e-6);
    // The up vector lands in the y-z plane with a positive y.
    const VECTOR3 u = Vec3TransformNormal(up, g);
    EXPECT_NEAR(u.x, 0, 1e-6);
    EXPECT_GT(u.y, 0);
}

TEST(Maths, RotationAboutAnAxis) {
    // The unit axes give the elementary rotations.
    ExpectNear(MatrixRotationNormal({1, 0, 0}, 0.7f), RotX(0.7f), 1e-6);
    ExpectNear(MatrixRotationNormal({0, 1, 0}, -1.3f), RotY(-1.3f), 1e-6);
    ExpectNear(MatrixRotationNormal({0, 0, 1}, 2.9f), RotZ(2.9f), 1e-6);
    // Any axis: the axis itself is fixed, and the result is a rotation (orthonormal, det 1).
    const VECTOR3 axis{1, 2, -2};
    const MATRIX r = MatrixRotationAxis(axis, 1.1f);
    const VECTOR3 fixed = Vec3TransformNormal(axis, r);
    EXPECT_NEAR(fixed.x, 1, 1e-5);
    EXPECT_NEAR(fixed.y, 2, 1e-5);
    EXPECT_NEAR(fixed.z, -2, 1e-5);
    ExpectNear(MatrixMultiply(r, MatrixTranspose(r)), ToDouble(MATRIX::Identity()), 1e-5);
    VECTOR4 det;
    MatrixInverse(r, &det);
    EXPECT_NEAR(det.x, 1, 1e-5);
    // A zero axis leaves only the cosine on the diagonal.
    const MATRIX z = MatrixRotationAxis({0, 0, 0}, 1.0f);
    EXPECT_EQ(z.m[0][1], 0.0f);
    EXPECT_NEAR(z.m[0][0], std::cos(1.0), 1e-6);
    EXPECT_EQ(z.m[3][3], 1.0f);
}

TEST(Maths, VectorHelpers) {
    EXPECT_FLOAT_EQ(Vec3Length({3, 4, 12}), 13);
    const VECTOR3 z = Vec3Normalize({0, 0, 0});
    EXPECT_EQ(z.x, 0);
    EXPECT_EQ(z.y, 0);
    EXPECT_EQ(z.z, 0);
    const VECTOR3 c = Vec3Cross({1, 0, 0}, {0, 1, 0});
    EXPECT_FLOAT_EQ(c.z, 1);
}

}  // namespace
}  // namespace ZQ4
