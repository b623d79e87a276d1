// PNG images and palettes through libpng.
#pragma once

#include "framework/bitmap_image.h"
#include "framework/byte_source.h"
#include "framework/palette.h"

namespace ZQ4 {

// Decodes a PNG at the source's position. Taken: 8-bit palette images (indices when
// keepIndices, else 32 bits through PLTE with alpha from tRNS; indices beyond PLTE become
// transparent black), 8-bit RGB (32 bits, opaque, the tRNS key colour transparent), 8-bit RGBA,
// and 16-bit RGBA (the high byte of each sample). Refused: interlaced images, grey images and
// every other kind. On failure the position is restored and image is left unchanged.
bool ReadPNG(BitmapImage& image, ByteSource& source, bool keepIndices);

// The palette of an 8-bit palette PNG: PLTE colours opaque; entries covered by tRNS take its
// alpha (the A1R5G5B5 alpha bit cleared when it is 0). palette.form is left alone.
bool ReadPNGPalette(Palette& palette, ByteSource& source);

}  // namespace ZQ4
