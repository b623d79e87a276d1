/*
 * Builds effect resource files from an EffectFile and turns them into bytes. Add appends entries
 * holding a kind's default record. SetEffectField and SetEffectTexture edit a record, and
 * SetEffectTexture also collects texture names into the file's list. WriteEffectFile writes the
 * header, then each entry with its size and kind stamped into its first bytes, then the count and
 * zero-terminated names, and cuts the result to cutTo. Each optional override replaces a value
 * that would otherwise be derived from the contents. WriteEffectTexture and ImageKind handle
 * texture files on their own.
 */
#include "tools/writers/effect_writer.h"

#include <algorithm>
#include <cstring>

#include "tools/writers/le_bytes.h"

namespace qvtools {

EffectEntry* EffectFile::Add(std::string_view kindName) {
    const Kv::KindDesc* kind = Kv::FindKindByName(kindName);
    if (!kind) return nullptr;
    // The returned pointer is into the vector, so a later Add that reallocates invalidates it.
    entries.push_back({Kv::CreateEffectParams(kind->kind), {}, {}});
    return &entries.back();
}

void EffectFile::SetCameraMask(std::uint32_t mask) {
    // Little-endian into header bytes 8 to 11, so a mask of 0x0102 gives 02 01 00 00.
    for (int i = 0; i < 4; ++i) header[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mask >> (8 * i));
}

void EffectFile::SetHeaderFloat(std::size_t offset, float v) {
    // A write that would run past the header is dropped.
    if (offset + 4 <= header.size()) std::memcpy(&header[offset], &v, 4);
}

std::string SetEffectField(Kv::EffectParams& record, std::string_view field, Kv::FieldDefault value) {
    const Kv::KindDesc* kind = Kv::FindKind(record.Kind());
    const Kv::FieldDesc* desc = kind ? kind->Find(field) : nullptr;
    if (!desc) return "unknown field \"" + std::string(field) + "\"";
    // The kind's descriptor is const, so a copy carries the new value to WriteFieldDefault.
    Kv::FieldDesc set = *desc;
    set.value = value;
    Kv::WriteFieldDefault(record, set);
    return {};
}

std::string SetEffectTexture(EffectFile& file, Kv::EffectParams& record, int layer, std::string_view name) {
    if (layer < 1 || layer > 3) return "no texture layer " + std::to_string(layer);
    // Layer k's id sits at 8 + 52 * (k - 1): byte 8, 60 or 112.
    record.SetU32(8 + 52 * static_cast<std::size_t>(layer - 1), Kv::TextureIdFromName(name));
    // Empty names, FB, RS and names already listed are skipped, so the list keeps first-use order.
    if (!name.empty() && name != "FB" && name != "RS" &&
        std::find(file.names.begin(), file.names.end(), name) == file.names.end())
        file.names.emplace_back(name);
    return {};
}

std::vector<std::uint8_t> WriteEffectFile(const EffectFile& file) {
    std::vector<std::uint8_t> out;
    auto header = file.header;
    const std::size_t n = file.headerSize.value_or(Kv::kEffectHeaderSize);
    // A size byte below the header's length truncates the header, and one above pads it with
    // zeros; a size byte of 40 on a 32-byte header writes 32 bytes and then 8 zeros.
    header[0] = static_cast<std::uint8_t>(n);
    // A default count of 256 or more entries wraps in the byte.
    header[1] = file.entryCount.value_or(static_cast<std::uint8_t>(file.entries.size()));
    out.insert(out.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(std::min(n, header.size())));
    out.resize(out.size() + (n > header.size() ? n - header.size() : 0), 0);

    for (const EffectEntry& e : file.entries) {
        const auto& bytes = e.record.Bytes();
        const std::size_t s = e.size.value_or(static_cast<std::uint16_t>(bytes.size()));
        // With a size of 4 on a 40-byte record, 4 bytes are copied, padded to 8, and the head
        // reads 04 00.
        std::vector<std::uint8_t> entry(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(s, bytes.size())));
        // An entry below 8 bytes still gets its 8-byte head, so a reader sees the size it refuses.
        entry.resize(std::max<std::size_t>(s, 8), 0);
        entry[0] = static_cast<std::uint8_t>(s);
        entry[1] = static_cast<std::uint8_t>(s >> 8);
        entry[2] = e.rawKind.value_or(static_cast<std::uint8_t>(e.record.Kind()));
        PutBytes(out, entry);
    }

    // Each name is followed by a zero byte.
    PutU8(out, file.nameCount.value_or(static_cast<std::uint8_t>(file.names.size())));
    for (const std::string& name : file.names) {
        PutText(out, name);
        PutU8(out, 0);
    }
    // The default cutTo of SIZE_MAX keeps every byte.
    if (out.size() > file.cutTo) out.resize(file.cutTo);
    return out;
}

std::vector<std::uint8_t> WriteEffectTexture(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> out(16, 0);
    // PutU32 appends, so the 16 lands at bytes 16 to 19, after the zeros.
    PutU32(out, 16);
    out.resize(kEffectTextureHeaderSize, 0);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

std::string ImageKind(const std::uint8_t* data, std::size_t size) {
    auto starts = [&](std::string_view sig) {
        // Bytes are compared as unsigned so that signature bytes above 0x7F match, and data
        // shorter than a signature never matches.
        return size >= sig.size() && std::equal(sig.begin(), sig.end(), data,
                                                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "PNG";
    if (starts("\xff\xd8\xff")) return "JPEG";
    if (starts("BM")) return "BMP";
    if (starts("DDS ")) return "DDS";
    return "";
}

}  // namespace qvtools
