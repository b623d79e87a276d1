/*
 * These tests check that ReadBMP and ReadBMPPalette decode BMP files made by the tool writer. They
 * cover 24-bit files widened to 32 bits with pure green made transparent, and 8-bit files kept as
 * indices or expanded to 16 bits. They also cover 32-bit files with and without bit-field masks,
 * and palettes read from a colour table. Every failing decode must leave the source position at 0
 * and the image empty.
 */
#include "framework/bmp_decoder.h"

#include <gtest/gtest.h>

#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// The pixel at column x of row y, read as 4 bytes from a 32-bit image; the stride is counted in
// pixels.
std::uint32_t Pixel32(const BitmapImage& image, std::uint32_t x, std::uint32_t y) {
    std::uint32_t v;
    std::memcpy(&v, image.pixels.data() + (std::size_t{y} * image.stride + x) * 4, 4);
    return v;
}
std::uint16_t Pixel16(const BitmapImage& image, std::uint32_t x, std::uint32_t y) {
    std::uint16_t v;
    std::memcpy(&v, image.pixels.data() + (std::size_t{y} * image.stride + x) * 2, 2);
    return v;
}

// On failure the helper also checks that the reader moved the source back to its start.
bool Decode(const std::vector<std::uint8_t>& file, BitmapImage& image, bool keepIndices = false) {
    MemorySource src(file.data(), file.size());
    const bool ok = ReadBMP(image, src, keepIndices);
    if (!ok) {
        EXPECT_EQ(src.Tell(), 0u) << "position restored";
    }
    return ok;
}

TEST(BMP, TwentyFourBitsPureGreenIsTransparent) {
    qvtools::BmpSpec spec;
    spec.bits = 24;
    spec.width = 3;  // rows of 9 bytes padded to 12
    spec.height = 2;
    // B, G, R per pixel; top row first.
    spec.pixels = {0, 255, 0, /**/ 0, 255, 1, /**/ 10,  20,  30,  //
                   1, 2,   3, /**/ 0, 254, 0, /**/ 255, 255, 255};
    BitmapImage image;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), image));
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.stride, 4u);
    // Only exactly (0, 255, 0) becomes transparent, and then every channel is 0, not only alpha.
    // The neighbours with red 1 or green 254 stay opaque.
    EXPECT_EQ(Pixel32(image, 0, 0), 0x00000000u);  // pure green
    EXPECT_EQ(Pixel32(image, 1, 0), 0xFF01FF00u);  // red 1: opaque
    // B 10, G 20, R 30 become A 0xFF, R 0x1E, G 0x14, B 0x0A.
    EXPECT_EQ(Pixel32(image, 2, 0), 0xFF1E140Au);
    EXPECT_EQ(Pixel32(image, 0, 1), 0xFF030201u);
    EXPECT_EQ(Pixel32(image, 1, 1), 0xFF00FE00u);

    spec.topDown = true;
    BitmapImage flipped;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), flipped));
    // A top-down file must decode to the same rows as the default bottom-up one, so the image
    // always keeps the top row first.
    EXPECT_EQ(flipped.pixels, image.pixels);
}

TEST(BMP, EightBitsWithAndWithoutPalette) {
    qvtools::BmpSpec spec;
    spec.bits = 8;
    spec.width = 5;
    spec.height = 2;
    spec.colors.resize(256);
    spec.colors[0] = {255, 255, 255};
    spec.colors[1] = {0, 0, 255};  // red
    spec.colors[2] = {255, 0, 0};  // blue
    spec.pixels = {0, 1, 2, 1, 0, /**/ 2, 2, 2, 2, 1};
    const auto file = qvtools::WriteBMP(spec);

    BitmapImage indices;
    ASSERT_TRUE(Decode(file, indices, true));
    EXPECT_EQ(indices.bitsPerPixel, 8);
    // Index rows of 5 bytes are stored with a stride of 8.
    EXPECT_EQ(indices.stride, 8u);
    EXPECT_EQ(indices.pixels[1], 1);
    EXPECT_EQ(indices.pixels[8 + 4], 1);

    BitmapImage colours;
    ASSERT_TRUE(Decode(file, colours, false));
    EXPECT_EQ(colours.bitsPerPixel, 16);
    EXPECT_EQ(Pixel16(colours, 0, 0), 0x0000);  // colour 0 transparent
    // The colour entries are blue, green, red, so the second entry is red: alpha bit set and red
    // at 31 give 0xFC00.
    EXPECT_EQ(Pixel16(colours, 1, 0), 0xFC00);  // opaque red
    EXPECT_EQ(Pixel16(colours, 2, 0), 0x801F);  // opaque blue
    EXPECT_EQ(Pixel16(colours, 4, 1), 0xFC00);

    // A table shorter than 256 entries: the missing colours are transparent black.
    spec.colors.resize(2);
    spec.pixels[2] = 200;
    BitmapImage shortTable;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), shortTable, false));
    EXPECT_EQ(Pixel16(shortTable, 1, 0), 0xFC00);
    // Index 200 lies past the two-entry table, so it reads as 0.
    EXPECT_EQ(Pixel16(shortTable, 2, 0), 0x0000);
}

TEST(BMP, ThirtyTwoBitsAndBitFields) {
    qvtools::BmpSpec spec;
    spec.bits = 32;
    spec.width = 2;
    spec.height = 1;
    spec.pixels = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    BitmapImage plain;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), plain));
    // The four bytes are kept as they lie, read little-endian.
    EXPECT_EQ(Pixel32(plain, 0, 0), 0x44332211u);

    spec.bitFields = true;  // the standard masks give the same pixels
    BitmapImage fields;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), fields));
    EXPECT_EQ(fields.pixels, plain.pixels);

    // Red, green, blue and alpha masks in that order. Red now takes byte 0 and blue byte 2, so 11
    // 22 33 44 becomes A 0x44, R 0x11, G 0x22, B 0x33.
    spec.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};  // red and blue swapped
    BitmapImage swapped;
    ASSERT_TRUE(Decode(qvtools::WriteBMP(spec), swapped));
    EXPECT_EQ(Pixel32(swapped, 0, 0), 0x44112233u);
    EXPECT_EQ(Pixel32(swapped, 1, 0), 0x88556677u);
}

TEST(BMP, RefusesWhatItCannotUse) {
    qvtools::BmpSpec base;
    base.bits = 24;
    base.width = 4;
    base.height = 4;
    base.pixels.assign(48, 7);
    const auto good = qvtools::WriteBMP(base);
    auto with = [&](auto change) {
        auto f = good;
        change(f);
        return f;
    };
    // Little-endian store of a 32-bit field. The header offsets used below are those of the BMP
    // format: 2 file size, 10 data offset, 18 width, 22 height, 46 colours used.
    auto put32 = [](std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    qvtools::BmpSpec sixteen = base;
    sixteen.bits = 16;
    qvtools::BmpSpec rle = base;
    rle.bits = 8;
    rle.compression = 1;
    rle.colors.resize(256);
    qvtools::BmpSpec tableOutside = base;
    tableOutside.bits = 8;
    tableOutside.colors.resize(2);
    tableOutside.pixels.assign(16, 1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"wrong magic", with([](auto& f) { f[1] = 'X'; })},
        {"file size below the headers", with([&](auto& f) { put32(f, 2, 40); })},
        {"data offset beyond the file",
         with([&](auto& f) { put32(f, 10, static_cast<std::uint32_t>(f.size() + 10)); })},
        {"rows beyond the data", with([&](auto& f) { put32(f, 22, 5); })},
        {"huge width", with([&](auto& f) { put32(f, 18, 0x7FFFFFFF); })},
        {"zero width", with([&](auto& f) { put32(f, 18, 0); })},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"16 bits", qvtools::WriteBMP(sixteen)},
        {"run-length compression", qvtools::WriteBMP(rle)},
        {"colour table outside the file",
         [&] {
             auto f = qvtools::WriteBMP(tableOutside);
             put32(f, 46, 0);  // "all 256 colours": the table runs past the end of the file
             return f;
         }()},
    };
    for (const Case& c : cases) {
        BitmapImage image;
        EXPECT_FALSE(Decode(c.file, image)) << c.name;
        // A refused file must leave no pixels behind.
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }
}

TEST(BMP, FileShorterThanItsHeaderSays) {
    qvtools::BmpSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.pixels.assign(12, 9);
    auto file = qvtools::WriteBMP(spec);
    // Only the low byte of the file size field grows. The decoder still succeeds because the pixel
    // rows themselves are complete.
    file[2] += 100;  // the header announces 100 bytes that are not there: the rows still are
    BitmapImage image;
    ASSERT_TRUE(Decode(file, image));
    EXPECT_EQ(Pixel32(image, 1, 1), 0xFF090909u);
}

TEST(BMP, PaletteFromColourTable) {
    qvtools::BmpSpec spec;
    spec.bits = 8;
    spec.width = 1;
    spec.height = 1;
    spec.pixels = {0};
    spec.colors.resize(256, {8, 16, 255});
    const auto file = qvtools::WriteBMP(spec);
    MemorySource src(file.data(), file.size());
    Palette palette;
    palette.form = 16;
    // The form the caller chose, 16 bits, must survive the read. Both tables are filled, with
    // entry 0 transparent in each.
    ASSERT_TRUE(ReadBMPPalette(palette, src));
    EXPECT_EQ(palette.form, 16);
    EXPECT_EQ(palette.colors16[0], 0);
    EXPECT_EQ(palette.colors32[0], 0u);
    // Entry (8, 16, 255) in blue, green, red order gives R 0xFF, G 0x10, B 0x08, opaque.
    EXPECT_EQ(palette.colors32[1], 0xFFFF1008u);
    EXPECT_EQ(palette.colors16[255], ToA1R5G5B5(8, 16, 255, true));

    spec.bits = 24;
    spec.pixels = {1, 2, 3};
    const auto rgb = qvtools::WriteBMP(spec);
    MemorySource src24(rgb.data(), rgb.size());
    // A file without a colour table gives no palette, and the source is rewound.
    EXPECT_FALSE(ReadBMPPalette(palette, src24));
    EXPECT_EQ(src24.Tell(), 0u);
}

}  // namespace
}  // namespace ZQ4
