// DDS writer: "DDS ", the 124-byte header, then the data as given.
#include <algorithm>

#include "tools/writers/image_writers.h"
#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Header flag bits of the DDS format, with the pixel-format and caps bits below.
constexpr std::uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPixelFormat = 0x1000,
                        kMipMapCount = 0x20000, kLinearSize = 0x80000, kPitch = 0x8;
constexpr std::uint32_t kFourCC = 0x4, kRGB = 0x40, kAlphaPixels = 0x1;
constexpr std::uint32_t kCapsTexture = 0x1000, kCapsComplex = 0x8, kCapsMipMap = 0x400000;
constexpr std::uint32_t kCaps2CubeMap = 0x200, kCaps2AllFaces = 0xFC00;

}  // namespace

// Counts 4x4 blocks at 8 bytes each for DXT1 and 16 for any other code, with at least one block
// per side. For example, DXT5 at 10x6 gives 3 * 2 * 16 = 96 bytes.
std::uint32_t DxtLevelSize(const std::string& fourCC, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t block = fourCC == "DXT1" ? 8 : 16;
    return std::max(1u, (width + 3) / 4) * std::max(1u, (height + 3) / 4) * block;
}

Bytes WriteDDS(const DdsSpec& spec) {
    const bool compressed = !spec.fourCC.empty();
    Bytes out;
    PutText(out, "DDS ");
    PutU32(out, 124);
    // Compressed data announces a linear size and uncompressed data a pitch. The mipmap-count flag
    // is set only when there is more than one level.
    PutU32(out, kCaps | kHeight | kWidth | kPixelFormat | (compressed ? kLinearSize : kPitch) |
                    (spec.mipCount > 1 ? kMipMapCount : 0));
    PutU32(out, spec.height);
    PutU32(out, spec.width);
    // The top level's byte size when compressed; otherwise the row pitch for 4-byte pixels.
    PutU32(out, compressed ? DxtLevelSize(spec.fourCC, spec.width, spec.height) : spec.width * 4);
    PutU32(out, 0);  // depth
    PutU32(out, spec.mipCount);
    // Eleven reserved words complete the 72 bytes before the pixel format.
    for (int i = 0; i < 11; ++i) PutU32(out, 0);
    // Pixel format.
    PutU32(out, 32);
    // Uncompressed data is always described as 32-bit RGB with alpha.
    PutU32(out, compressed ? kFourCC : kRGB | kAlphaPixels);
    std::string four = spec.fourCC;
    // The code is padded with zero bytes, or cut, to exactly four characters.
    four.resize(4, '\0');
    PutText(out, compressed ? four : std::string(4, '\0'));
    PutU32(out, compressed ? 0 : 32);
    // With these masks, each pixel is stored as the bytes B, G, R, A.
    PutU32(out, compressed ? 0 : 0x00FF0000);
    PutU32(out, compressed ? 0 : 0x0000FF00);
    PutU32(out, compressed ? 0 : 0x000000FF);
    PutU32(out, compressed ? 0 : 0xFF000000);
    PutU32(out, kCapsTexture | (spec.mipCount > 1 ? kCapsComplex | kCapsMipMap : 0) |
                    (spec.cubeMap ? kCapsComplex : 0));
    // A cube map is marked as having all six faces.
    PutU32(out, spec.cubeMap ? kCaps2CubeMap | kCaps2AllFaces : 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    // The data is appended as given; nothing checks it against the sizes above.
    PutBytes(out, spec.data);
    return out;
}

}  // namespace qvtools
