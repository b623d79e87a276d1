// Test fonts: an installed TrueType font under other names, so a test can register it from memory
// and find it by names no installed face answers to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fonttest {

// One record of a naming table: platform, encoding and language IDs, name ID and the stored bytes.
struct NameRecord {
    unsigned platform = 3;
    unsigned encoding = 1;
    unsigned language = 0x409;
    unsigned id = 1;
    std::vector<std::uint8_t> text;
};

// Big-endian UTF-16, as Windows and Unicode platform names are stored.
inline std::vector<std::uint8_t> Utf16Be(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

inline std::vector<std::uint8_t> Ascii16(std::string_view text) {
    return Utf16Be(std::u16string(text.begin(), text.end()));
}

// The font file at `path` with a new "name" table of `records` appended and the table directory
// pointed at it; `weightClass` (when not 0) replaces the weight in its OS/2 table.
inline std::vector<std::uint8_t> WithNames(const std::string& path, const std::vector<NameRecord>& records,
                                           unsigned weightClass = 0) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> font(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(font.data()), static_cast<std::streamsize>(font.size()));
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(font[at] << 8 | font[at + 1]); };
    auto u32 = [&](std::size_t at) { return static_cast<std::size_t>(u16(at)) << 16 | u16(at + 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            font[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    std::vector<std::uint8_t> table;
    auto put16 = [&](unsigned v) {
        table.push_back(static_cast<std::uint8_t>(v >> 8));
        table.push_back(static_cast<std::uint8_t>(v));
    };
    put16(0);
    put16(static_cast<unsigned>(records.size()));
    put16(static_cast<unsigned>(6 + 12 * records.size()));
    std::vector<std::uint8_t> strings;
    for (const NameRecord& r : records) {
        put16(r.platform);
        put16(r.encoding);
        put16(r.language);
        put16(r.id);
        put16(static_cast<unsigned>(r.text.size()));
        put16(static_cast<unsigned>(strings.size()));
        strings.insert(strings.end(), r.text.begin(), r.text.end());
    }
    table.insert(table.end(), strings.begin(), strings.end());
    while (font.size() % 4 != 0) font.push_back(0);
    const std::size_t offset = font.size();
    font.insert(font.end(), table.begin(), table.end());
    for (unsigned i = 0, n = u16(4); i < n; ++i) {
        const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
        const std::string tag(font.begin() + static_cast<std::ptrdiff_t>(record),
                              font.begin() + static_cast<std::ptrdiff_t>(record + 4));
        if (tag == "name") {
            put32(record + 8, static_cast<std::uint32_t>(offset));
            put32(record + 12, static_cast<std::uint32_t>(table.size()));
        } else if (tag == "OS/2" && weightClass != 0) {
            const std::size_t at = u32(record + 8) + 4;
            font[at] = static_cast<std::uint8_t>(weightClass >> 8);
            font[at + 1] = static_cast<std::uint8_t>(weightClass);
        }
    }
    return font;
}

// Family, style "Regular", full and PostScript names all `family`, in English.
inline std::vector<std::uint8_t> RenamedFont(const std::string& path, const std::string& family,
                                             unsigned weightClass = 0) {
    return WithNames(path,
                     {{3, 1, 0x409, 1, Ascii16(family)},
                      {3, 1, 0x409, 2, Ascii16("Regular")},
                      {3, 1, 0x409, 4, Ascii16(family)},
                      {3, 1, 0x409, 6, Ascii16(family)}},
                     weightClass);
}

}  // namespace fonttest
