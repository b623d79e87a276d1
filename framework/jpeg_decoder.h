// JPEG images through libjpeg-turbo, for loose image files (the game's packaged images are ZQBM,
// BMP, PNG or DDS).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/bitmap_image.h"

namespace ZQ4 {

// Decodes a baseline or progressive JPEG (grey, RGB or CMYK) into an opaque 32-bit image. False,
// leaving image unchanged, for anything libjpeg refuses, data that ends early, or an image larger
// than BitmapImage::kMaxSide.
bool DecodeJPEG(BitmapImage& image, const std::uint8_t* data, std::size_t size);

}  // namespace ZQ4
