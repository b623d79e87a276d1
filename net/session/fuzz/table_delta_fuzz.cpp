// Fuzz target: NetworkTableDst::ApplyDelta on a mirror that already holds entries. The first byte
// chooses the form: even, the rest is a delta as it travels; odd, the rest is unpacked data that
// the target compresses (so the reader behind the inflate is reached), with its declared length
// taken from the next two bytes when the choice byte is 3 mod 4. Whatever the result, every entry
// of the mirror has a value its type can hold, and a delta that is not applied changes nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "framework/zlib_buffer.h"
#include "net/session/network_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::vector<std::uint8_t> delta;
    if (choice % 2 == 0) {
        delta.assign(data + 1, data + size);
    } else {
        std::size_t at = 1;
        std::size_t declared = size - 1;
        if (choice % 4 == 3 && size >= 3) {
            declared = data[1] | data[2] << 8;
            at = 3;
        }
        const std::size_t unpacked = size - at;
        delta.resize(2 + ZQ4::ZlibCompressBound(unpacked));
        delta[0] = static_cast<std::uint8_t>(declared);
        delta[1] = static_cast<std::uint8_t>(declared >> 8);
        delta.resize(2 + ZQ4::ZlibCompress(data + at, unpacked, delta.data() + 2, delta.size() - 2));
    }

    Varnok::NetworkTableDst mirror;
    // Version 2, "a" = integer 7, the end byte.
    static const std::vector<std::uint8_t> packed = [] {
        const std::vector<std::uint8_t> seed = {2, 0, 0, 0, 1, 'a', 0, 7, 0, 0, 0, 5};
        std::vector<std::uint8_t> out(2 + ZQ4::ZlibCompressBound(seed.size()));
        out[0] = static_cast<std::uint8_t>(seed.size());
        out[1] = 0;
        out.resize(2 + ZQ4::ZlibCompress(seed.data(), seed.size(), out.data() + 2, out.size() - 2));
        return out;
    }();
    if (mirror.ApplyDelta(packed.data(), packed.size()) != Varnok::NetworkTableDst::Result::Applied) std::abort();

    const auto before = mirror.Entries();
    const auto result = mirror.ApplyDelta(delta.data(), delta.size());
    const auto after = mirror.Entries();
    if (result != Varnok::NetworkTableDst::Result::Applied && after != before) std::abort();
    for (const auto& [name, e] : after) {
        if (name.size() > Varnok::kTableMaxBytes) std::abort();
        if (e.type <= 2 && e.bytes.size() != 4) std::abort();
        if (e.type == 3 && e.bytes.size() > Varnok::kTableMaxBytes) std::abort();
        if (e.type > 3 && !e.bytes.empty()) std::abort();
    }
    return 0;
}
