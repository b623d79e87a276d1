// ZQ4::BitmapImage: a decoded image in one of the four layouts textures are filled from.
//   8  palette indices, 1 byte per pixel
//   16 A1R5G5B5 words
//   24 A8R8G8B8 words (bytes B, G, R, A) whose alpha came from a colour key
//   32 A8R8G8B8 words
// Rows are top to bottom, stride pixels apart; (x, y, width, height) is the rectangle CopyTo
// writes into a texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/palette.h"

namespace ZQ4 {

struct BitmapImage {
    // Largest side the decoders accept; beyond it no texture could hold the image anyway.
    static constexpr std::uint32_t kMaxSide = 16384;

    std::uint8_t bitsPerPixel = 0;
    std::uint32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> pixels;

    // Bytes per pixel of a layout: 1, 2, 4 (24 and 32), 0 for anything else.
    static unsigned BytesPerPixel(unsigned bitsPerPixel);
    // Size of stride x height pixels of the layout; 0 when the layout is unknown, a side exceeds
    // kMaxSide or width exceeds stride.
    static std::size_t PixelBytes(unsigned bitsPerPixel, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t stride);

    // Bits per pixel of the texture CopyTo fills: 16 or 32 (8-bit images by the palette's form),
    // 0 when there is none (unknown layout, or 8 bits without a palette).
    unsigned TextureBitsPerPixel(const Palette* palette) const;

    // Writes the rectangle into a locked texture of destinationSize bytes whose rows are pitch
    // bytes apart. bitsPerPixel is the texture's (see TextureBitsPerPixel). False, writing
    // nothing, when the layouts do not match, the rectangle lies outside the pixels, or the
    // destination is too small.
    bool CopyTo(void* destination, unsigned bitsPerPixel, unsigned pitch, const Palette* palette,
                std::size_t destinationSize) const;

    void Clear() { *this = BitmapImage{}; }
};

}  // namespace ZQ4
