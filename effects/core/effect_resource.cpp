/*
 * Parses one effect resource image into a header, one parameter record per entry and a list of
 * texture names, and reads values out of the header. Load first resets everything to the default
 * header, copies up to 32 header bytes, and walks the entries by the 16-bit size at the start of
 * each. Each record is built from its kind's defaults, overlaid with the entry's bytes and checked
 * by CheckEffectParams. The name list follows as a count byte and that many NUL-ended names. Every
 * failure goes through Fail, which resets the state again, so a failed load keeps no partial
 * records or names.
 */
#include "effects/core/effect_resource.h"

#include <algorithm>
#include <cstring>

namespace Kv {

namespace {

std::uint32_t HeaderU32(const EffectHeader& h, std::size_t off) {
    return ZQ4::LoadU32(&h[off]);
}

float HeaderF32(const EffectHeader& h, std::size_t off) {
    const std::uint32_t bits = HeaderU32(h, off);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

std::uint32_t EffectHeaderCameraMask(const EffectHeader& h) { return HeaderU32(h, 8); }
float EffectHeaderSizeScale(const EffectHeader& h) { return HeaderF32(h, 16); }
float EffectHeaderColour(const EffectHeader& h, int channel) {
    // Channel 1 reads offset 24, and a channel outside 0 to 2 gives 1.0 without reading the
    // header.
    return channel >= 0 && channel < 3 ? HeaderF32(h, 20 + 4 * static_cast<std::size_t>(channel)) : 1.0f;
}

std::array<std::uint8_t, kEffectHeaderSize> DefaultEffectHeader() {
    std::array<std::uint8_t, kEffectHeaderSize> h{};
    h[0] = kEffectHeaderSize;
    const float one = 1.0f;
    // Offsets 16, 20, 24 and 28 all get 1.0, so the size scale and the three colour multipliers
    // default to 1. The camera mask, entry count and hue shift stay 0.
    for (std::size_t off = 16; off < kEffectHeaderSize; off += 4) std::memcpy(&h[off], &one, 4);
    return h;
}

std::uint32_t cEftResChain::CameraMask() const { return EffectHeaderCameraMask(header_); }
float cEftResChain::SizeScale() const { return EffectHeaderSizeScale(header_); }
float cEftResChain::ColourMultiplier(int channel) const { return EffectHeaderColour(header_, channel); }

bool cEftResChain::Fail(std::string why) {
    header_ = DefaultEffectHeader();
    params_.clear();
    names_.clear();
    error_ = std::move(why);
    return false;
}

bool cEftResChain::Load(std::span<const std::uint8_t> data) {
    header_ = DefaultEffectHeader();
    params_.clear();
    names_.clear();
    error_.clear();
    if (data.empty()) return Fail("empty file");

    // The header keeps 32 bytes whatever its size byte says; the entries begin at that size.
    const std::size_t n = data[0];
    // A size byte below 32 copies only that many bytes, so the rest keep their defaults. With n =
    // 2, only the size and count bytes come from the file. A size byte above 32 skips the extra
    // bytes.
    if (n > data.size()) return Fail("file ends inside the header");
    std::memcpy(header_.data(), data.data(), std::min(n, kEffectHeaderSize));
    std::size_t pos = n;

    // When n < 2, the count is the default 0.
    const int count = header_[1];
    params_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string where = "entry " + std::to_string(i);
        // Here pos never exceeds data.size(), so the subtraction cannot wrap.
        if (data.size() - pos < 8) return Fail(where + ": file ends inside the entry");
        const std::size_t s = ZQ4::LoadU16(&data[pos]);
        const int kind = data[pos + 2];
        if (s < 8) return Fail(where + ": entry size below 8");
        if (s > data.size() - pos) return Fail(where + ": file ends inside the entry");
        if (!FindKind(kind)) return Fail(where + ": kind " + std::to_string(kind) + " outside 1 to 10");
        // A RING entry of 8 bytes fills only the first 8 bytes of its record, and the tail keeps
        // the kind's defaults.
        EffectParams params = CreateEffectParams(kind);
        // An entry longer than its record keeps only the record's bytes.
        std::memcpy(params.Data(), data.data() + pos, std::min(s, params.Size()));
        // This may clamp fields of params in place before it is stored.
        std::string rule = CheckEffectParams(params);
        if (!rule.empty()) return Fail(where + ": " + rule);
        params_.push_back(std::move(params));
        pos += s;
    }

    if (pos >= data.size()) return Fail("file ends before the name count");
    const int names = data[pos++];
    for (int i = 0; i < names; ++i) {
        const auto* begin = data.data() + pos;
        // The search is limited to the bytes left, so a last name without a NUL fails. Any bytes
        // after the last name are ignored.
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(begin, 0, data.size() - pos));
        if (!end) return Fail("name " + std::to_string(i) + ": file ends inside the name list");
        names_.emplace_back(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
        pos += static_cast<std::size_t>(end - begin) + 1;
    }
    return true;
}

}  // namespace Kv
