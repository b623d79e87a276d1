// "ZQBM" decoding.
#include "framework/zqbm.h"

#include "framework/zlib_buffer.h"

namespace ZQ4 {

namespace {

// Deflate cannot expand data by more than about 1032 to 1, so a stream of n bytes that claims
// more is refused before anything is allocated.
constexpr std::uint64_t kMaxInflateRatio = 1032;

bool Decode(BitmapImage& out, ByteSource& source) {
    std::uint8_t h[kZQBMHeaderSize];
    if (!source.ReadExact(h, 4) || std::memcmp(h, "ZQBM", 4) != 0) return false;
    if (!source.ReadExact(h + 4, kZQBMHeaderSize - 4)) return false;
    BitmapImage image;
    image.bitsPerPixel = h[5];
    image.width = LoadU32(h + 6);
    image.height = LoadU32(h + 10);
    image.stride = LoadU32(h + 14);
    const std::uint32_t packed = LoadU32(h + 18);
    const std::size_t expected =
        BitmapImage::PixelBytes(image.bitsPerPixel, image.width, image.height, image.stride);
    if (!BitmapImage::BytesPerPixel(image.bitsPerPixel) || image.width > image.stride) return false;
    if (packed == 0) {
        // Only an image without pixels may come without a stream.
        if (image.width != 0 && image.height != 0) return false;
        out = std::move(image);
        return true;
    }
    if (expected == 0 || packed > source.Remaining() || expected > packed * kMaxInflateRatio + 64)
        return false;
    std::vector<std::uint8_t> stream(packed);
    if (!source.ReadExact(stream.data(), packed)) return false;
    image.pixels.resize(expected);
    if (ZlibUncompress(stream.data(), packed, image.pixels.data(), expected) != expected) return false;
    out = std::move(image);
    return true;
}

}  // namespace

bool ReadZQBM(BitmapImage& image, ByteSource& source) {
    const std::uint64_t start = source.Tell();
    if (Decode(image, source)) return true;
    source.SeekTo(start);
    return false;
}

}  // namespace ZQ4
