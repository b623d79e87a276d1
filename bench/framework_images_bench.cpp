// Decoding a 1024x1024 image from memory: PNG through libpng and "ZQBM" through zlib, each beside
// the library's own whole-image call on the same bytes (bench/reference.h).
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "bench/reference.h"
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
    // Reference: libpng's simplified reader, the whole image into 32-bit pixels in one call.
    qvbench::Alternate(state, {"png_image_finish_read", benchmark::kMillisecond},
        [&] {
            ZQ4::MemorySource source(file.data(), file.size());
            ZQ4::BitmapImage image;
            if (!ZQ4::ReadPNG(image, source, false)) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(image.pixels.data());
        },
        [&] {
            png_image png{};
            png.version = PNG_IMAGE_VERSION;
            if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) std::abort();
            png.format = PNG_FORMAT_BGRA;
            std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
            if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) std::abort();
            benchmark::DoNotOptimize(pixels.data());
        });
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(DecodePNG)->Unit(benchmark::kMillisecond)->UseManualTime();

void DecodeZQBM(benchmark::State& state) {
    const auto file = qvtools::WriteZQBM(32, kSide, kSide, kSide, Pixels());
    // Reference: zlib's uncompress of the file's stream (after its 22-byte header) into a new buffer.
    constexpr std::size_t kHeader = 22;
    qvbench::Alternate(state, {"uncompress", benchmark::kMillisecond},
        [&] {
            ZQ4::MemorySource source(file.data(), file.size());
            ZQ4::BitmapImage image;
            if (!ZQ4::ReadZQBM(image, source)) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(image.pixels.data());
        },
        [&] {
            std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide * 4);
            uLongf size = pixels.size();
            if (uncompress(pixels.data(), &size, file.data() + kHeader, file.size() - kHeader) != Z_OK) std::abort();
            benchmark::DoNotOptimize(pixels.data());
        });
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 4);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(DecodeZQBM)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
