// Bitmap font resources: the stored glyph table with its entry sizes, lookup by CP932 bytes, clones.
#include <gtest/gtest.h>

#include <cstring>

#include "act/content/bitmap_font_resource.h"
#include "act/content/render_target.h"
#include "act/content/tests/content_fixture.h"
#include "act/core/exact_io.h"
#include "act/core/memory_file_io.h"
#include "platform/text/text.h"

namespace {

using acttest::ContentTest;

// Builds a glyph at column x with a fixed rectangle (y 2, width 16, height 18). It copies at most
// sizeof name - 1 bytes of the name, so a name never fills the last byte of the field.
Act::BitmapFontGlyph Glyph(std::int32_t x, const std::string& name) {
    Act::BitmapFontGlyph g;
    g.x = x;
    g.y = 2;
    g.width = 16;
    g.height = 18;
    std::strncpy(g.name, name.c_str(), sizeof g.name - 1);
    return g;
}

// Converts a UTF-8 literal to its CP932 bytes. The call to value() means each literal used here
// must be convertible.
std::string Cp932(const char* utf8) {
    return platform::text::Utf8ToCp932(utf8).value();
}

// The stored form with the glyph table rewritten at `entryBytes` per entry: shorter entries hold
// the rectangle and zeros (an older writer's form), longer ones 0xEE after their 28 bytes.
std::vector<std::uint8_t> WithEntrySize(const std::vector<std::uint8_t>& stored, std::size_t glyphs,
                                        std::uint32_t entryBytes) {
    // The glyph table is the last glyphs * 28 bytes of the stored form, so this is the offset
    // where it starts. For example, 2 glyphs put it 56 bytes before the end.
    const std::size_t table = stored.size() - glyphs * 28;
    // Copies everything before the table except its last 4 bytes, which hold the entry size that
    // is written anew below.
    std::vector<std::uint8_t> out(stored.begin(), stored.begin() + static_cast<long>(table - 4));
    // Writes the new entry size lowest byte first, four bytes.
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(entryBytes >> (8 * b)));
    for (std::size_t i = 0; i < glyphs; ++i) {
        const std::uint8_t* e = stored.data() + table + i * 28;
        for (std::uint32_t k = 0; k < entryBytes; ++k) {
            // The first 16 bytes of each entry, the rectangle, are always copied. Bytes 16 to 27
            // are copied only when entries are at least 28 bytes long. Short entries pad with 0
            // and long ones with 0xEE. For example, at 20 bytes, bytes 16..19 become 0, so the
            // name is empty. At 40 bytes, bytes 0..27 are copied and 28..39 become 0xEE.
            out.push_back(k < 16 || (entryBytes >= 28 && k < 28) ? e[k] : entryBytes < 28 ? 0 : 0xEE);
        }
    }
    return out;
}

TEST_F(ContentTest, BitmapFontStoresFindsAndClonesGlyphs) {
    auto font = acttest::Fresh<Act::BitmapFontResource>();
    font->stName = "digits";
    font->default_font_width = 16;
    font->glyphs = {Glyph(0, "1"), Glyph(16, Cp932("あ")), Glyph(32, Cp932("あ"))};
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(font->Serialize(writer.get()));

    auto back = acttest::Fresh<Act::BitmapFontResource>();
    auto reader = Act::MemoryFileIO::Reader(writer->Bytes());
    // Version 1 must read the whole buffer, which the position check confirms.
    ASSERT_TRUE(back->Deserialize(reader.get(), 1));
    EXPECT_EQ(reader->Position(), writer->Bytes().size());
    EXPECT_EQ(back->stName, "digits");
    EXPECT_EQ(back->default_font_width, 16);
    ASSERT_EQ(back->glyphs.size(), 3u);
    const Act::BitmapFontGlyph* kana = back->FindGlyph(Cp932("あ"));
    ASSERT_NE(kana, nullptr);
    // Two glyphs share the kana name; lookup returns the first in table order, at x 16 rather than
    // 32.
    EXPECT_EQ(kana->x, 16) << "the first of two equal names";
    EXPECT_EQ(back->FindGlyph(Cp932("ア")), nullptr);
    EXPECT_EQ(back->FindGlyph("1")->height, 18);
    EXPECT_EQ(back->FindGlyph(""), nullptr);
    // The same bytes are refused when read as version 2.
    EXPECT_FALSE(back->Deserialize(Act::MemoryFileIO::Reader(writer->Bytes()).get(), 2));

    void* out = nullptr;
    // QueryType answers for the class itself and for its ImageResource base, and writes the base
    // pointer to out. It refuses unrelated types.
    EXPECT_TRUE(back->QueryType(typeid(Act::BitmapFontResource), &out));
    EXPECT_TRUE(back->QueryType(typeid(Act::ImageResource), &out));
    EXPECT_EQ(out, static_cast<Act::ImageResource*>(back.get())) << "the document loads it as an image";
    EXPECT_FALSE(back->QueryType(typeid(Act::RenderTarget), &out));

    // Clone hands the copy out with its self reference; Adopt drops that reference so the
    // shared_ptr is the only owner.
    auto clone = acttest::Adopt<Act::BitmapFontResource>(back->Clone());
    EXPECT_EQ(clone->glyphs.size(), 3u);
    EXPECT_EQ(clone->default_font_width, 16);
    // Clearing the clone's table leaves the original's three glyphs, so the clone owns its own
    // vector.
    clone->glyphs.clear();
    EXPECT_EQ(back->glyphs.size(), 3u);
}

TEST_F(ContentTest, BitmapFontEntrySizesAndCounts) {
    auto font = acttest::Fresh<Act::BitmapFontResource>();
    font->glyphs = {Glyph(5, "A"), Glyph(7, Cp932("あ"))};
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(font->Serialize(writer.get()));
    const std::vector<std::uint8_t> stored = writer->Bytes();

    // 20-byte entries: rectangles and empty names; 40-byte entries: read right, the rest skipped.
    for (std::uint32_t size : {20u, 40u}) {
        const auto bytes = WithEntrySize(stored, 2, size);
        auto back = acttest::Fresh<Act::BitmapFontResource>();
        auto reader = Act::MemoryFileIO::Reader(bytes);
        ASSERT_TRUE(back->Deserialize(reader.get(), 1)) << size;
        EXPECT_EQ(reader->Position(), bytes.size()) << size;
        ASSERT_EQ(back->glyphs.size(), 2u);
        EXPECT_EQ(back->glyphs[1].x, 7);
        // Names survive only with 40-byte entries, because 20-byte entries zero the name bytes.
        EXPECT_EQ(back->FindGlyph(Cp932("あ")) != nullptr, size == 40u) << size;
        if (size == 20u) {
            EXPECT_EQ(back->glyphs[1].name[0], '\0');
        }
    }

    // A count the bytes cannot hold, and a cut entry, fail cleanly.
    std::vector<std::uint8_t> huge = stored;
    // The count sits in the 4 bytes before the entry size, that is, 8 bytes before the 56-byte
    // table. Setting its highest byte to 0x7F asks for far more entries than the buffer holds.
    const std::size_t countAt = stored.size() - 2 * 28 - 8;
    huge[countAt + 3] = 0x7F;
    EXPECT_FALSE(
        acttest::Fresh<Act::BitmapFontResource>()->Deserialize(Act::MemoryFileIO::Reader(huge).get(), 1));
    // Dropping the last byte leaves the final entry one byte short.
    const std::vector<std::uint8_t> cut(stored.begin(), stored.end() - 1);
    EXPECT_FALSE(
        acttest::Fresh<Act::BitmapFontResource>()->Deserialize(Act::MemoryFileIO::Reader(cut).get(), 1));
}

}  // namespace
