// Matrix product and inverse, the two routines every draw and camera update runs.
#include <benchmark/benchmark.h>

#include "framework/maths.h"

namespace {

ZQ4::MATRIX Sample() {
    return ZQ4::MatrixRotationQuaternion(ZQ4::QuaternionFromEuler(0.3f, -1.2f, 0.7f)) *
           ZQ4::MatrixScaling(2, 0.5f, 3) * ZQ4::MatrixTranslation(100, -50, 20);
}

void MatrixMultiply(benchmark::State& state) {
    ZQ4::MATRIX a = Sample(), b = ZQ4::MatrixInverse(Sample());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        ZQ4::MATRIX r = ZQ4::MatrixMultiply(a, b);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(MatrixMultiply);

void MatrixMultiplyInPlace(benchmark::State& state) {
    ZQ4::MATRIX a = ZQ4::MATRIX::Identity(), b = Sample();
    for (auto _ : state) {
        a *= b;
        benchmark::DoNotOptimize(a);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MatrixMultiplyInPlace);

void MatrixInverse(benchmark::State& state) {
    ZQ4::MATRIX a = Sample();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        ZQ4::MATRIX r = ZQ4::MatrixInverse(a);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(MatrixInverse);

}  // namespace
