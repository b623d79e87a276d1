// Effect parameter records: one byte image per entry of an effect resource, read and written by
// offset through little-endian accessors. Each kind has one description (record size, named fields
// with their types and defaults); the default record of a kind is built from it, and the writer
// and the dump find fields by these names.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/byte_source.h"

namespace Kv {

enum class EffectKind : std::uint8_t {
    Particle = 1,
    Shine = 2,
    Ring = 3,
    Spiral = 4,
    Elect = 5,
    Spark = 6,
    Ripple = 7,
    Blur = 8,
    Zanbbd = 9,
    Zanplu = 10,
};

constexpr int kEffectKindCount = 10;
constexpr std::uint16_t kDefaultDrawLayer = 128;

// Field types of a record. Easing is a stored float easing: f32 from, f32 to, curve byte, strength
// byte and two bytes not read (12 bytes). Low4 and High4 are the low and high 4 bits of one byte
// (a byte holding two small values, e.g. a particle's emitter shape and direction type).
enum class FieldType : std::uint8_t { U8, U16, S16, U32, F32, Vec3, Color, Easing, Low4, High4 };

// Bytes a field spans (1 for either half of a byte).
std::size_t FieldWidth(FieldType type);

// Default of a field: integers, floats and colours in a; Vec3 in a, b, c; Easing from a, to b,
// curve c, strength d.
struct FieldDefault {
    double a = 0, b = 0, c = 0, d = 0;
};

struct FieldDesc {
    std::string name;
    std::uint16_t offset = 0;
    FieldType type = FieldType::U8;
    FieldDefault value;
};

struct KindDesc {
    std::uint8_t kind = 0;
    const char* name = "";
    std::uint16_t recordSize = 0;
    // Common fields first (with the kind's default changes), then the kind's own, by offset.
    // Fields may overlap where the record's layout depends on a mode (particle emitter shapes).
    // Bytes no field names are reserved and stay 0.
    std::vector<FieldDesc> fields;

    const FieldDesc* Find(std::string_view fieldName) const;
};

// The description of a kind (1 to 10), or null.
const KindDesc* FindKind(int kind);
const KindDesc* FindKindByName(std::string_view name);

class EffectParams {
public:
    EffectParams() = default;
    explicit EffectParams(std::size_t size) : bytes_(size, 0) {}

    std::size_t Size() const { return bytes_.size(); }
    std::uint8_t* Data() { return bytes_.data(); }
    const std::uint8_t* Data() const { return bytes_.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

    // The kind byte (record offset 2) and the record flags (offset 4).
    int Kind() const { return U8(2); }
    std::uint32_t Flags() const { return U32(4); }

    // Reads outside the record give 0, writes outside it are dropped.
    std::uint8_t U8(std::size_t off) const { return In(off, 1) ? bytes_[off] : 0; }
    std::uint16_t U16(std::size_t off) const { return In(off, 2) ? ZQ4::LoadU16(&bytes_[off]) : 0; }
    std::int16_t S16(std::size_t off) const { return static_cast<std::int16_t>(U16(off)); }
    std::uint32_t U32(std::size_t off) const { return In(off, 4) ? ZQ4::LoadU32(&bytes_[off]) : 0; }
    float F32(std::size_t off) const {
        const std::uint32_t bits = U32(off);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    void SetU8(std::size_t off, std::uint8_t v) { SetLe(off, v, 1); }
    void SetU16(std::size_t off, std::uint16_t v) { SetLe(off, v, 2); }
    void SetS16(std::size_t off, std::int16_t v) { SetLe(off, static_cast<std::uint16_t>(v), 2); }
    void SetU32(std::size_t off, std::uint32_t v) { SetLe(off, v, 4); }
    void SetF32(std::size_t off, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        SetU32(off, bits);
    }

private:
    bool In(std::size_t off, std::size_t width) const { return off <= bytes_.size() && width <= bytes_.size() - off; }
    void SetLe(std::size_t off, std::uint64_t v, std::size_t width) {
        if (!In(off, width)) return;
        for (std::size_t i = 0; i < width; ++i) bytes_[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::vector<std::uint8_t> bytes_;
};

// Writes a field's default into a record.
void WriteFieldDefault(EffectParams& params, const FieldDesc& field);

// A new record of the kind (1 to 10) with the kind's defaults; an empty record for any other kind.
// drawLayer is the effect manager's default draw layer (128 while there is none).
EffectParams CreateEffectParams(int kind, std::uint16_t drawLayer = kDefaultDrawLayer);

// Applies the load rules to a record: clamps what is clamped, and returns the refused rule's text
// (empty when the record may be used).
std::string CheckEffectParams(EffectParams& params);

// Texture id of an effect texture name (CP932 bytes): "" 0, "FB" 1, "RS" 2, otherwise FNV-1 over
// the name with each byte in ASCII upper case.
std::uint32_t TextureIdFromName(std::string_view name);

}  // namespace Kv
