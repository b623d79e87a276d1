// "ZQBM" and "ZQPA" writers.
#include "framework/zlib_buffer.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Sizes the buffer to zlib's worst-case bound first so the compress call always has room, then
// shrinks it to the length ZlibCompress returns.
Bytes Deflate(std::span<const std::uint8_t> raw) {
    Bytes packed(ZQ4::ZlibCompressBound(raw.size()));
    packed.resize(ZQ4::ZlibCompress(raw.data(), raw.size(), packed.data(), packed.size()));
    return packed;
}

}  // namespace

// Header is "ZQBM", a zero byte, the bits per pixel, then width, height, stride and the packed
// length as four 32-bit values (22 bytes in all), followed by the deflated pixels.
Bytes WriteZQBM(std::uint8_t bitsPerPixel, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                std::span<const std::uint8_t> pixels) {
    // Empty pixels store no packed bytes, so the length field reads 0 instead of the size of a
    // deflated empty stream.
    const Bytes packed = pixels.empty() ? Bytes{} : Deflate(pixels);
    Bytes out;
    PutText(out, "ZQBM");
    PutU8(out, 0);
    PutU8(out, bitsPerPixel);
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, stride);
    PutU32(out, static_cast<std::uint32_t>(packed.size()));
    PutBytes(out, packed);
    return out;
}

Bytes WriteZQBM(const ZQ4::BitmapImage& image) {
    return WriteZQBM(image.bitsPerPixel, image.width, image.height, image.stride, image.pixels);
}

// Every 16-bit colour goes in first, then every 32-bit colour, all deflated as one block; 256 of
// each make 512 + 1024 = 1536 raw bytes. Unlike WriteZQBM, an empty palette is still run through
// Deflate.
Bytes WriteZQPA(const ZQ4::Palette& palette) {
    Bytes raw;
    for (std::uint16_t c : palette.colors16) PutU16(raw, c);
    for (std::uint32_t c : palette.colors32) PutU32(raw, c);
    const Bytes packed = Deflate(raw);
    Bytes out;
    PutText(out, "ZQPA");
    PutU8(out, 0);
    PutU32(out, static_cast<std::uint32_t>(packed.size()));
    PutBytes(out, packed);
    return out;
}

}  // namespace qvtools
