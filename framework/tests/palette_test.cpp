/*
 * Tests palette reading and image format detection. A palette written by the tool-side ZQPA writer
 * reads back unchanged through ReadPalette. A ZQPA stream that inflates to one byte short of the
 * payload, or that is cut short, is refused without moving the source or changing the palette.
 * DecodeImage takes ZQBM, BMP and PNG data that all hold the same pixel, and refuses junk with the
 * position restored.
 */
#include "framework/palette.h"

#include <gtest/gtest.h>

#include "framework/image_decoder.h"
#include "framework/zlib_buffer.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// Fills both colour tables with distinct values so a round trip, or a palette left untouched, can
// be compared byte for byte; i * 251 fits in 16 bits (i = 255 gives 64005), while the 32-bit
// product wraps.
Palette Sample() {
    Palette p;
    for (int i = 0; i < 256; ++i) {
        p.colors16[i] = static_cast<std::uint16_t>(i * 251);
        p.colors32[i] = 0x01000193u * static_cast<std::uint32_t>(i);
    }
    return p;
}

TEST(Palette, ZQPARoundTrip) {
    const Palette in = Sample();
    const auto file = qvtools::WriteZQPA(in);
    MemorySource src(file.data(), file.size());
    Palette out;
    // form is set before reading so the test can check that ReadPalette leaves it at 16 after a
    // ZQPA file.
    out.form = 16;
    ASSERT_TRUE(ReadPalette(out, src));
    EXPECT_EQ(out.form, 16);
    EXPECT_EQ(0, std::memcmp(out.colors16, in.colors16, sizeof in.colors16));
    EXPECT_EQ(0, std::memcmp(out.colors32, in.colors32, sizeof in.colors32));
}

TEST(Palette, ZQPAWithTooFewColoursIsRefused) {
    // A stream that inflates to 1535 bytes.
    const std::vector<std::uint8_t> raw(kZQPAPayloadSize - 1, 0x5A);
    std::vector<std::uint8_t> packed(ZlibCompressBound(raw.size()));
    packed.resize(ZlibCompress(raw.data(), raw.size(), packed.data(), packed.size()));
    const auto n = static_cast<std::uint32_t>(packed.size());
    // Hand-built header: the magic, a zero byte, then the packed size low byte first; only its low
    // two bytes are set because the stream is small.
    std::vector<std::uint8_t> file = {
        'Z', 'Q', 'P', 'A', 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0};
    file.insert(file.end(), packed.begin(), packed.end());
    MemorySource src(file.data(), file.size());
    Palette out = Sample();
    EXPECT_FALSE(ReadZQPA(out, src));
    // A refusal rewinds the source to where reading began and leaves the colours as they were.
    EXPECT_EQ(src.Tell(), 0u);
    EXPECT_EQ(out.colors32[5], Sample().colors32[5]);

    // And a stream cut short.
    MemorySource cut(file.data(), file.size() - 2);
    // Dropping the last two bytes leaves the compressed stream incomplete, which is refused too.
    EXPECT_FALSE(ReadZQPA(out, cut));
}

TEST(Palette, DecodeImageTriesEachFormat) {
    qvtools::BmpSpec bmp;
    bmp.width = 1;
    bmp.height = 1;
    bmp.pixels = {1, 2, 3};
    qvtools::PngSpec png;
    png.width = 1;
    png.height = 1;
    png.pixels = {3, 2, 1};
    // The BMP and PNG specs give their three channels in opposite orders, so all three files
    // decode to the same first four bytes with opaque alpha.
    const std::vector<std::uint8_t> files[] = {
        qvtools::WriteZQBM(32, 1, 1, 1, std::vector<std::uint8_t>{1, 2, 3, 255}), qvtools::WriteBMP(bmp),
        qvtools::WritePNG(png)};
    for (const auto& file : files) {
        MemorySource src(file.data(), file.size());
        BitmapImage image;
        ASSERT_TRUE(DecodeImage(image, src, false));
        ASSERT_GE(image.pixels.size(), 4u);  // a BMP pads the row to 4 pixels
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
                  (std::vector<std::uint8_t>{1, 2, 3, 255}));
    }
    const std::vector<std::uint8_t> junk(64, 'J');
    MemorySource src(junk.data(), junk.size());
    BitmapImage image;
    // Sixty-four 'J' bytes match no format; DecodeImage refuses them and leaves the source at its
    // start.
    EXPECT_FALSE(DecodeImage(image, src, false));
    EXPECT_EQ(src.Tell(), 0u);
}

}  // namespace
}  // namespace ZQ4
