// ZQ4::Palette: 256 colours in both texture layouts; the form picks which one a texture uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/byte_source.h"

namespace ZQ4 {

struct Palette {
    // 16: textures use colors16 (A1R5G5B5); anything else: colors32 (A8R8G8B8). Set by the
    // caller before loading; loading leaves it alone.
    std::uint8_t form = 32;
    std::uint16_t colors16[256] = {};
    std::uint32_t colors32[256] = {};
};

// Conversions between the two layouts of a colour given as B, G, R and alpha.
constexpr std::uint16_t ToA1R5G5B5(std::uint8_t b, std::uint8_t g, std::uint8_t r, bool opaque) {
    return static_cast<std::uint16_t>((opaque ? 0x8000 : 0) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}
constexpr std::uint32_t ToA8R8G8B8(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// "ZQPA": "ZQPA", one ignored byte, u32 compressed size n, then n bytes of a zlib stream that
// inflates to exactly 1536 bytes: 256 A1R5G5B5 words, then 256 A8R8G8B8 words.
constexpr std::size_t kZQPAHeaderSize = 9;
constexpr std::size_t kZQPAPayloadSize = 256 * 2 + 256 * 4;

// Reads a "ZQPA" palette at the source's position. A stream that inflates to fewer or more
// than 1536 bytes is refused. On failure the position is restored and palette is unchanged.
bool ReadZQPA(Palette& palette, ByteSource& source);

// Any palette file at the source's position: "ZQPA", else the colour table of an 8-bit BMP,
// else the palette of a palette PNG (each tried from the same start).
bool ReadPalette(Palette& palette, ByteSource& source);

}  // namespace ZQ4
