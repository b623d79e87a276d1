/*
 * Stores a bitmap font as an image plus a list of fixed 28-byte glyph entries. Serialize writes
 * the image part, then this class's property block, then the glyph count, the entry size and the
 * entries. Deserialize reads the same parts in the same order and accepts any entry size the file
 * states. FindGlyph searches the loaded list by name, in order.
 */
#include "act/content/bitmap_font_resource.h"

#include <cstring>

#include "act/core/exact_io.h"

namespace Act {

void BitmapFontResource::RegisterProperties(TMemBinder<BitmapFontResource>& table) {
    table.AddProperty<std::int32_t>("resourceID", &BitmapFontResource::resourceID);
    table.AddProperty<std::string>("stName", &BitmapFontResource::stName);
    table.AddProperty<std::string>("stTextureName", &BitmapFontResource::stTextureName);
    table.AddProperty<std::int32_t>("image_width", &BitmapFontResource::image_width);
    table.AddProperty<std::int32_t>("image_height", &BitmapFontResource::image_height);
    table.AddProperty<float>("src_x", &BitmapFontResource::src_x);
    table.AddProperty<float>("src_y", &BitmapFontResource::src_y);
    table.AddProperty<float>("src_width", &BitmapFontResource::src_width);
    table.AddProperty<float>("src_height", &BitmapFontResource::src_height);
    table.AddProperty<long>("default_font_width", &BitmapFontResource::default_font_width);
    table.AddProperty<long>("default_font_height", &BitmapFontResource::default_font_height);
}

bool BitmapFontResource::Serialize(IFileIO* writer) {
    auto* binder = Binder<BitmapFontResource>::Current();
    if (writer == nullptr || binder == nullptr || !ImageResource::Serialize(writer)) return false;
    if (!binder->Table().WriteBlock(this, writer)) return false;
    // The entry size is written so that a reader can skip or zero-fill entries whose size differs
    // from 28.
    if (!WriteU32(writer, static_cast<std::uint32_t>(glyphs.size())) || !WriteU32(writer, kEntryBytes))
        return false;
    for (const BitmapFontGlyph& g : glyphs) {
        std::uint8_t entry[kEntryBytes];
        const std::int32_t fields[4] = {g.x, g.y, g.width, g.height};
        for (int i = 0; i < 4; ++i) {
            // Each field is written little-endian whatever the host: width 0x12 becomes 12 00 00
            // 00, and -1 becomes FF FF FF FF.
            const auto v = static_cast<std::uint32_t>(fields[i]);
            for (int b = 0; b < 4; ++b) entry[i * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
        // All 12 name bytes are copied, including any bytes after the terminating NUL.
        std::memcpy(entry + 16, g.name, sizeof g.name);
        if (!WriteExact(writer, entry, kEntryBytes)) return false;
    }
    return true;
}

bool BitmapFontResource::Deserialize(IFileIO* reader, int version) {
    auto* binder = Binder<BitmapFontResource>::Current();
    if (reader == nullptr || binder == nullptr || !ImageResource::Deserialize(reader, version)) return false;
    if (!binder->Table().ReadBlock(this, reader)) return false;
    std::uint32_t count = 0;
    std::uint32_t entryBytes = 0;
    if (!ReadU32(reader, count) || !ReadU32(reader, entryBytes)) return false;
    // From here on, a failure leaves glyphs empty or holding only the entries read before it.
    glyphs.clear();
    // MayHold checks that the reader has room for count entries before anything is reserved. An
    // entry size of 0 is checked as 1, so a huge count still has to fit.
    if (!MayHold(reader, count, entryBytes > 0 ? entryBytes : 1)) return false;
    glyphs.reserve(count);
    std::uint8_t entry[kEntryBytes];
    for (std::uint32_t n = 0; n < count; ++n) {
        std::memset(entry, 0, sizeof entry);
        // Example: a file entry size of 32 reads 28 bytes and skips 4; a size of 20 reads 20 and
        // skips none, leaving the rest of the name zero.
        const std::uint32_t kept = entryBytes < kEntryBytes ? entryBytes : kEntryBytes;
        if (!ReadExact(reader, entry, kept) || !Skip(reader, entryBytes - kept)) return false;
        BitmapFontGlyph g;
        std::int32_t* fields[4] = {&g.x, &g.y, &g.width, &g.height};
        for (int i = 0; i < 4; ++i) {
            std::uint32_t v = 0;
            for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(entry[i * 4 + b]) << (8 * b);
            *fields[i] = static_cast<std::int32_t>(v);
        }
        std::memcpy(g.name, entry + 16, sizeof g.name);
        glyphs.push_back(g);
    }
    return true;
}

// Also an image: documents load and release its texture, and blits, sprite, physics and mesh
// layouts take it as their image.
bool BitmapFontResource::QueryType(const std::type_info& type, void** out) {
    return AnswerQueryType(this, type, out) || ImageResource::QueryType(type, out);
}

IPropertyBinder* BitmapFontResource::GetBinder() {
    return Binder<BitmapFontResource>::Current();
}

std::shared_ptr<Resource> BitmapFontResource::Clone() {
    // Copies the image fields, both default sizes and the glyph list; BitmapFontGlyph is a plain
    // struct, so the vector copy duplicates every entry.
    auto* clone = new BitmapFontResource();
    clone->CopyImageFields(*this);
    clone->default_font_width = default_font_width;
    clone->default_font_height = default_font_height;
    clone->glyphs = glyphs;
    return clone->SelfReference();
}

const BitmapFontGlyph* BitmapFontResource::FindGlyph(std::string_view character) const {
    for (const BitmapFontGlyph& g : glyphs) {
        // strnlen stops at 12, so a name that fills all 12 bytes with no NUL compares as 12 bytes.
        const std::size_t length = strnlen(g.name, sizeof g.name);
        // Comparison is exact: "A" does not match a glyph named "AB", and an empty character
        // matches the first glyph whose name is empty.
        if (std::string_view(g.name, length) == character) return &g;
    }
    return nullptr;
}

}  // namespace Act
