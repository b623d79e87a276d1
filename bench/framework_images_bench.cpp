// Decoding a 1024x1024 image from memory: PNG through libpng and "ZQBM" through zlib.
#include <benchmark/benchmark.h>

#include "framework/png_decoder.h"
#include "framework/zqbm.h"
#include "tools/writers/image_writers.h"

namespace {

constexpr std::uint32_t kSide = 1024;

// A gradient with some grain: compresses like real artwork rather than like a flat colour.
std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> p(std::size_t{kSide} * kSide * 4);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* px = &p[(std::size_t{y} * kSide + x) * 4];
            px[0] = static_cast<std::uint8_t>(x / 4 + (seed >> 29));
            px[1] = static_cast<std::uint8_t>(y / 4);
            px[2] = static_cast<std::uint8_t>((x + y) / 8);
            px[3] = 255;
        }
    return p;
}

void DecodePNG(benchmark::State& state) {
    qvtools::PngSpec spec;
    spec.colorType = 6;
    spec.width = spec.height = kSide;
    spec.pixels = Pixels();
    const auto file = qvtools::WritePNG(spec);
    for (auto _ : state) {
        ZQ4::MemorySource source(file.data(), file.size());
        ZQ4::BitmapImage image;
        if (!ZQ4::ReadPNG(image, source, false)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(DecodePNG)->Unit(benchmark::kMillisecond);

void DecodeZQBM(benchmark::State& state) {
    const auto file = qvtools::WriteZQBM(32, kSide, kSide, kSide, Pixels());
    for (auto _ : state) {
        ZQ4::MemorySource source(file.data(), file.size());
        ZQ4::BitmapImage image;
        if (!ZQ4::ReadZQBM(image, source)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(DecodeZQBM)->Unit(benchmark::kMillisecond);

}  // namespace
