// "ZQBM" images: a 22-byte little-endian header and a zlib stream of raw pixels.
//   0 "ZQBM" | 4 ignored byte | 5 bits per pixel | 6 width | 10 height | 14 stride (pixels)
//   18 compressed size n | 22 n bytes inflating to exactly stride x height x bytes per pixel
#pragma once

#include "framework/bitmap_image.h"
#include "framework/byte_source.h"

namespace ZQ4 {

constexpr std::size_t kZQBMHeaderSize = 22;

// Decodes a "ZQBM" image at the source's position. On any failure the position is restored
// and image is left unchanged: a wrong magic (so the next decoder can try), an unknown depth,
// width above stride, a stream that is not there or inflates to any other size, and a stream
// of size 0 for an image that would have pixels.
bool ReadZQBM(BitmapImage& image, ByteSource& source);

}  // namespace ZQ4
