// Test fonts: an installed TrueType font under another family name, so a test can register it from
// memory and find it by a name no installed face answers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fonttest {

// The font file at `path` with a new "name" table appended (family, style "Regular", full and
// PostScript names all `family`, ASCII) and the table directory pointed at it.
inline std::vector<std::uint8_t> RenamedFont(const std::string& path, const std::string& family) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return static_cast<unsigned>(font[at] << 8 | font[at + 1]); };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            font[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    std::vector<std::uint8_t> table;
    auto put16 = [&](unsigned v) {
        table.push_back(static_cast<std::uint8_t>(v >> 8));
        table.push_back(static_cast<std::uint8_t>(v));
    };
    const std::pair<unsigned, std::string> names[] = {{1, family}, {2, "Regular"}, {4, family}, {6, family}};
    put16(0);
    put16(4);
    put16(6 + 12 * 4);
    std::string strings;
    for (const auto& [id, value] : names) {
        put16(3);  // Windows, Unicode BMP, US English
        put16(1);
        put16(0x409);
        put16(id);
        put16(static_cast<unsigned>(value.size() * 2));
        put16(static_cast<unsigned>(strings.size()));
        for (char c : value) strings += {'\0', c};
    }
    table.insert(table.end(), strings.begin(), strings.end());
    while (font.size() % 4 != 0) font.push_back(0);
    const std::size_t offset = font.size();
    font.insert(font.end(), table.begin(), table.end());
    for (unsigned i = 0, n = u16(4); i < n; ++i) {
        const std::size_t record = 12 + 16 * static_cast<std::size_t>(i);
        if (font[record] == 'n' && font[record + 1] == 'a' && font[record + 2] == 'm' &&
            font[record + 3] == 'e') {
            put32(record + 8, static_cast<std::uint32_t>(offset));
            put32(record + 12, static_cast<std::uint32_t>(table.size()));
        }
    }
    return font;
}

}  // namespace fonttest
