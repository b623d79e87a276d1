// Nodes with replicated tables installed, and a small writer and reader of table deltas laid out
// field by field (u16 unpacked length, zlib stream of: u32 version, entries, end byte 5), so tests
// check the bytes the source writes against an independent rendering of the format.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/zlib_buffer.h"
#include "net/session/network_table.h"
#include "net/session/tests/node_fixture.h"

namespace NetTest {

struct DeltaRow {
    std::string name;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> value;  // 4 bytes for types 0-2, the string's bytes for type 3
    bool operator==(const DeltaRow&) const = default;
};

inline std::vector<std::uint8_t> Word(std::uint32_t w) {
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
            static_cast<std::uint8_t>(w >> 24)};
}
inline DeltaRow IntRow(std::string name, std::int32_t i) {
    return {std::move(name), 0, Word(static_cast<std::uint32_t>(i))};
}
inline DeltaRow FloatRow(std::string name, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {std::move(name), 1, Word(bits)};
}
inline DeltaRow BoolRow(std::string name, bool b) {
    return {std::move(name), 2, Word(b ? 1 : 0)};
}
inline DeltaRow StringRow(std::string name, const std::string& s) {
    return {std::move(name), 3, std::vector<std::uint8_t>(s.begin(), s.end())};
}

// The unpacked data of a delta.
inline std::vector<std::uint8_t> UnpackedDelta(std::uint32_t version, const std::vector<DeltaRow>& rows,
                                               bool endByte = true) {
    std::vector<std::uint8_t> out = Word(version);
    for (const DeltaRow& r : rows) {
        out.push_back(static_cast<std::uint8_t>(r.name.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(r.type);
        if (r.type == 3) out.push_back(static_cast<std::uint8_t>(r.value.size()));
        out.insert(out.end(), r.value.begin(), r.value.end());
    }
    if (endByte) out.push_back(5);
    return out;
}

// The delta as it travels: the declared length (the real one unless given) and the zlib stream.
inline std::vector<std::uint8_t> PackedDelta(const std::vector<std::uint8_t>& unpacked,
                                             std::optional<std::uint16_t> declared = std::nullopt) {
    std::vector<std::uint8_t> out(2 + ZQ4::ZlibCompressBound(unpacked.size()));
    const std::uint16_t length = declared.value_or(static_cast<std::uint16_t>(unpacked.size()));
    out[0] = static_cast<std::uint8_t>(length);
    out[1] = static_cast<std::uint8_t>(length >> 8);
    out.resize(2 + ZQ4::ZlibCompress(unpacked.data(), unpacked.size(), out.data() + 2, out.size() - 2));
    return out;
}

// The unpacked data of a delta (the bytes behind a TableDelta's header); empty when it does not inflate.
inline std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> delta) {
    if (delta.size() < 2) return {};
    std::vector<std::uint8_t> out(delta[0] | delta[1] << 8);
    if (ZQ4::ZlibUncompress(delta.data() + 2, delta.size() - 2, out.data(), out.size()) != out.size()) return {};
    return out;
}

// The rows of well-formed unpacked data, in order.
inline std::vector<DeltaRow> Rows(const std::vector<std::uint8_t>& unpacked) {
    std::vector<DeltaRow> rows;
    std::size_t at = 4;
    while (at + 1 < unpacked.size()) {
        DeltaRow r;
        const std::size_t n = unpacked.at(at++);
        r.name.assign(reinterpret_cast<const char*>(&unpacked.at(at)), n);
        at += n;
        r.type = unpacked.at(at++);
        const std::size_t size = r.type == 3 ? unpacked.at(at++) : 4;
        r.value.assign(unpacked.begin() + static_cast<std::ptrdiff_t>(at),
                       unpacked.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        rows.push_back(std::move(r));
    }
    return rows;
}

// Rows as text: "a=i1", "f=f1.5", "b=btrue", "s='x'", other types "u=?9".
inline std::string RowText(const DeltaRow& r) {
    std::uint32_t w = 0;
    if (r.value.size() == 4) std::memcpy(&w, r.value.data(), 4);
    float f;
    std::memcpy(&f, &w, 4);
    if (r.type > 3) return r.name + "=?" + std::to_string(r.type);
    switch (r.type) {
        case 0: return r.name + "=i" + std::to_string(static_cast<std::int32_t>(w));
        case 1: {
            char text[32];
            std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
            return r.name + "=f" + text;
        }
        case 2: return r.name + (w != 0 ? "=btrue" : "=bfalse");
        default: return r.name + "='" + std::string(r.value.begin(), r.value.end()) + "'";
    }
}

class TableFixture : public NodeFixture {
protected:
    explicit TableFixture(bool realTransports = false) : NodeFixture(realTransports) {}
    void SetUp() override {
        Varnok::InstallNetworkTables();
        NodeFixture::SetUp();
        Run("function str(x) { return x == null ? \"null\" : x.tostring(); }");
    }
    void TearDown() override {
        NodeFixture::TearDown();
        Varnok::SetClassRegistration(Varnok::ClassStep::NetworkTableSrc, {});
        Varnok::SetClassRegistration(Varnok::ClassStep::NetworkTableDst, {});
        Varnok::SetNetworkTables(nullptr);
    }

    // The TableDeltas a fake sent since the last call, as "link@version row row ...", and clears them.
    Strings TakeDeltas(FakeTransport& fake) {
        Strings out;
        for (const auto& s : fake.SendsOfKind(Varnok::MessageKind::TableDelta)) {
            const auto m = Varnok::ReadTableDelta(s.bytes);
            std::string text = std::to_string(s.link) + "@" + std::to_string(m->version);
            for (const DeltaRow& r : Rows(Inflate(m->delta))) text += " " + RowText(r);
            out.push_back(text);
        }
        fake.ClearSends();
        return out;
    }
    void Ack(FakeTransport& fake, int link, std::uint32_t version) {
        std::vector<std::uint8_t> ack;
        Varnok::Write(Varnok::TableAck{version}, ack);
        fake.Deliver(link, ack);
    }
    std::size_t Slots() { return system_->GetUpdateSignal().num_slots(); }
};

}  // namespace NetTest
