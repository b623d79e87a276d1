/*
 * Byte sizes of texture levels: uncompressed formats are measured per pixel and DXT formats per
 * 4x4 block, and row pitch and row count of a level follow from those.
 */
#include "platform/gfx/format.h"

#include <algorithm>

namespace gfx {

bool IsDxt(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: return true;
    default: return false;
    }
}

bool IsTextureFormat(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A1R5G5B5: return true;
    default: return IsDxt(format);
    }
}

std::uint32_t BytesPerPixel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_D24S8: return 4;
    case D3DFMT_A1R5G5B5: return 2;
    // Unlisted formats, DXT included, give 0.
    default: return 0;
    }
}

std::uint32_t BytesPerBlock(D3DFORMAT format) {
    if (format == D3DFMT_DXT1) return 8;
    return IsDxt(format) ? 16 : 0;
}

std::uint32_t RowPitch(D3DFORMAT format, std::uint32_t width) {
    // A 5-wide DXT1 level: max(1, 8 / 4) = 2 blocks of 8 bytes, so 16 bytes a row; width 0 still
    // gives one block.
    if (IsDxt(format)) return std::max(1u, (width + 3) / 4) * BytesPerBlock(format);
    return width * BytesPerPixel(format);
}

std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height) {
    if (IsDxt(format)) return std::max(1u, (height + 3) / 4);
    return height;
}

std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t n = 1;
    // Counts halvings of the larger side: 256 x 64 gives 9 levels, and 0 x 0 gives 1.
    for (std::uint32_t s = std::max(width, height); s > 1; s >>= 1) ++n;
    return n;
}

}  // namespace gfx
