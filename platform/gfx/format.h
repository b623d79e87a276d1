// Sizes of the texture formats the layer accepts.
#pragma once

#include <cstdint>

#include "platform/gfx/types.h"

namespace gfx {

// True for the colour formats textures may have (A8R8G8B8, X8R8G8B8, A1R5G5B5, DXT1-5).
bool IsTextureFormat(D3DFORMAT format);
bool IsDxt(D3DFORMAT format);
// Bytes per pixel (0 for DXT), or bytes per 4x4 block for DXT.
std::uint32_t BytesPerPixel(D3DFORMAT format);
std::uint32_t BytesPerBlock(D3DFORMAT format);
// Tight row size of a level (per block row for DXT: max(1, ceil(w / 4)) blocks).
std::uint32_t RowPitch(D3DFORMAT format, std::uint32_t width);
// Rows of a level (block rows for DXT: ceil(h / 4)).
std::uint32_t RowCount(D3DFORMAT format, std::uint32_t height);
// Number of levels of a full chain down to 1 x 1.
std::uint32_t FullMipCount(std::uint32_t width, std::uint32_t height);

}  // namespace gfx
