// BMP images and colour tables (uncompressed 8, 24 and 32 bits per pixel; 32 bits also with bit
// fields).
#pragma once

#include "framework/bitmap_image.h"
#include "framework/byte_source.h"
#include "framework/palette.h"

namespace ZQ4 {

constexpr std::size_t kBMPFileHeaderSize = 14;

// Decodes a BMP at the source's position into one of the image layouts:
//   8-bit source: indices when keepIndices, else 16-bit A1R5G5B5 through the colour table with
//     colour 0 fully transparent;
//   24-bit source: 32 bits, opaque, pure green (0, 255, 0) fully transparent;
//   32-bit source: as stored, or through the red, green, blue and alpha bit-field masks.
// Rows stored bottom-up (positive height) or top-down (negative height) come out top-down.
// Other depths and compressions are refused. On failure the position is restored and image is
// left unchanged.
bool ReadBMP(BitmapImage& image, ByteSource& source, bool keepIndices);

// The colour table of an 8-bit BMP: colours opaque, entry 0 fully transparent in both forms.
// palette.form is left alone.
bool ReadBMPPalette(Palette& palette, ByteSource& source);

}  // namespace ZQ4
