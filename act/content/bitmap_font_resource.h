// Act::BitmapFontResource: an image whose named rectangles are the pictures of characters; a string
// layout draws a character found here from the image instead of rendering it. It answers as an
// image too, so everything that takes an image takes a bitmap font.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "act/content/image_resource.h"

namespace Act {

// One glyph as it is stored: a rectangle of the image in texture pixels and the character's CP932
// bytes, NUL-terminated.
struct BitmapFontGlyph {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    char name[12] = {};
};
static_assert(sizeof(BitmapFontGlyph) == 28, "a glyph entry is stored as 28 bytes");

class BitmapFontResource : public ImageResource {
public:
    static constexpr std::uint32_t kEntryBytes = 28;

    static void RegisterProperties(TMemBinder<BitmapFontResource>& table);

    // The image's block, this class's block, the glyph count, the entry size and the entries.
    bool Serialize(IFileIO* writer) override;
    // Entries longer than 28 bytes are read as their first 28; shorter ones keep zeros after what
    // they hold; a count the remaining bytes cannot hold fails.
    bool Deserialize(IFileIO* reader, int version) override;
    bool QueryType(const std::type_info& type, void** out) override;
    IPropertyBinder* GetBinder() override;
    std::shared_ptr<Resource> Clone() override;

    // The first glyph whose name is exactly these bytes; null when none is.
    const BitmapFontGlyph* FindGlyph(std::string_view character) const;

    long default_font_width = 0;  // stored and copied; nothing reads them
    long default_font_height = 0;
    std::vector<BitmapFontGlyph> glyphs;
};

}  // namespace Act
