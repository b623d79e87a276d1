// Shared by the image fuzz targets: a decoded image must copy into a texture of its own size.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/bitmap_image.h"

namespace fuzz {

inline void CopyOut(const ZQ4::BitmapImage& image) {
    ZQ4::Palette palette;
    const unsigned bits = image.TextureBitsPerPixel(&palette);
    if (!bits) return;
    const unsigned pitch = image.width * (bits / 8);
    std::vector<std::uint8_t> texture(std::size_t{pitch} * image.height);
    // A decoder's own image always fits a texture of its size.
    if (!image.CopyTo(texture.data(), bits, pitch, &palette, texture.size()) && image.width && image.height)
        std::abort();
}

}  // namespace fuzz
