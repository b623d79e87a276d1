/*
 * Checks ReadZQBM against files built by qvtools::WriteZQBM. Every depth must round-trip,
 * including row padding. Each malformed file must be refused with both the source position and the
 * target image left unchanged. Zero-width or zero-height images must be read without any
 * compressed stream. Patch rewrites single little-endian header fields to build the bad cases.
 */
#include "framework/zqbm.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tools/writers/image_writers.h"
#include "tools/writers/le_bytes.h"

namespace ZQ4 {
namespace {

std::vector<std::uint8_t> Ramp(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The values start at 1 and wrap after 255, so neighbouring bytes differ and a shifted or
    // truncated copy cannot compare equal.
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

TEST(ZQBM, RoundTripsEveryDepth) {
    for (std::uint8_t bits : {8, 16, 24, 32}) {
        // A stride of 8 against a width of 5 leaves 3 padding pixels per row, and these must
        // survive too. At 32 bits the buffer is 8 × 3 × 4 = 96 bytes.
        const std::uint32_t w = 5, h = 3, stride = 8;
        const auto pixels = Ramp(std::size_t{stride} * h * BitmapImage::BytesPerPixel(bits));
        const auto file = qvtools::WriteZQBM(bits, w, h, stride, pixels);
        MemorySource src(file.data(), file.size());
        BitmapImage image;
        ASSERT_TRUE(ReadZQBM(image, src)) << int(bits);
        EXPECT_EQ(image.bitsPerPixel, bits);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(image.stride, stride);
        EXPECT_EQ(image.x, 0u);
        EXPECT_EQ(image.pixels, pixels);
        // The reader must consume exactly the whole file.
        EXPECT_EQ(src.Tell(), file.size());
    }
}

// Replaces the 32-bit field at offset.
std::vector<std::uint8_t> Patch(std::vector<std::uint8_t> file, std::size_t offset, std::uint32_t value) {
    // Little-endian: 5 becomes the bytes 05 00 00 00.
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return file;
}

TEST(ZQBM, RefusesBadFilesAndLeavesEverythingAsItWas) {
    const auto pixels = Ramp(4 * 4 * 4);
    const auto good = qvtools::WriteZQBM(32, 4, 4, 4, pixels);
    // The header promises 64 bytes, but the stream inflates to only 63.
    auto shortStream = qvtools::WriteZQBM(32, 4, 4, 4, std::span(pixels).first(pixels.size() - 1));
    auto longStream = Ramp(pixels.size() + 1);
    auto badMagic = good;
    badMagic[3] = 'X';
    auto badDepth = good;
    badDepth[5] = 12;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"wrong magic", badMagic},
        {"stream inflates one byte short", shortStream},
        {"stream inflates one byte long", qvtools::WriteZQBM(32, 4, 4, 4, longStream)},
        {"unknown depth", badDepth},
        {"width above stride", Patch(good, 6, 5)},
        {"compressed size beyond the file", Patch(good, 18, static_cast<std::uint32_t>(good.size()))},
        {"truncated stream", std::vector<std::uint8_t>(good.begin(), good.end() - 3)},
        {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 15)},
        {"no stream for an image with pixels", Patch(std::vector(good.begin(), good.begin() + 22), 18, 0)},
        {"sides that overflow", Patch(Patch(Patch(good, 6, 0x40000000), 14, 0x40000000), 10, 0x40000000)},
        {"huge image from a tiny stream", Patch(Patch(Patch(good, 6, 16384), 14, 16384), 10, 16384)},
    };
    for (const Case& c : cases) {
        MemorySource src(c.file.data(), c.file.size());
        BitmapImage image;
        // 77 marks an untouched image. A refused file must neither write to the image nor advance
        // the source.
        image.width = 77;
        EXPECT_FALSE(ReadZQBM(image, src)) << c.name;
        EXPECT_EQ(src.Tell(), 0u) << c.name;
        EXPECT_EQ(image.width, 77u) << c.name;
    }
}

TEST(ZQBM, EmptyImageNeedsNoStream) {
    // One side is zero and the stride is 16. No pixel bytes are written, and the read must still
    // succeed.
    for (auto [w, h] : {std::pair{0u, 10u}, std::pair{10u, 0u}}) {
        const auto file = qvtools::WriteZQBM(32, w, h, 16, {});
        MemorySource src(file.data(), file.size());
        BitmapImage image;
        ASSERT_TRUE(ReadZQBM(image, src));
        EXPECT_TRUE(image.pixels.empty());
        // Nothing to copy, nothing read.
        std::uint32_t texel = 0;
        EXPECT_TRUE(image.CopyTo(&texel, 32, 4, nullptr, sizeof texel));
    }
}

}  // namespace
}  // namespace ZQ4
