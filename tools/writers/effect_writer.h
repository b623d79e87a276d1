// Writer of effect resource files for tests, fixtures and zqtool. A file is a header, entries made
// from default parameter records with fields set by name, and the texture name list filled from
// the names used. Fixtures of odd files set the header size byte, an entry's size or raw kind byte,
// the counts, or cut the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/core/effect_params.h"
#include "effects/core/effect_resource.h"

namespace qvtools {

struct EffectEntry {
    Kv::EffectParams record;
    std::optional<std::uint16_t> size;    // entry size s; the record's size when unset (at least 8 bytes are written)
    std::optional<std::uint8_t> rawKind;  // kind byte written instead of the record's
};

struct EffectFile {
    std::array<std::uint8_t, Kv::kEffectHeaderSize> header = Kv::DefaultEffectHeader();
    std::optional<std::uint8_t> headerSize;  // 32 when unset; above 32 pads with zeros
    std::optional<std::uint8_t> entryCount;  // the number of entries when unset
    std::optional<std::uint8_t> nameCount;   // the number of names when unset
    std::vector<EffectEntry> entries;
    std::vector<std::string> names;
    std::size_t cutTo = SIZE_MAX;  // keep only this many bytes

    // Appends an entry with the kind's default record; null for an unknown kind name.
    EffectEntry* Add(std::string_view kindName);
    void SetHueShift(std::uint8_t hue) { header[2] = hue; }
    void SetCameraMask(std::uint32_t mask);
    void SetHeaderFloat(std::size_t offset, float v);  // 16 size scale, 20/24/28 colour multipliers
};

// Sets a field of a record by name (see FieldDefault for the value's parts); returns an error text
// naming the field when the kind has no such field.
std::string SetEffectField(Kv::EffectParams& record, std::string_view field, Kv::FieldDefault value);
// Sets layer k's texture id from a name ("FB", "RS" or a hashed name) and adds the name to the list.
std::string SetEffectTexture(EffectFile& file, Kv::EffectParams& record, int layer, std::string_view name);

std::vector<std::uint8_t> WriteEffectFile(const EffectFile& file);

// An effect texture file: the image (PNG, JPEG, BMP or DDS) behind a 32-byte header of zeros whose
// u32 at 16 is the length of the header block after the first 16 bytes (16).
constexpr std::size_t kEffectTextureHeaderSize = 32;
std::vector<std::uint8_t> WriteEffectTexture(const std::vector<std::uint8_t>& image);
// The image kind of image bytes by their signature: "PNG", "JPEG", "BMP", "DDS", or "" for none.
std::string ImageKind(const std::uint8_t* data, std::size_t size);

}  // namespace qvtools

namespace picojson {
class value;
}

namespace qvtools {

// Builds a file from its JSON description (see zqtool effect); returns an error text naming the
// JSON path of what is wrong, empty on success.
std::string EffectFileFromJson(const picojson::value& doc, EffectFile& out);
// Loads the bytes as the game does and prints them in the JSON form with every field; a refused
// file prints {"error": the rule}. ok tells which.
std::string DumpEffectJson(const std::vector<std::uint8_t>& bytes, bool& ok);

}  // namespace qvtools
