// Pixel layouts and the copy into texture memory.
#include "framework/bitmap_image.h"

#include <cstring>

namespace ZQ4 {

// 24-bit pixels take 4 bytes each, the same as 32-bit ones; any other depth gives 0, which the
// callers reject.
unsigned BitmapImage::BytesPerPixel(unsigned bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 24:
        case 32:
            return 4;
        default:
            return 0;
    }
}

std::size_t BitmapImage::PixelBytes(unsigned bitsPerPixel, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t stride) {
    const unsigned b = BytesPerPixel(bitsPerPixel);
    // The width must fit in the stride, and the stride and height are bounded by kMaxSide. For
    // example, 32 bits with a stride of 256 and a height of 128 gives 256 * 128 * 4 = 131072
    // bytes.
    if (!b || width > stride || stride > kMaxSide || height > kMaxSide) return 0;
    return std::size_t{stride} * height * b;  // at most 16384 * 16384 * 4: no overflow
}

unsigned BitmapImage::TextureBitsPerPixel(const Palette* palette) const {
    switch (bitsPerPixel) {
        case 8:
            // An 8-bit image needs a palette: it becomes 16-bit when the palette form is 16 and
            // 32-bit otherwise; without a palette it cannot be copied.
            return palette ? (palette->form == 16 ? 16 : 32) : 0;
        case 16:
            return 16;
        case 24:
        case 32:
            return 32;
        default:
            return 0;
    }
}

bool BitmapImage::CopyTo(void* destination, unsigned bitsPerPixel, unsigned pitch, const Palette* palette,
                         std::size_t destinationSize) const {
    const unsigned srcBytes = BytesPerPixel(this->bitsPerPixel);
    const unsigned dstBits = TextureBitsPerPixel(palette);
    // The caller must ask for exactly the depth that TextureBitsPerPixel gives.
    if (!srcBytes || !dstBits || dstBits != bitsPerPixel || !destination) return false;
    // An empty rectangle succeeds and writes nothing.
    if (width == 0 || height == 0) return true;
    // The rectangle must lie inside the pixels.
    if (x > stride || width > stride - x) return false;
    const std::size_t srcPitch = std::size_t{stride} * srcBytes;
    // The rows available are pixels.size() / srcPitch; the guard avoids dividing by 0.
    if (std::size_t{y} + height > pixels.size() / (srcPitch ? srcPitch : 1)) return false;
    // Palette lookups step through rows of the pitch rounded down to whole texels.
    const unsigned dstBytes = dstBits / 8;
    // For example, a pitch of 1030 with 4-byte texels gives a row pitch of 1028.
    const std::size_t rowPitch = this->bitsPerPixel == 8 ? pitch / dstBytes * dstBytes : pitch;
    const std::size_t rowBytes = std::size_t{width} * dstBytes;
    // The last row needs only rowBytes, not a full pitch; height is at least 1 here, so height - 1
    // cannot wrap.
    if (rowPitch < rowBytes || destinationSize < (height - 1) * rowPitch + rowBytes) return false;

    auto* dst = static_cast<std::uint8_t*>(destination);
    const std::uint8_t* src = pixels.data() + std::size_t{y} * srcPitch + std::size_t{x} * srcBytes;
    if (this->bitsPerPixel != 8) {
        // When rows line up with the source, one copy covers them all.
        if (x == 0 && rowPitch == srcPitch) {
            std::memcpy(dst, src, (height - 1) * srcPitch + rowBytes);
            return true;
        }
        for (std::uint32_t r = 0; r < height; ++r)
            std::memcpy(dst + r * rowPitch, src + r * srcPitch, rowBytes);
        return true;
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint8_t* out = dst + r * rowPitch;
        const std::uint8_t* in = src + r * srcPitch;
        if (dstBytes == 2) {
            // Each 8-bit index selects a palette colour, written as 2 bytes per texel.
            for (std::uint32_t i = 0; i < width; ++i) std::memcpy(out + 2 * i, &palette->colors16[in[i]], 2);
        } else {
            for (std::uint32_t i = 0; i < width; ++i) std::memcpy(out + 4 * i, &palette->colors32[in[i]], 4);
        }
    }
    return true;
}

}  // namespace ZQ4
