// DXT1-5 blocks decoded on the CPU, for drivers without S3TC: a level is uploaded as A8R8G8B8
// while the texture keeps its DXT format, pitch and locks.
#pragma once

#include <cstdint>

#include "platform/gfx/types.h"

namespace gfx {

// Decodes one level of `format` (DXT1-DXT5; DXT2 and DXT4 keep their premultiplied colours, as
// DXT3 and DXT5) stored as ceil(height / 4) rows of blocks `pitch` bytes apart, into width x
// height texels of 4 bytes (B, G, R, A: A8R8G8B8 in memory), rows tight. DXT1's three-colour
// mode gives transparent black for index 3; DXT2-5 always use four colours.
void DecodeDxtLevel(D3DFORMAT format, const std::uint8_t* blocks, std::uint32_t pitch, std::uint32_t width,
                    std::uint32_t height, std::uint8_t* bgra);

}  // namespace gfx
