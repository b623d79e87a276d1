/*
 * Checks the vector and matrix helpers against hand-built rotations. It covers normalising,
 * row-vector transforms, row access, inversion, Euler angle order, and rotations that keep the
 * position row.
 */
#include "effects/values/matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using ZQ4::MATRIX;

// Element-wise with a 1e-5 tolerance, so trigonometric rounding still passes.
void ExpectNear(const MATRIX& a, const MATRIX& b) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-5f) << i << "," << j;
}

// Laid out for row vectors: the sine sits in row 1, column 2.
MATRIX Rx(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}
MATRIX Ry(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
}
MATRIX Rz(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

TEST(Vec3, NormalizeAndDirection) {
    const Kv::Vec3 n = Kv::Vec3Normalize({3, 0, 4});
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    const Kv::Vec3 zero = Kv::Vec3Normalize({0, 0, 0});
    EXPECT_TRUE(Kv::Vec3Equal(zero, {0, 0, 0}));
    // Squaring 1e30 overflows a float, so every component becomes the quiet NaN pattern, and NaN
    // never compares equal.
    const Kv::Vec3 huge = Kv::Vec3Normalize({1e30f, 0, 0});
    EXPECT_EQ(std::bit_cast<std::uint32_t>(huge.x), 0x7FC00000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(huge.z), 0x7FC00000u);
    EXPECT_FALSE(Kv::Vec3Equal(huge, huge));

    // Points 0.000001 apart fall within kZero, so the fallback up direction comes back.
    EXPECT_TRUE(Kv::Vec3Equal(Kv::Vec3DirectionTo({1, 1, 1}, {1, 1, 1.000001f}), {0, 1, 0}));
    EXPECT_TRUE(Kv::Vec3Equal(Kv::Vec3DirectionTo({1, 1, 1}, {1, 1, 3}), {0, 0, 1}));
    EXPECT_FLOAT_EQ(Kv::Vec3Distance({1, 2, 3}, {4, 6, 3}), 5);
}

TEST(Vec3, TransformsUseRowVectorsWithoutDivision) {
    // Translation x is m[3][0], and m[3][3] is never divided by, so (1, 1, 1) becomes (2 + 10, 3,
    // 4).
    MATRIX m = ZQ4::MatrixScaling(2, 3, 4);
    m.m[3][0] = 10;
    m.m[3][3] = 5;  // w is never divided by
    const Kv::Vec3 p = Kv::Vec3TransformCoord({1, 1, 1}, m);
    EXPECT_TRUE(Kv::Vec3Equal(p, {12, 3, 4}));
    EXPECT_TRUE(Kv::Vec3Equal(Kv::Vec3TransformNormal({1, 1, 1}, m), {2, 3, 4}));
}

TEST(Matrix, RowsAndInverse) {
    MATRIX m;
    Kv::MatrixIdentity(m);
    // Rows are indexed from 0, so row 3 is the translation and index 4 changes nothing.
    Kv::MatrixSetRow(m, 3, 1, 2, 3, 1);
    Kv::MatrixSetRow(m, 4, 9, 9, 9, 9);  // ignored
    float row[4];
    Kv::MatrixGetRow(m, 3, row);
    EXPECT_EQ(row[1], 2);
    // An out-of-range index fills the output with zeros, overwriting the 1s read from row 3.
    Kv::MatrixGetRow(m, 7, row);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[3], 0);

    m = Kv::MatrixInverseCopy(m);
    ExpectNear(m, ZQ4::MatrixTranslation(-1, -2, -3));
}

// Roll is applied first, then pitch, then yaw: Rz x Rx x Ry with row vectors.
TEST(Matrix, PitchYawRollOrder) {
    const float pitch = 30, yaw = 50, roll = 70;
    const float k = Kv::kDegreesToRadians;
    ExpectNear(Kv::MatrixRotationDegrees({pitch, yaw, roll}), Rz(roll * k) * Rx(pitch * k) * Ry(yaw * k));
    // The axis {2, 0, 0} is not unit length yet matches Rx, so the axis is normalised.
    ExpectNear(Kv::MatrixRotationAxis({2, 0, 0}, 0.5f), Rx(0.5f));
    ExpectNear(Kv::MatrixRotationAxis({0, 0, 3}, 0.5f), Rz(0.5f));
}

TEST(Matrix, LocalAndAxisRotationsKeepThePosition) {
    MATRIX m = Rx(0.3f);
    Kv::MatrixSetRow(m, 3, 5, 6, 7, 1);
    MATRIX local = m;
    Kv::MatrixRotateLocalDegrees(local, {10, 20, 30});
    // The local rotation multiplies on the left, and its translation row is zero, so row 3 stays
    // exactly 5, 6, 7.
    ExpectNear(local, Kv::MatrixMultiply(Kv::MatrixRotationDegrees({10, 20, 30}), m));
    EXPECT_EQ(local.m[3][0], 5);
    EXPECT_EQ(local.m[3][2], 7);

    MATRIX turned = m;
    // Multiplying on the right would turn the position too, so the expected matrix has row 3 put
    // back.
    Kv::MatrixRotateAxisKeepPosition(turned, {0, 1, 0}, 90);
    MATRIX expected = m * Ry(90 * Kv::kDegreesToRadians);
    Kv::MatrixSetRow(expected, 3, 5, 6, 7, 1);
    ExpectNear(turned, expected);
    EXPECT_EQ(turned.m[3][0], 5);
    EXPECT_EQ(turned.m[3][1], 6);
}

}  // namespace
