// BMP decoding. Everything is parsed from the bytes read after the file header, and every
// offset and count is checked against them.
#include "framework/bmp_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ZQ4 {

namespace {

constexpr std::uint32_t kRGB = 0, kBitFields = 3;

struct Bmp {
    std::vector<std::uint8_t> data;  // the file after its 14-byte header
    std::uint32_t dataOffset = 0;    // of the pixels, counted within data
    std::uint32_t infoSize = 0;
    std::int32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
};

// Reads the file header and everything it announces after itself.
bool ReadFile(Bmp& bmp, ByteSource& source) {
    std::uint8_t fh[kBMPFileHeaderSize];
    if (!source.ReadExact(fh, 2) || fh[0] != 'B' || fh[1] != 'M') return false;
    if (!source.ReadExact(fh + 2, kBMPFileHeaderSize - 2)) return false;
    const std::uint32_t fileSize = LoadU32(fh + 2), offset = LoadU32(fh + 10);
    if (fileSize < kBMPFileHeaderSize + 40 || offset < kBMPFileHeaderSize || offset > fileSize) return false;
    // A file shorter than its header says is read as far as it goes; the pixel rows must still be
    // inside what was read.
    const std::uint64_t rest = std::min<std::uint64_t>(fileSize - kBMPFileHeaderSize, source.Remaining());
    if (rest < 40) return false;
    bmp.data.resize(static_cast<std::size_t>(rest));
    if (!source.ReadExact(bmp.data.data(), bmp.data.size())) return false;
    bmp.dataOffset = offset - kBMPFileHeaderSize;
    const std::uint8_t* ih = bmp.data.data();
    bmp.infoSize = LoadU32(ih);
    if (bmp.infoSize < 40 || bmp.infoSize > bmp.data.size()) return false;
    bmp.width = LoadI32(ih + 4);
    bmp.height = LoadI32(ih + 8);
    bmp.bits = LoadU16(ih + 14);
    bmp.compression = LoadU32(ih + 16);
    bmp.colorsUsed = LoadU32(ih + 32);
    return true;
}

// The colour table follows the info header; a file may list fewer than 256 colours, the rest
// stay transparent black. A table that does not fit in the file refuses the file.
bool ColorTable(const Bmp& bmp, std::uint8_t (&bgr)[256][3], unsigned& count) {
    count = bmp.colorsUsed == 0 || bmp.colorsUsed > 256 ? 256 : bmp.colorsUsed;
    const std::size_t at = bmp.infoSize;
    if (at + std::size_t{count} * 4 > bmp.data.size()) return false;
    std::memset(bgr, 0, sizeof bgr);
    for (unsigned i = 0; i < count; ++i) std::memcpy(bgr[i], bmp.data.data() + at + 4 * i, 3);
    return true;
}

unsigned LowBit(std::uint32_t mask) {
    return mask ? static_cast<unsigned>(std::countr_zero(mask)) : 0;
}

bool Decode(BitmapImage& out, ByteSource& source, bool keepIndices) {
    Bmp bmp;
    if (!ReadFile(bmp, source)) return false;
    const unsigned c = bmp.bits;
    if (c != 8 && c != 24 && c != 32) return false;
    if (!(bmp.compression == kRGB || (bmp.compression == kBitFields && c == 32))) return false;
    if (bmp.width <= 0 || bmp.height == 0 || bmp.height == INT32_MIN) return false;
    const bool topDown = bmp.height < 0;
    const auto w = static_cast<std::uint32_t>(bmp.width);
    const auto h = static_cast<std::uint32_t>(topDown ? -bmp.height : bmp.height);
    if (w > BitmapImage::kMaxSide - 3 || h > BitmapImage::kMaxSide) return false;

    BitmapImage image;
    image.bitsPerPixel = static_cast<std::uint8_t>(c == 8 ? (keepIndices ? 8 : 16) : 32);
    image.width = w;
    image.height = h;
    image.stride = (w + 3) & ~3u;
    const std::size_t srcRow = (std::size_t{c} * w / 8 + 3) & ~std::size_t{3};
    if (bmp.dataOffset > bmp.data.size() || srcRow * h > bmp.data.size() - bmp.dataOffset) return false;

    std::uint8_t table[256][3];
    unsigned tableCount = 0;
    if (c == 8 && !keepIndices && !ColorTable(bmp, table, tableCount)) return false;
    std::uint16_t colors16[256];
    if (c == 8 && !keepIndices) {
        for (unsigned i = 0; i < 256; ++i)
            colors16[i] = ToA1R5G5B5(table[i][0], table[i][1], table[i][2], true);
        colors16[0] = 0;
        for (unsigned i = tableCount; i < 256; ++i) colors16[i] = 0;
    }
    std::uint32_t masks[4] = {};
    if (bmp.compression == kBitFields) {
        // Red, green and blue masks follow the 40-byte header fields; the alpha mask counts only
        // where the header is long enough to hold it or it lies before the pixels.
        if (std::size_t{40} + 12 > bmp.data.size()) return false;
        const bool alpha = bmp.infoSize >= 56 || (bmp.dataOffset >= 56 && bmp.data.size() >= 56);
        for (int i = 0; i < (alpha ? 4 : 3); ++i) masks[i] = LoadU32(bmp.data.data() + 40 + 4 * i);
    }

    image.pixels.resize(BitmapImage::PixelBytes(image.bitsPerPixel, w, h, image.stride));
    const unsigned outBytes = BitmapImage::BytesPerPixel(image.bitsPerPixel);
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::uint8_t* in = bmp.data.data() + bmp.dataOffset + (topDown ? row : h - 1 - row) * srcRow;
        std::uint8_t* o = image.pixels.data() + std::size_t{row} * image.stride * outBytes;
        if (c == 8) {
            if (keepIndices) {
                std::memcpy(o, in, w);
            } else {
                for (std::uint32_t i = 0; i < w; ++i) std::memcpy(o + 2 * i, &colors16[in[i]], 2);
            }
        } else if (c == 24) {
            for (std::uint32_t i = 0; i < w; ++i) {
                const std::uint8_t b = in[3 * i], g = in[3 * i + 1], r = in[3 * i + 2];
                const std::uint32_t v = (r == 0 && g == 255 && b == 0) ? 0 : ToA8R8G8B8(b, g, r, 255);
                std::memcpy(o + 4 * i, &v, 4);
            }
        } else if (bmp.compression == kBitFields) {
            static constexpr unsigned kTarget[4] = {16, 8, 0, 24};  // red, green, blue, alpha
            for (std::uint32_t i = 0; i < w; ++i) {
                const std::uint32_t px = LoadU32(in + 4 * i);
                std::uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v |= (((px & masks[k]) >> LowBit(masks[k])) & 0xFF) << kTarget[k];
                std::memcpy(o + 4 * i, &v, 4);
            }
        } else {
            std::memcpy(o, in, std::size_t{w} * 4);
        }
    }
    out = std::move(image);
    return true;
}

}  // namespace

bool ReadBMP(BitmapImage& image, ByteSource& source, bool keepIndices) {
    const std::uint64_t start = source.Tell();
    if (Decode(image, source, keepIndices)) return true;
    source.SeekTo(start);
    return false;
}

bool ReadBMPPalette(Palette& palette, ByteSource& source) {
    const std::uint64_t start = source.Tell();
    Bmp bmp;
    std::uint8_t table[256][3];
    unsigned count = 0;
    if (!ReadFile(bmp, source) || bmp.bits != 8 || !ColorTable(bmp, table, count)) {
        source.SeekTo(start);
        return false;
    }
    for (unsigned i = 0; i < 256; ++i) {
        const bool present = i < count;
        palette.colors16[i] = present ? ToA1R5G5B5(table[i][0], table[i][1], table[i][2], true) : 0;
        palette.colors32[i] = present ? ToA8R8G8B8(table[i][0], table[i][1], table[i][2], 255) : 0;
    }
    palette.colors16[0] = 0;
    palette.colors32[0] = 0;
    return true;
}

}  // namespace ZQ4
