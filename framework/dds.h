// DDS textures (DXT1 to DXT5, optionally with mip levels) read straight into a managed texture.
// "DDS ", a 124-byte header, then the levels from the largest down, as stored.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/byte_source.h"
#include "platform/gfx/device.h"

namespace ZQ4 {

constexpr std::size_t kDDSHeaderSize = 128;  // magic included

struct DDSHeader {
    std::uint32_t flags = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t linearSize = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t fourCC = 0;
    std::uint32_t caps2 = 0;
};

enum class DDSResult {
    kDeclined,  // not a DDS this path takes (magic, cube map, format): position restored
    kFailed,    // a DXT DDS that cannot be read (sizes, short data, device refusal)
    kTaken,
};

// Parses the 128 bytes at the source's position. False (position restored) unless they are a
// DDS header.
bool ReadDDSHeader(DDSHeader& header, ByteSource& source);

struct DDSTexture {
    std::shared_ptr<gfx::Texture> texture;
    std::uint32_t width = 0, height = 0;  // the header's
};

// Reads a DXT DDS at the source's position into a MANAGED texture with the header's size and
// level count (the mip-map count when its flag is set, else 1). Every level must be present in
// full. On kDeclined and kFailed the position is restored.
DDSResult ReadDDSTexture(gfx::Device& device, ByteSource& source, DDSTexture& out);

}  // namespace ZQ4
