// Matrix product and inverse, the two routines every draw and camera update runs, each beside
// the same operation written with plain floats (bench/reference.h).
#include <benchmark/benchmark.h>

#include "bench/reference.h"
#include "framework/maths.h"

namespace {

// Composes rotation, scaling and translation, so the scales 2, 0.5 and 3 make the determinant 2 ×
// 0.5 × 3 = 3 times the rotation's. With no zero scale the matrix is invertible, which the inverse
// benchmark and the multiply benchmark's second operand both need.
ZQ4::MATRIX Sample() {
    return ZQ4::MatrixRotationQuaternion(ZQ4::QuaternionFromEuler(0.3f, -1.2f, 0.7f)) *
           ZQ4::MatrixScaling(2, 0.5f, 3) * ZQ4::MatrixTranslation(100, -50, 20);
}

// References: the textbook loops, compiled as the compiler likes.
ZQ4::MATRIX PlainMultiply(const ZQ4::MATRIX& a, const ZQ4::MATRIX& b) {
    ZQ4::MATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            // Entry (i, j) is row i of a dotted with column j of b: 4 multiply-adds per entry, 64
            // per product.
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// Cofactors of 2x2 minors, then one division.
ZQ4::MATRIX PlainInverse(const ZQ4::MATRIX& in) {
    // Reads the 4x4 array as 16 consecutive floats, so m[4 * row + col] is m[row][col].
    const float* m = &in.m[0][0];
    float inv[16];
    // The s values are the six 2x2 minors of the top two rows and the c values the six of the
    // bottom two. Each of the 16 cofactors below is then three products of a single element with
    // one of these minors.
    const float s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
    const float s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const float c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11];
    const float c3 = m[9] * m[14] - m[13] * m[10], c2 = m[8] * m[15] - m[12] * m[11];
    const float c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    // Laplace expansion of the determinant over the top and bottom row pairs, pairing each top
    // minor with its complementary bottom minor. For Sample() this comes to 3.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // One reciprocal, so each of the 16 entries costs a multiply rather than a divide.
    const float d = 1.0f / det;
    inv[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * d;
    inv[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * d;
    inv[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * d;
    inv[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * d;
    inv[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * d;
    inv[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * d;
    inv[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * d;
    inv[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * d;
    inv[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * d;
    inv[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * d;
    inv[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * d;
    inv[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * d;
    inv[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * d;
    inv[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * d;
    inv[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * d;
    inv[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * d;
    ZQ4::MATRIX r;
    // Writes the entries back in the same flat row-major order they were read.
    for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = inv[i];
    return r;
}

void MatrixMultiply(benchmark::State& state) {
    // b is a's inverse, so every product stays near the identity instead of drifting.
    ZQ4::MATRIX a = Sample(), b = ZQ4::MatrixInverse(Sample());
    qvbench::Alternate(
        state, {"plain float loops", benchmark::kNanosecond, 1000},
        [&] {
            // Marking a as used each call keeps the compiler from treating the product as a
            // constant and hoisting it out of the timed loop.
            benchmark::DoNotOptimize(a);
            ZQ4::MATRIX r = ZQ4::MatrixMultiply(a, b);
            benchmark::DoNotOptimize(r);
        },
        [&] {
            benchmark::DoNotOptimize(a);
            ZQ4::MATRIX r = PlainMultiply(a, b);
            benchmark::DoNotOptimize(r);
        });
}
BENCHMARK(MatrixMultiply)->UseManualTime()->Iterations(5000);

void MatrixMultiplyInPlace(benchmark::State& state) {
    ZQ4::MATRIX a = ZQ4::MATRIX::Identity(), c = ZQ4::MATRIX::Identity(), b = Sample();
    qvbench::Alternate(
        state, {"plain float loops", benchmark::kNanosecond, 1000},
        [&] {
            // Unlike MatrixMultiply, each call feeds the previous result back in. a and c start
            // equal and take the same sequence of products, so both sides do the same chained
            // work.
            a *= b;
            benchmark::DoNotOptimize(a);
            // Forces the updated matrix to memory so the chain cannot be kept in registers across
            // calls.
            benchmark::ClobberMemory();
        },
        [&] {
            c = PlainMultiply(c, b);
            benchmark::DoNotOptimize(c);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(MatrixMultiplyInPlace)->UseManualTime()->Iterations(5000);

void MatrixInverse(benchmark::State& state) {
    ZQ4::MATRIX a = Sample();
    qvbench::Alternate(
        state, {"plain float cofactors", benchmark::kNanosecond, 1000},
        [&] {
            benchmark::DoNotOptimize(a);
            ZQ4::MATRIX r = ZQ4::MatrixInverse(a);
            benchmark::DoNotOptimize(r);
        },
        [&] {
            benchmark::DoNotOptimize(a);
            ZQ4::MATRIX r = PlainInverse(a);
            benchmark::DoNotOptimize(r);
        });
}
BENCHMARK(MatrixInverse)->UseManualTime()->Iterations(5000);

}  // namespace
