/*
 * Checks an effect texture file's 32-byte header and moves the reader to the image, which starts
 * at 16 plus the u32 stored at offset 16. The Tell check confirms that the read took exactly the
 * header.
 */
#include "effects/core/effect_texture_file.h"

#include <cstdint>

#include "framework/byte_source.h"
#include "framework/package_reader.h"

namespace Kv {

bool SeekEffectTextureImage(ZQ4::PackageReader& reader, const char** why) {
    std::uint8_t header[kEffectTextureHeaderSize];
    const std::uint64_t size = reader.GetSize();
    if (size < kEffectTextureHeaderSize || !reader.Read(header, kEffectTextureHeaderSize) ||
        reader.Tell() != kEffectTextureHeaderSize) {
        *why = "too short for a texture header";
        return false;
    }
    const std::uint64_t imageStart =
        kEffectTextureLengthOffset + std::uint64_t{ZQ4::LoadU32(header + kEffectTextureLengthOffset)};
    // The int bound keeps the cast for Seek in range. L = 24 seeks to 40, and an image start equal
    // to the file size is accepted.
    if (imageStart > size || imageStart > static_cast<std::uint64_t>(INT32_MAX)) {
        *why = "the header's length runs past the end of the file";
        return false;
    }
    reader.Seek(static_cast<int>(imageStart), 0);
    return true;
}

}  // namespace Kv
