// Decoding any game image: "ZQBM", else BMP, else PNG, each tried from the same position.
#pragma once

#include "framework/bitmap_image.h"
#include "framework/byte_source.h"

namespace ZQ4 {

// keepIndices: 8-bit images stay indices (the caller has a palette for them).
bool DecodeImage(BitmapImage& image, ByteSource& source, bool keepIndices);

}  // namespace ZQ4
