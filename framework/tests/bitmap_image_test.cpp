/*
 * These tests check how BitmapImage copies a rectangle of its pixels into a row-pitched
 * destination for each source depth, and how it refuses copies that do not fit. They also check
 * that PixelBytes reports 0 for sizes it rejects. Make fills every byte with its own offset, so
 * each expected value can be read straight back from the source.
 */
#include "framework/bitmap_image.h"

#include <gtest/gtest.h>

namespace ZQ4 {
namespace {

BitmapImage Make(std::uint8_t bits, std::uint32_t w, std::uint32_t h, std::uint32_t stride) {
    BitmapImage image;
    image.bitsPerPixel = bits;
    image.width = w;
    image.height = h;
    image.stride = stride;
    // The buffer is exactly the size PixelBytes reports, so the later failure cases depend on its
    // bounds.
    image.pixels.resize(BitmapImage::PixelBytes(bits, w, h, stride));
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i);
    return image;
}

TEST(BitmapImage, CopyToPitchedRowsOfEveryDepth) {
    Palette palette;
    for (int i = 0; i < 256; ++i) {
        // Distinct entries in both tables let a wrong index or a wrong table show up as a
        // mismatch.
        palette.colors16[i] = static_cast<std::uint16_t>(0x8000 | i);
        palette.colors32[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 3);
    }
    struct Case {
        std::uint8_t bits;
        std::uint8_t form;
        unsigned textureBits;
        unsigned pitch;
    } cases[] = {{8, 16, 16, 21},  {8, 32, 32, 43},  {16, 32, 16, 20},
                 {16, 32, 16, 16}, {24, 32, 32, 40}, {32, 32, 32, 32}};
    for (const Case& c : cases) {
        BitmapImage image = Make(c.bits, 5, 4, 8);
        image.x = 1;
        image.y = 1;
        // This is a 3 by 2 rectangle starting at pixel (1, 1) of a 5 by 4 image with a stride of
        // 8.
        image.width = 3;
        image.height = 2;
        palette.form = c.form;
        ASSERT_EQ(image.TextureBitsPerPixel(&palette), c.textureBits);
        const unsigned texel = c.textureBits / 8;
        // For indexed sources the test expects rows at the pitch rounded down to a whole texel, so
        // 21 with 2-byte texels gives 20 and 43 with 4-byte texels gives 40. Other depths use the
        // pitch as given.
        const unsigned rowPitch = c.bits == 8 ? c.pitch / texel * texel : c.pitch;
        std::vector<std::uint8_t> dst(rowPitch * 2, 0xEE);
        ASSERT_TRUE(image.CopyTo(dst.data(), c.textureBits, c.pitch, &palette, dst.size())) << int(c.bits);
        const unsigned srcBytes = BitmapImage::BytesPerPixel(c.bits);
        for (unsigned r = 0; r < 2; ++r) {
            for (unsigned i = 0; i < 3; ++i) {
                // The stride is 8 pixels, so row r + 1 and column i + 1 locate the source pixel of
                // the rectangle.
                const std::uint8_t* s = image.pixels.data() + ((r + 1) * 8 + i + 1) * srcBytes;
                std::uint32_t want = 0, got = 0;
                if (c.bits == 8) {
                    want = texel == 2 ? palette.colors16[*s] : palette.colors32[*s];
                } else {
                    std::memcpy(&want, s, srcBytes);
                }
                std::memcpy(&got, dst.data() + r * rowPitch + i * texel, texel);
                EXPECT_EQ(got, want) << int(c.bits) << " row " << r << " pixel " << i;
            }
            // Bytes between the rectangle and the next row are untouched.
            if (rowPitch > 3 * texel) {
                EXPECT_EQ(dst[r * rowPitch + 3 * texel], 0xEE);
            }
        }
    }
}

TEST(BitmapImage, CopyWholeBlockWhenRowsMatch) {
    // The stride equals the width and the pitch equals 4 pixels times 4 bytes, so the whole image
    // must come out byte for byte.
    BitmapImage image = Make(32, 4, 3, 4);
    std::vector<std::uint8_t> dst(image.pixels.size());
    ASSERT_TRUE(image.CopyTo(dst.data(), 32, 16, nullptr, dst.size()));
    EXPECT_EQ(dst, image.pixels);
}

TEST(BitmapImage, CopyToRefusesWhatDoesNotFit) {
    Palette palette;
    BitmapImage image = Make(32, 4, 3, 4);
    std::vector<std::uint8_t> dst(64);
    EXPECT_FALSE(image.CopyTo(dst.data(), 16, 16, nullptr, dst.size())) << "texture of another depth";
    EXPECT_FALSE(image.CopyTo(dst.data(), 32, 8, nullptr, dst.size())) << "pitch below a row";
    // Three rows of 16 bytes need 48, so 47 is one short.
    EXPECT_FALSE(image.CopyTo(dst.data(), 32, 16, nullptr, 47)) << "destination too small";
    BitmapImage moved = image;
    moved.x = 1;
    EXPECT_FALSE(moved.CopyTo(dst.data(), 32, 16, nullptr, dst.size())) << "rectangle beyond the stride";
    moved = image;
    moved.y = 1;
    EXPECT_FALSE(moved.CopyTo(dst.data(), 32, 16, nullptr, dst.size())) << "rectangle below the rows";
    BitmapImage indices = Make(8, 4, 3, 4);
    EXPECT_FALSE(indices.CopyTo(dst.data(), 32, 16, nullptr, dst.size())) << "indices without a palette";
    EXPECT_TRUE(indices.CopyTo(dst.data(), 32, 16, &palette, dst.size()));
}

TEST(BitmapImage, PixelBytesRefusesOverflowingSides) {
    EXPECT_EQ(BitmapImage::PixelBytes(32, 4, 3, 4), 48u);
    EXPECT_EQ(BitmapImage::PixelBytes(24, 4, 3, 4), 48u);
    EXPECT_EQ(BitmapImage::PixelBytes(32, 5, 3, 4), 0u);
    // A depth the image does not support gives 0 instead of a size.
    EXPECT_EQ(BitmapImage::PixelBytes(12, 4, 3, 4), 0u);
    // Each side is 2^31, so the product overflows 32 and 64 bits; the function must return 0
    // rather than a wrapped size.
    EXPECT_EQ(BitmapImage::PixelBytes(32, 0x80000000u, 0x80000000u, 0x80000000u), 0u);
}

}  // namespace
}  // namespace ZQ4
