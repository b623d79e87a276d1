// "ZQPA" palettes and the choice between the three palette sources.
#include "framework/palette.h"

#include "framework/bmp_decoder.h"
#include "framework/png_decoder.h"
#include "framework/zlib_buffer.h"

namespace ZQ4 {

bool ReadZQPA(Palette& palette, ByteSource& source) {
    const std::uint64_t start = source.Tell();
    auto fail = [&] {
        source.SeekTo(start);
        return false;
    };
    std::uint8_t h[kZQPAHeaderSize];
    if (!source.ReadExact(h, 4) || std::memcmp(h, "ZQPA", 4) != 0) return fail();
    if (!source.ReadExact(h + 4, kZQPAHeaderSize - 4)) return fail();
    // The compressed size starts at offset 5, just after the four magic bytes and the ignored byte
    // at offset 4.
    const std::uint32_t packed = LoadU32(h + 5);
    // The size must be nonzero, no larger than what is left in the source, and at most 64 KiB, so
    // a bad header cannot force a large read.
    if (packed == 0 || packed > source.Remaining() || packed > 64 * 1024) return fail();
    std::vector<std::uint8_t> stream(packed);
    std::uint8_t payload[kZQPAPayloadSize];
    if (!source.ReadExact(stream.data(), packed) ||
        ZlibUncompress(stream.data(), packed, payload, sizeof payload) != sizeof payload)
        return fail();
    // The colours are copied only after the whole payload has inflated, so every earlier failure
    // leaves palette untouched. The 32-bit table starts at byte 512, just after the 256 16-bit
    // words.
    for (int i = 0; i < 256; ++i) {
        palette.colors16[i] = LoadU16(payload + 2 * i);
        palette.colors32[i] = LoadU32(payload + 512 + 4 * i);
    }
    return true;
}

bool ReadPalette(Palette& palette, ByteSource& source) {
    return ReadZQPA(palette, source) || ReadBMPPalette(palette, source) || ReadPNGPalette(palette, source);
}

}  // namespace ZQ4
