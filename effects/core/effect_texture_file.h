// The header of an effect texture file: 16 bytes, L (u32) at 16, the rest of the 32-byte header,
// then from 16 + L the image the texture factory reads.
#pragma once

#include <cstdint>

namespace ZQ4 {
class PackageReader;
}

namespace Kv {

inline constexpr std::uint32_t kEffectTextureHeaderSize = 32;
inline constexpr std::uint32_t kEffectTextureLengthOffset = 16;

// Reads the header of the open file and seeks to its image. False, with the reason in *why,
// when the file is too short for the header or the header's length runs past its end.
bool SeekEffectTextureImage(ZQ4::PackageReader& reader, const char** why);

}  // namespace Kv
