// Act data for fixtures.
#include "tools/writers/act_writer.h"

#include <algorithm>
#include <bit>

#include "tools/writers/le_bytes.h"

namespace qvtools {

namespace {

// Stores the word as the four bytes PutU32 writes; the int, float, ulong and long makers all go
// through here and differ only in type code.
ActValue Make(std::string name, std::uint32_t code, std::uint32_t word) {
    ActValue v{std::move(name), code, {}};
    PutU32(v.value, word);
    return v;
}

}  // namespace

ActValue ActInt(std::string name, std::int32_t v) {
    return Make(std::move(name), 0, static_cast<std::uint32_t>(v));
}
ActValue ActFloat(std::string name, float v) {
    return Make(std::move(name), 1, std::bit_cast<std::uint32_t>(v));
}
ActValue ActBool(std::string name, bool v) {
    // A bool is one byte, 1 or 0, not a four-byte word like the other codes.
    return {std::move(name), 2, Bytes{static_cast<std::uint8_t>(v ? 1 : 0)}};
}
ActValue ActString(std::string name, std::string_view v) {
    ActValue a{std::move(name), 3, {}};
    // The length counts the bytes of v alone: no terminating zero is added, unlike ScriptText.
    PutU32(a.value, static_cast<std::uint32_t>(v.size()));
    PutText(a.value, v);
    return a;
}
ActValue ActULong(std::string name, std::uint32_t v) {
    return Make(std::move(name), 4, v);
}
ActValue ActLong(std::string name, std::int32_t v) {
    return Make(std::move(name), 5, static_cast<std::uint32_t>(v));
}
ActValue ActRaw(std::string name, std::uint32_t typeCode, Bytes value) {
    return {std::move(name), typeCode, std::move(value)};
}

std::vector<ActValue> SortedByName(std::vector<ActValue> values) {
    // Stable, so properties with the same name keep their given order; names compare by
    // std::string's ordering.
    std::stable_sort(values.begin(), values.end(),
                     [](const ActValue& a, const ActValue& b) { return a.name < b.name; });
    return values;
}

void PutValues(Bytes& out, const std::vector<ActValue>& values) {
    for (const ActValue& v : values) PutBytes(out, v.value);
}

void PutFlaglessBlock(Bytes& out, const std::vector<ActValue>& values) {
    PutU32(out, static_cast<std::uint32_t>(values.size()));
    for (const ActValue& v : values) {
        PutU32(out, static_cast<std::uint32_t>(v.name.size()));
        PutText(out, v.name);
        PutU32(out, v.typeCode);
    }
    PutValues(out, values);
}

void PutPropertyBlock(Bytes& out, const std::vector<ActValue>& values, bool withSchema) {
    PutU8(out, withSchema ? 1 : 0);
    if (withSchema) {
        PutFlaglessBlock(out, values);
    } else {
        PutValues(out, values);
    }
}

std::uint32_t ActClassHash(std::string_view className) {
    std::uint32_t seed = 0;
    for (char ch : className) {
        // Each char is sign-extended first, so a byte 0x80 adds 0xFFFFFF80, not 0x80. Example: "A"
        // from seed 0 gives 0x41 + 0x9E3779B9 = 0x9E3779FA; an empty name hashes to 0.
        const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ch)));
        seed ^= c + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

void PutClassHash(Bytes& out, std::string_view className) {
    PutU32(out, ActClassHash(className));
}

Bytes ScriptText(std::string_view text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

void PutScriptObject(Bytes& out, const ActScriptSpec& script) {
    // Already in name order ("compiled" before "filePath"), and written with the schema flag.
    PutPropertyBlock(out, {ActBool("compiled", script.compiled), ActString("filePath", script.filePath)});
    // The length counts every data byte, including the terminating zero ScriptText appends.
    PutU32(out, static_cast<std::uint32_t>(script.data.size()));
    PutBytes(out, script.data);
}

void PutActHeader(Bytes& out, std::uint32_t skipped, std::uint8_t fill, std::uint32_t version) {
    PutText(out, "ACT1");
    PutU32(out, version);
    PutU32(out, skipped);
    // The skipped bytes follow their count directly, before the document object.
    out.insert(out.end(), skipped, fill);
}

}  // namespace qvtools
