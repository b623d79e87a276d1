// 32-bit images made up by tests, one colour a pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/bitmap_image.h"

namespace qvtest {

// A w x h 32-bit image whose pixel (x, y) is argbAt(x, y) (0xAARRGGBB).
template <class ArgbAt>
ZQ4::BitmapImage Image32(std::uint32_t w, std::uint32_t h, ArgbAt argbAt) {
    ZQ4::BitmapImage image;
    image.bitsPerPixel = 32;
    image.width = image.stride = w;
    image.height = h;
    image.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = argbAt(x, y);
            std::memcpy(&image.pixels[(std::size_t{y} * w + x) * 4], &v, 4);
        }
    return image;
}

}  // namespace qvtest
