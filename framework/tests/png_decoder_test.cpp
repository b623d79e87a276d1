/*
 * Checks the PNG reader against files built by the tool-side writer. RGB and RGBA at 8 and 16 bits
 * become 32-bit pixels, and a tRNS key colour makes only exactly matching pixels transparent.
 * 8-bit palette images either expand through PLTE and tRNS or keep their indices. Unsupported
 * kinds and damaged files are refused with no pixels and the source rewound, a check the Decode
 * helper makes on every failure. ReadPNGPalette builds both palette tables from PLTE and tRNS.
 */
#include "framework/png_decoder.h"

#include <gtest/gtest.h>

#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// Reads the 32-bit pixel at (x, y), stepping rows by stride in pixels rather than width and
// copying through memcpy so no alignment is assumed; (1, 1) with stride 3 starts at byte 16.
std::uint32_t Pixel32(const BitmapImage& image, std::uint32_t x, std::uint32_t y) {
    std::uint32_t v;
    std::memcpy(&v, image.pixels.data() + (std::size_t{y} * image.stride + x) * 4, 4);
    return v;
}

// Wraps ReadPNG and, whenever it fails, checks that the source is back at position 0, so every
// refusal in these tests also tests the rewind.
bool Decode(const std::vector<std::uint8_t>& file, BitmapImage& image, bool keepIndices = false) {
    EXPECT_FALSE(file.empty());
    MemorySource src(file.data(), file.size());
    const bool ok = ReadPNG(image, src, keepIndices);
    if (!ok) {
        EXPECT_EQ(src.Tell(), 0u) << "position restored";
    }
    return ok;
}

qvtools::PngSpec Rgb() {
    qvtools::PngSpec spec;
    spec.colorType = 2;
    spec.width = 3;
    spec.height = 2;
    // The bottom-right pixel (1, 2, 4) is one step from (1, 2, 3), which lets the key test tell an
    // exact match from a near one.
    spec.pixels = {255, 0,  0,  /**/ 0, 255, 0,   /**/ 1, 2, 3,  //
                   10,  20, 30, /**/ 0, 0,   255, /**/ 1, 2, 4};
    return spec;
}

TEST(PNG, RgbBecomesOpaqueBgraWithTheKeyColourTransparent) {
    qvtools::PngSpec spec = Rgb();
    BitmapImage image;
    ASSERT_TRUE(Decode(qvtools::WritePNG(spec), image));
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.stride, 3u);
    EXPECT_EQ(image.height, 2u);
    // Compared as 0xAARRGGBB: red (255, 0, 0) gives 0xFFFF0000 and (1, 2, 3) gives 0xFF010203,
    // both opaque.
    EXPECT_EQ(Pixel32(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel32(image, 2, 0), 0xFF010203u);
    EXPECT_EQ(Pixel32(image, 1, 1), 0xFF0000FFu);

    spec.hasKey = true;
    spec.key = {1, 2, 3};
    BitmapImage keyed;
    ASSERT_TRUE(Decode(qvtools::WritePNG(spec), keyed));
    EXPECT_EQ(Pixel32(keyed, 2, 0), 0x00010203u);
    EXPECT_EQ(Pixel32(keyed, 2, 1), 0xFF010204u);  // one step off the key stays opaque
}

TEST(PNG, RgbaEightAndSixteenBits) {
    qvtools::PngSpec spec;
    spec.colorType = 6;
    spec.width = 2;
    spec.height = 1;
    spec.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    BitmapImage image;
    ASSERT_TRUE(Decode(qvtools::WritePNG(spec), image));
    EXPECT_EQ(Pixel32(image, 0, 0), 0x04010203u);
    EXPECT_EQ(Pixel32(image, 1, 0), 0x08050607u);

    spec.bitDepth = 16;  // big-endian samples: the high byte is taken
    // Each sample is two bytes, high first; pixel 0 has high bytes 0x12, 0x34, 0x56 and 0x78 for
    // R, G, B and A, giving 0x78123456.
    spec.pixels = {0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF, 0x78, 0xFF, 0, 0, 0, 0, 0, 0, 0xAB, 0};
    BitmapImage wide;
    ASSERT_TRUE(Decode(qvtools::WritePNG(spec), wide));
    EXPECT_EQ(wide.bitsPerPixel, 32);
    EXPECT_EQ(Pixel32(wide, 0, 0), 0x78123456u);
    EXPECT_EQ(Pixel32(wide, 1, 0), 0xAB000000u);
}

qvtools::PngSpec Paletted() {
    qvtools::PngSpec spec;
    spec.colorType = 3;
    spec.width = 4;
    spec.height = 1;
    spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // tRNS covers only the first two entries, so entry 2 keeps full alpha.
    spec.transparency = {0, 255};
    spec.pixels = {0, 1, 2, 9};  // 9 lies beyond the palette
    return spec;
}

TEST(PNG, PaletteImagesExpandOrKeepIndices) {
    const auto file = qvtools::WritePNG(Paletted());
    BitmapImage image;
    ASSERT_TRUE(Decode(file, image));
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(Pixel32(image, 0, 0), 0x00FF0000u);  // tRNS 0
    EXPECT_EQ(Pixel32(image, 1, 0), 0xFF00FF00u);  // tRNS 255
    EXPECT_EQ(Pixel32(image, 2, 0), 0xFF0000FFu);  // beyond tRNS: opaque
    EXPECT_EQ(Pixel32(image, 3, 0), 0x00000000u);  // beyond PLTE: transparent black

    BitmapImage indices;
    ASSERT_TRUE(Decode(file, indices, true));
    EXPECT_EQ(indices.bitsPerPixel, 8);
    // With indices kept the output is one byte per pixel, and the out-of-palette 9 passes through
    // unchanged.
    EXPECT_EQ(indices.pixels, (std::vector<std::uint8_t>{0, 1, 2, 9}));
}

TEST(PNG, RefusedKinds) {
    qvtools::PngSpec interlaced = Rgb();
    interlaced.interlaced = true;
    qvtools::PngSpec grey = Rgb();
    grey.colorType = 0;
    qvtools::PngSpec greyAlpha16 = Rgb();
    greyAlpha16.colorType = 4;
    greyAlpha16.bitDepth = 16;  // 32 bits per pixel, but not colour
    qvtools::PngSpec rgb16 = Rgb();
    rgb16.bitDepth = 16;
    qvtools::PngSpec palette4 = Paletted();
    palette4.bitDepth = 4;
    // Two bytes of packed 4-bit indices for the four pixels: 0, 1, 2 and 0.
    palette4.pixels = {0x01, 0x20};
    auto truncated = qvtools::WritePNG(Rgb());
    // Cutting 20 bytes removes at least the 12-byte IEND chunk from the end of the file.
    truncated.resize(truncated.size() - 20);
    auto badMagic = qvtools::WritePNG(Rgb());
    badMagic[1] = 'Q';
    auto badCrc = qvtools::WritePNG(Rgb());
    badCrc[30] ^= 1;  // inside IHDR
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"interlaced", qvtools::WritePNG(interlaced)},
        {"grey", qvtools::WritePNG(grey)},
        {"grey and alpha, 16 bits", qvtools::WritePNG(greyAlpha16)},
        {"RGB 16 bits", qvtools::WritePNG(rgb16)},
        {"palette of 4 bits", qvtools::WritePNG(palette4)},
        {"truncated", truncated},
        {"wrong magic", badMagic},
        {"damaged header", badCrc},
    };
    for (const Case& c : cases) {
        BitmapImage image;
        EXPECT_FALSE(Decode(c.file, image)) << c.name;
        // A refused file leaves the image without pixels, whichever check failed.
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }
    BitmapImage image;
    // Asking for indices does not make a grey image acceptable.
    EXPECT_FALSE(Decode(qvtools::WritePNG(grey), image, true)) << "grey with indices kept";
}

TEST(PNG, PaletteFromPlteAndTrns) {
    const auto file = qvtools::WritePNG(Paletted());
    MemorySource src(file.data(), file.size());
    Palette palette;
    ASSERT_TRUE(ReadPNGPalette(palette, src));
    EXPECT_EQ(palette.colors32[0], 0x00FF0000u);
    // The 16-bit entry is 1-5-5-5 with the top bit as alpha: red gives 0x7C00 with the bit clear,
    // and green gives 0x83E0 with it set.
    EXPECT_EQ(palette.colors16[0], 0x7C00);  // alpha bit cleared by tRNS 0
    EXPECT_EQ(palette.colors32[1], 0xFF00FF00u);
    EXPECT_EQ(palette.colors16[1], 0x83E0);
    EXPECT_EQ(palette.colors32[2], 0xFF0000FFu);
    // Entries beyond PLTE are zero in the 32-bit table.
    EXPECT_EQ(palette.colors32[3], 0u);

    const auto rgb = qvtools::WritePNG(Rgb());
    MemorySource other(rgb.data(), rgb.size());
    // An RGB file has no PLTE, so no palette is read and the source is rewound.
    EXPECT_FALSE(ReadPNGPalette(palette, other));
    EXPECT_EQ(other.Tell(), 0u);
}

}  // namespace
}  // namespace ZQ4
