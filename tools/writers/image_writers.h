// Writers of the image formats the game reads: "ZQBM", "ZQPA", BMP, PNG, JPEG and DDS. They make test
// fixtures and demo data; each returns the whole file. Malformed fixtures are made by editing
// the bytes a writer returns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/bitmap_image.h"
#include "framework/palette.h"

namespace qvtools {

using Bytes = std::vector<std::uint8_t>;

// "ZQBM" of stride x height pixels in the image layouts (1, 2 or 4 bytes per pixel).
Bytes WriteZQBM(std::uint8_t bitsPerPixel, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                std::span<const std::uint8_t> pixels);
Bytes WriteZQBM(const ZQ4::BitmapImage& image);

// "ZQPA" of both colour tables.
Bytes WriteZQPA(const ZQ4::Palette& palette);

struct BmpSpec {
    int bits = 24;  // 8, 24 or 32 (others for refusal tests)
    std::int32_t width = 0;
    std::int32_t height = 0;  // rows; written with a negative height when topDown
    bool topDown = false;
    // Rows top to bottom, packed: bits / 8 bytes per pixel, no row padding.
    std::vector<std::uint8_t> pixels;
    // 8 bits: colour table entries B, G, R (written as given, with colorsUsed = its size, or 0
    // when it has 256 entries).
    std::vector<std::array<std::uint8_t, 3>> colors;
    // 32 bits: bit-field masks red, green, blue, alpha (a 56-byte header holds all four).
    bool bitFields = false;
    std::array<std::uint32_t, 4> masks{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    std::uint32_t compression = 0;  // used as given unless bitFields
};
Bytes WriteBMP(const BmpSpec& spec);

struct PngSpec {
    int colorType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA (PNG's values)
    int bitDepth = 8;
    std::uint32_t width = 0, height = 0;
    bool interlaced = false;
    // Rows top to bottom in PNG's own sample order (R, G, B, A; 16-bit samples big-endian).
    std::vector<std::uint8_t> pixels;
    std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
    std::vector<std::uint8_t> transparency;            // palette images: alpha per entry
    bool hasKey = false;                               // RGB images: the transparent colour
    std::array<std::uint16_t, 3> key{};                // R, G, B
};
// Empty on a libpng failure.
Bytes WritePNG(const PngSpec& spec);

struct JpegSpec {
    std::uint32_t width = 0, height = 0;
    bool grey = false;  // one sample per pixel, else R, G, B
    int quality = 95;
    bool progressive = false;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, packed
};
// Empty on a libjpeg failure or too few pixels.
Bytes WriteJPEG(const JpegSpec& spec);

struct DdsSpec {
    std::uint32_t width = 0, height = 0;
    std::string fourCC = "DXT1";  // empty: uncompressed 32-bit A8R8G8B8
    std::uint32_t mipCount = 1;   // above 1 sets the mip-map count flag
    bool cubeMap = false;
    std::vector<std::uint8_t> data;  // written after the header as given
};
Bytes WriteDDS(const DdsSpec& spec);
// Bytes of one level of a DXT texture (8 per 4x4 block for DXT1, 16 for the others).
std::uint32_t DxtLevelSize(const std::string& fourCC, std::uint32_t width, std::uint32_t height);

}  // namespace qvtools
