// DXT block decoding; see dxt.h.
#include "platform/gfx/dxt.h"

#include <algorithm>

#include "platform/gfx/format.h"

namespace gfx {

namespace {

using Texel = std::uint8_t[4];  // B, G, R, A

// 5:6:5 to 8 bits a channel, the top bits repeated into the low ones.
void Expand565(std::uint16_t c, Texel out) {
    const int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
    out[0] = static_cast<std::uint8_t>(b << 3 | b >> 2);
    out[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
    out[2] = static_cast<std::uint8_t>(r << 3 | r >> 2);
    out[3] = 255;
}

std::uint8_t Mix(int a, int b, int wa, int wb) {
    return static_cast<std::uint8_t>((wa * a + wb * b + (wa + wb) / 2) / (wa + wb));
}

// The 16 texels of a colour block (8 bytes), row by row.
void DecodeColour(const std::uint8_t* b, bool allowThreeColour, Texel out[16]) {
    const std::uint16_t c0 = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    const std::uint16_t c1 = static_cast<std::uint16_t>(b[2] | b[3] << 8);
    Texel palette[4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    const bool four = c0 > c1 || !allowThreeColour;
    for (int k = 0; k < 3; ++k) {
        if (four) {
            palette[2][k] = Mix(palette[0][k], palette[1][k], 2, 1);
            palette[3][k] = Mix(palette[0][k], palette[1][k], 1, 2);
        } else {
            palette[2][k] = Mix(palette[0][k], palette[1][k], 1, 1);
            palette[3][k] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = four ? 255 : 0;
    for (int i = 0; i < 16; ++i) std::copy_n(palette[b[4 + i / 4] >> (2 * (i % 4)) & 3], 4, out[i]);
}

// DXT2/3: sixteen 4-bit alphas, low nibble first.
void DecodeExplicitAlpha(const std::uint8_t* b, Texel out[16]) {
    for (int i = 0; i < 16; ++i) out[i][3] = static_cast<std::uint8_t>((b[i / 2] >> (4 * (i % 2)) & 15) * 17);
}

// DXT4/5: two end points and sixteen 3-bit indices; eight steps when a0 > a1, else six steps
// with 0 and 255 as indices 6 and 7.
void DecodeInterpolatedAlpha(const std::uint8_t* b, Texel out[16]) {
    const int a0 = b[0], a1 = b[1];
    std::uint8_t palette[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
    if (a0 > a1) {
        for (int k = 1; k < 7; ++k) palette[k + 1] = Mix(a0, a1, 7 - k, k);
    } else {
        for (int k = 1; k < 5; ++k) palette[k + 1] = Mix(a0, a1, 5 - k, k);
        palette[6] = 0;
        palette[7] = 255;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t{b[2 + i]} << (8 * i);
    for (int i = 0; i < 16; ++i) out[i][3] = palette[bits >> (3 * i) & 7];
}

}  // namespace

void DecodeDxtLevel(D3DFORMAT format, const std::uint8_t* blocks, std::uint32_t pitch, std::uint32_t width,
                    std::uint32_t height, std::uint8_t* bgra) {
    const std::uint32_t blockBytes = BytesPerBlock(format);
    const bool explicitAlpha = format == D3DFMT_DXT2 || format == D3DFMT_DXT3;
    for (std::uint32_t by = 0; by < RowCount(format, height); ++by) {
        for (std::uint32_t bx = 0; bx < std::max(1u, (width + 3) / 4); ++bx) {
            const std::uint8_t* block = blocks + std::size_t{by} * pitch + std::size_t{bx} * blockBytes;
            Texel texels[16];
            if (format == D3DFMT_DXT1) {
                DecodeColour(block, true, texels);
            } else {
                DecodeColour(block + 8, false, texels);
                if (explicitAlpha) {
                    DecodeExplicitAlpha(block, texels);
                } else {
                    DecodeInterpolatedAlpha(block, texels);
                }
            }
            // Blocks of levels smaller than 4 x 4 hold texels outside the level: skipped.
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x < width && y < height) std::copy_n(texels[i], 4, bgra + (std::size_t{y} * width + x) * 4);
            }
        }
    }
}

}  // namespace gfx
