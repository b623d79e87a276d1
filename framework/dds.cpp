// DDS reading: the header, the accept/decline rules and the level upload.
#include "framework/dds.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gfx/format.h"

namespace ZQ4 {

namespace {

// Header flags bit that makes mipCount valid.
constexpr std::uint32_t kMipMapCountFlag = 0x20000;
constexpr std::uint32_t kFourCCFlag = 0x4;
// caps2 bit of a cube map.
constexpr std::uint32_t kCubeMap = 0x200;
constexpr std::uint32_t kMaxSide = 0xFFFF;  // texture wrappers keep 16-bit sizes

// Only DXT1 to DXT5 are taken; any other fourCC is declined so that another reader can try the
// data.
bool IsTakenFormat(std::uint32_t fourCC) {
    switch (fourCC) {
        case gfx::D3DFMT_DXT1:
        case gfx::D3DFMT_DXT2:
        case gfx::D3DFMT_DXT3:
        case gfx::D3DFMT_DXT4:
        case gfx::D3DFMT_DXT5:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ReadDDSHeader(DDSHeader& header, ByteSource& source) {
    // Every return other than kTaken seeks back here.
    const std::uint64_t start = source.Tell();
    std::uint8_t b[kDDSHeaderSize];
    // The magic is checked before the rest is read, so a non-DDS source is declined after 4 bytes.
    if (!source.ReadExact(b, 4) || std::memcmp(b, "DDS ", 4) != 0 ||
        !source.ReadExact(b + 4, kDDSHeaderSize - 4)) {
        source.SeekTo(start);
        return false;
    }
    // Offsets below are within the 124-byte header that follows the magic.
    const std::uint8_t* h = b + 4;
    header.flags = LoadU32(h + 4);
    header.height = LoadU32(h + 8);
    header.width = LoadU32(h + 12);
    header.linearSize = LoadU32(h + 16);
    header.mipCount = LoadU32(h + 24);
    header.formatFlags = LoadU32(h + 76);
    header.fourCC = LoadU32(h + 80);
    header.caps2 = LoadU32(h + 108);
    return true;
}

DDSResult ReadDDSTexture(gfx::Device& device, ByteSource& source, DDSTexture& out) {
    const std::uint64_t start = source.Tell();
    DDSHeader header;
    if (!ReadDDSHeader(header, source)) return DDSResult::kDeclined;
    // Cube maps and other formats are declined rather than failed, with the position restored.
    if ((header.caps2 & kCubeMap) != 0 || !IsTakenFormat(header.fourCC)) {
        source.SeekTo(start);
        return DDSResult::kDeclined;
    }
    auto fail = [&] {
        source.SeekTo(start);
        return DDSResult::kFailed;
    };
    if (header.width == 0 || header.height == 0 || header.width > kMaxSide || header.height > kMaxSide)
        return fail();
    const auto format = static_cast<gfx::D3DFORMAT>(header.fourCC);
    // A mip count of 0 becomes 1, and a count above the full chain for the size is cut down to it.
    std::uint32_t levels = (header.flags & kMipMapCountFlag) != 0 ? header.mipCount : 1;
    levels = std::clamp<std::uint32_t>(levels, 1, gfx::FullMipCount(header.width, header.height));

    // The level sizes follow from the dimensions; the header's linear size is not trusted.
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t w = std::max(1u, header.width >> level), h = std::max(1u, header.height >> level);
        // 64-bit sum of every level's pitch times row count, so large sizes cannot wrap 32 bits.
        total += std::uint64_t{gfx::RowPitch(format, w)} * gfx::RowCount(format, h);
    }
    // Short data fails here, before any texture is created.
    if (total > source.Remaining()) return fail();

    std::shared_ptr<gfx::Texture> texture;
    if (gfx::Failed(device.CreateTexture(header.width, header.height, levels, 0, format, gfx::D3DPOOL_MANAGED,
                                         &texture)) ||
        !texture)
        return fail();
    std::vector<std::uint8_t> row;
    for (std::uint32_t level = 0; level < levels; ++level) {
        const std::uint32_t w = std::max(1u, header.width >> level), h = std::max(1u, header.height >> level);
        const std::uint32_t pitch = gfx::RowPitch(format, w), rows = gfx::RowCount(format, h);
        gfx::D3DLOCKED_RECT locked;
        // On lock failure the local texture is dropped with the early return.
        if (gfx::Failed(texture->LockRect(level, &locked, nullptr, 0))) return fail();
        bool complete = true;
        // Rows are copied one by one because the locked pitch can differ from the packed pitch;
        // the loop stops at the first short read.
        for (std::uint32_t r = 0; r < rows && complete; ++r)
            complete = source.ReadExact(
                static_cast<std::uint8_t*>(locked.pBits) + std::size_t{r} * locked.Pitch, pitch);
        // Unlocks before the completeness check, so a failed level never stays locked.
        texture->UnlockRect(level);
        if (!complete) return fail();
    }
    // out is filled only on success, so it is untouched by kDeclined and kFailed.
    texture->PreLoad();
    out.texture = std::move(texture);
    out.width = header.width;
    out.height = header.height;
    return DDSResult::kTaken;
}

}  // namespace ZQ4
