// Writes the seed corpus of the font fuzz target: a small TrueType font (one empty glyph, a
// format 4 character map and a family name), the same font with its family and style names
// stored for Macs with blanks around them (436 bytes, as the first: fontconfig 2.14 copied such
// names onto themselves) and a file that is not a font. Usage: make_font_seeds DIR.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/writers/seed_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v & 0xFFFF);
}

Bytes Head() {
    Bytes t;
    Put32(t, 0x00010000);  // version
    Put32(t, 0x00010000);  // font revision
    Put32(t, 0);           // checksum adjustment
    Put32(t, 0x5F0F3CF5);  // magic
    Put16(t, 0x000B);      // flags
    Put16(t, 1000);        // units per em
    for (int i = 0; i < 4; ++i) Put32(t, 0);  // created, modified
    Put16(t, 0), Put16(t, 0), Put16(t, 500), Put16(t, 700);  // bounding box
    Put16(t, 0);  // mac style
    Put16(t, 8);  // lowest readable size
    Put16(t, 2);  // direction hint
    Put16(t, 0);  // short loca offsets
    Put16(t, 0);  // glyph data format
    return t;
}

Bytes Hhea() {
    Bytes t;
    Put32(t, 0x00010000);
    Put16(t, 800), Put16(t, 0xFF38), Put16(t, 0);  // ascender, descender (-200), line gap
    Put16(t, 500), Put16(t, 0), Put16(t, 0), Put16(t, 500);  // advance max, min bearings, extent
    Put16(t, 1), Put16(t, 0), Put16(t, 0);  // caret slope rise, run, offset
    for (int i = 0; i < 4; ++i) Put16(t, 0);
    Put16(t, 0);  // metric data format
    Put16(t, 1);  // one horizontal metric
    return t;
}

Bytes Maxp() {
    Bytes t;
    Put32(t, 0x00010000);
    Put16(t, 1);  // one glyph
    for (int i = 0; i < 13; ++i) Put16(t, i == 4 ? 2 : 0);  // two zones, nothing else
    return t;
}

Bytes Cmap() {
    Bytes t;
    Put16(t, 0), Put16(t, 1);               // version, one subtable
    Put16(t, 3), Put16(t, 1), Put32(t, 12);  // Windows Unicode BMP at 12
    // Format 4 with one segment: the final 0xFFFF to glyph 0.
    Put16(t, 4), Put16(t, 24), Put16(t, 0);
    Put16(t, 2), Put16(t, 2), Put16(t, 0), Put16(t, 0);  // segments x 2, search range, selector, shift
    Put16(t, 0xFFFF), Put16(t, 0), Put16(t, 0xFFFF), Put16(t, 1), Put16(t, 0);
    return t;
}

// Family, style, full and PostScript names in English for Windows; with `macNames` these
// names are Mac Japanese ones of the same length with blanks around them.
Bytes Name(const std::string& family, bool macNames) {
    const std::uint32_t ids[] = {1, 2, 4, 6};
    const std::string values[] = {family, "Regular", family, family};
    Bytes t, strings;
    Put16(t, 0), Put16(t, 4), Put16(t, 6 + 4 * 12);
    for (int i = 0; i < 4; ++i) {
        Bytes text;
        if (macNames) {
            const std::size_t pad = values[i].size() / 2;
            const std::string spaced =
                std::string(pad, ' ') + values[i] + std::string(values[i].size() - pad, ' ');
            text.assign(spaced.begin(), spaced.end());
            Put16(t, 1), Put16(t, 1), Put16(t, 0);
        } else {
            for (char c : values[i]) Put16(text, static_cast<std::uint8_t>(c));
            Put16(t, 3), Put16(t, 1), Put16(t, 0x409);
        }
        Put16(t, ids[i]);
        Put16(t, static_cast<std::uint32_t>(text.size())), Put16(t, static_cast<std::uint32_t>(strings.size()));
        strings.insert(strings.end(), text.begin(), text.end());
    }
    t.insert(t.end(), strings.begin(), strings.end());
    return t;
}

Bytes Font(bool macNames) {
    std::map<std::string, Bytes> tables;
    tables["head"] = Head();
    tables["hhea"] = Hhea();
    tables["maxp"] = Maxp();
    tables["cmap"] = Cmap();
    tables["name"] = Name("QvFuzzSeed", macNames);
    Bytes hmtx;
    Put16(hmtx, 500), Put16(hmtx, 0);
    tables["hmtx"] = hmtx;
    Bytes loca;
    Put16(loca, 0), Put16(loca, 0);  // glyph 0 is empty
    tables["loca"] = loca;
    tables["glyf"] = {};
    Bytes out;
    const auto n = static_cast<std::uint32_t>(tables.size());
    Put32(out, 0x00010000);
    Put16(out, n), Put16(out, 128), Put16(out, 3), Put16(out, n * 16 - 128);
    std::uint32_t offset = 12 + 16 * n;
    Bytes data;
    for (const auto& [tag, bytes] : tables) {  // the map keeps the tags sorted
        for (char c : tag) out.push_back(static_cast<std::uint8_t>(c));
        Put32(out, 0);  // checksum: not checked by readers
        Put32(out, offset);
        Put32(out, static_cast<std::uint32_t>(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
        while (data.size() % 4 != 0) data.push_back(0);
        offset = 12 + 16 * n + static_cast<std::uint32_t>(data.size());
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qvtools::PutSeed(argv[1], "small.ttf", Font(false));
    qvtools::PutSeed(argv[1], "mac_names.ttf", Font(true));
    const std::string text = "not a font";
    qvtools::PutSeed(argv[1], "text.ttf", Bytes(text.begin(), text.end()));
    return 0;
}
