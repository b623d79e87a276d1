// The userdata header block of a replay file.
#include "engine/input_sound/input_recorder_header.h"

#include "framework/byte_source.h"
#include "framework/zlib_buffer.h"

namespace Varnok {

namespace {

// Largest record list a header may declare.
constexpr std::uint32_t kMaxUserdataBytes = 64u << 20;

}  // namespace

bool InflateUserdataHeader(const std::uint8_t* header, std::size_t size, std::vector<std::uint8_t>& records) {
    if (header == nullptr || size < 8) return false;
    const std::uint32_t packed = ZQ4::LoadU32(header);
    const std::uint32_t raw = ZQ4::LoadU32(header + 4);
    // Deflate packs at most about 1032 bytes into one; a larger claim is a lie.
    if (packed > size - 8 || raw == 0 || raw > kMaxUserdataBytes || raw / 1032 > packed) return false;
    records.resize(raw);
    return ZQ4::ZlibUncompress(header + 8, packed, records.data(), raw) == raw;
}

}  // namespace Varnok
