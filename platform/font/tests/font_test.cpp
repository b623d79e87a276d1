/*
 * Exercises the process-wide font service end to end: CP932 family names resolve to installed
 * faces, single characters are measured and drawn onto in-memory 32-bit canvases, and fonts are
 * registered from memory. The memory fonts are the installed default face's file with its naming
 * table rewritten by the test helpers, so their glyphs match the installed face. Every test goes
 * through FontService::Instance(), so a memory font registered in one test stays registered for
 * the others, and each test uses family names of its own. Pixel checks rest on the Surface rule
 * that drawing clears a covered pixel's top byte and leaves every other pixel alone.
 */
#include "platform/font/font.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/font/tests/renamed_font.h"
#include "platform/text/text.h"

namespace platform::font {
namespace {

// value() assumes the conversion succeeds; every name passed here has a CP932 form.
std::string Cp932(std::string_view utf8) {
    return text::Utf8ToCp932(utf8).value();
}

// Readiness is checked on each call, so a service that failed to start shows up as a test failure
// rather than only as failed lookups.
FontService& Service() {
    FontService& service = FontService::Instance();
    EXPECT_TRUE(service.Ready());
    return service;
}

TEST(FontService, FaceNamesResolveToTheJapaneseFaces) {
    struct Case {
        const char* nameUtf8;
        const char* family;
    };
    const Case cases[] = {
        {"ＭＳ ゴシック", "IPAGothic"},  // the default face of act data
        {"", "IPAGothic"},               // no name: the default face
        {"NoSuchFace QV", "IPAGothic"},  // unknown: the default face, not a Latin-only one
        {"ＭＳ Ｐゴシック", "IPAPGothic"},
    };
    for (const Case& c : cases) {
        ResolvedFace face;
        ASSERT_TRUE(Service().Resolve(Cp932(c.nameUtf8), 400, &face)) << c.nameUtf8;
        EXPECT_EQ(face.familyUtf8, c.family) << c.nameUtf8;
        // An installed face resolves to a readable file on disk; a registered memory font leaves
        // `file` empty instead, as a later test checks.
        EXPECT_TRUE(std::ifstream(face.file).good()) << face.file;
    }
}

TEST(FontService, MeasuresOneCharacterOfOneOrTwoBytes) {
    auto font = Service().CreateFont({Cp932("ＭＳ ゴシック"), 16, 400, true});
    ASSERT_NE(font, nullptr);
    // Fixed pitch: one advance for every half-width character, one for every full-width one; the
    // height is the cell's.
    Extent a;
    ASSERT_TRUE(font->Measure("A", &a));
    EXPECT_EQ(a.cy, 16);
    // Widths are checked by bounds and by equality between characters, not by exact pixel values,
    // so the test holds for any size the installed face gives.
    EXPECT_GT(a.cx, 3);
    Extent kana;
    ASSERT_TRUE(font->Measure(Cp932("あ"), &kana));
    EXPECT_EQ(kana.cy, 16);
    // Full-width characters must be clearly wider than half-width ones; more than 3 pixels rules
    // out near-equal advances.
    EXPECT_GT(kana.cx, a.cx + 3);
    for (const char* half : {"i", "W", ".", "\xB1"}) {  // the last: half-width katakana, one byte
        Extent e;
        ASSERT_TRUE(font->Measure(half, &e)) << half;
        EXPECT_EQ(e.cx, a.cx) << half;
    }
    for (const char* full : {"漢", "Ｗ", "ア"}) {
        Extent e;
        ASSERT_TRUE(font->Measure(Cp932(full), &e)) << full;
        EXPECT_EQ(e.cx, kana.cx) << full;
    }

    // Not one character: a lone lead byte, two single-byte characters, nothing, a bad pair.
    for (std::string_view bad : {std::string_view("\x82"), std::string_view("AB"), std::string_view(""),
                                 std::string_view("\x82\x20", 2)}) {
        // The -1 sentinel shows that a failed Measure leaves `out` unwritten.
        Extent untouched{-1, -1};
        EXPECT_FALSE(font->Measure(bad, &untouched));
        EXPECT_EQ(untouched.cx, -1);
    }
}

// A canvas whose pitch equals its width, with pixels stored row-major so at(x, y) is pixels[y *
// width + x].
struct Canvas {
    int width;
    int height;
    std::vector<std::uint32_t> pixels;
    Canvas(int w, int h, std::uint32_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    Surface surface() { return {pixels.data(), width, height, width}; }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

TEST(FontService, DrawsInsideTheCellOnATransparentBackground) {
    for (bool antialiased : {true, false}) {
        auto font = Service().CreateFont({"", 32, 400, antialiased});
        ASSERT_NE(font, nullptr);
        const std::string kana = Cp932("あ");
        Extent e;
        ASSERT_TRUE(font->Measure(kana, &e));
        // The canvas is exactly one cell, with black RGB and a 0xAB top byte, so with white text a
        // nonzero RGB means coverage above zero and the top byte tells drawn pixels from untouched
        // ones.
        Canvas canvas(e.cx, e.cy, 0xAB000000u);
        Surface surface = canvas.surface();
        font->Draw(surface, 0, 0, kana, 0xFFFFFFu);

        int covered = 0;
        int partial = 0;
        for (int y = 0; y < e.cy; ++y) {
            for (int x = 0; x < e.cx; ++x) {
                const std::uint32_t p = canvas.at(x, y);
                if ((p & 0xFFFFFFu) != 0) {
                    ++covered;
                    EXPECT_EQ(p >> 24, 0u) << "a covered pixel's top byte is cleared";
                } else {
                    EXPECT_EQ(p >> 24, 0xABu) << "an uncovered pixel is left alone";
                }
                // A pixel that is neither black nor full white got coverage strictly between 0 and
                // 255, which only antialiased drawing may produce.
                if ((p & 0xFFFFFFu) != 0 && (p & 0xFFFFFFu) != 0xFFFFFFu) ++partial;
                // "あ" at this size must leave the cell's outermost ring of pixels empty.
                if (x == 0 || y == 0 || x == e.cx - 1 || y == e.cy - 1) {
                    EXPECT_EQ(p & 0xFFFFFFu, 0u) << "border pixel " << x << "," << y;
                }
            }
        }
        // A floor that rules out a glyph drawn as nothing or as a few stray pixels.
        EXPECT_GT(covered, 40) << antialiased;
        if (antialiased) {
            EXPECT_GT(partial, 0);
        } else {
            EXPECT_EQ(partial, 0) << "sharp text covers pixels wholly or not at all";
        }
    }
}

TEST(FontService, DrawingIsClippedAndBlendsTowardTheColour) {
    auto font = Service().CreateFont({"", 32, 400, false});
    ASSERT_NE(font, nullptr);
    Canvas canvas(8, 8, 0x00204060u);
    Surface surface = canvas.surface();
    // With the cell's top left at (-12, -10) and a 32-pixel cell, only part of the glyph overlaps
    // the 8x8 canvas.
    font->Draw(surface, -12, -10, Cp932("あ"), 0x00FF0000u);  // mostly outside: must not write outside
    // With one-bit coverage each pixel is either the untouched background or exactly the colour
    // with a cleared top byte; the background's top byte is already 0, so both values are fixed.
    for (std::uint32_t p : canvas.pixels) EXPECT_TRUE(p == 0x00204060u || p == 0x00FF0000u) << std::hex << p;
}

// Counts the pixels a sharp "H" at 24 pixels turns non-black on a black canvas; -1 when no font
// can be made.
int CoveredPixels(int weight) {
    auto font = FontService::Instance().CreateFont({"", 24, weight, false});
    if (font == nullptr) return -1;
    Canvas canvas(48, 24, 0);
    Surface surface = canvas.surface();
    font->Draw(surface, 0, 0, "H", 0xFFFFFFu);
    int n = 0;
    for (std::uint32_t p : canvas.pixels) n += p != 0;
    return n;
}

TEST(FontService, WeightsFromSixHundredDrawBold) {
    const int regular = CoveredPixels(400);
    // The bold threshold is exactly 600: 599 must draw like 400, while 600 and 700 cover more
    // pixels.
    EXPECT_EQ(CoveredPixels(599), regular);
    EXPECT_GT(CoveredPixels(600), regular);
    EXPECT_GT(CoveredPixels(700), regular);
}

std::string InstalledFile() {
    ResolvedFace installed;
    EXPECT_TRUE(Service().Resolve("", 400, &installed));
    // The test helpers read the file as a single font with its table directory at offset 12, so
    // the default face must be face 0 of a plain font file, not a member of a collection.
    EXPECT_EQ(installed.index, 0);
    return installed.file;
}

std::vector<std::uint8_t> Register(std::vector<std::uint8_t> bytes, std::vector<std::string>* families = nullptr) {
    std::vector<std::string> ignored;
    std::string error;
    // Passing the lvalue copies it into RegisterMemoryFont's by-value parameter, so the caller
    // gets the original bytes back to compare with what Resolve returns.
    EXPECT_TRUE(Service().RegisterMemoryFont(bytes, families != nullptr ? families : &ignored, &error)) << error;
    return bytes;
}

// Registered fonts are served from memory by FreeType: fontconfig never sees them and no copy is
// written anywhere.
TEST(FontService, RegisteredMemoryFontsResolveByFamilyFromMemory) {
    const std::string installed = InstalledFile();
    // A fresh per-process directory becomes TMPDIR, so any temporary file the service wrote while
    // registering or opening the font would land there and fail the emptiness check below.
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("qv-font-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    std::vector<std::string> families;
    const std::vector<std::uint8_t> bytes = Register(fonttest::RenamedFont(installed, "QvMemoryFace"), &families);
    // Only name ID 1 counts as a family; the full and PostScript records carry the same text but
    // add no family.
    EXPECT_EQ(families, std::vector<std::string>{"QvMemoryFace"});
    // The same bytes again: the same families, nothing added.
    families.clear();
    // Registering identical bytes again reports the same families but adds no second entry.
    Register(bytes, &families);
    EXPECT_EQ(families, std::vector<std::string>{"QvMemoryFace"});

    ResolvedFace face;
    ASSERT_TRUE(Service().Resolve("QvMemoryFace", 400, &face));
    EXPECT_EQ(face.familyUtf8, "QvMemoryFace");
    // A memory face has no file; it carries the registered bytes, which must equal the input byte
    // for byte.
    EXPECT_TRUE(face.file.empty()) << face.file;
    ASSERT_NE(face.bytes, nullptr);
    EXPECT_EQ(*face.bytes, bytes);
    auto font = Service().CreateFont({"QvMemoryFace", 16, 400, true});
    ASSERT_NE(font, nullptr);
    Extent e;
    EXPECT_TRUE(font->Measure(Cp932("あ"), &e));

    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "nothing is written for a registered font";
    if (oldTmp != nullptr) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(tmp);

    std::string error;
    families.clear();
    // Bytes FreeType cannot read and an empty buffer both fail and add no family names.
    EXPECT_FALSE(
        Service().RegisterMemoryFont({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, &families, &error));
    EXPECT_FALSE(Service().RegisterMemoryFont({}, &families, &error));
    EXPECT_TRUE(families.empty());
}

// A registered face answers to every family name its naming table gives, in any language and in
// the encodings fonts use, with case and blanks ignored as for installed faces; other names,
// other name kinds and names in unknown encodings do not reach it.
TEST(FontService, RegisteredMemoryFontsAnswerToTheirFamilyNames) {
    using fonttest::Ascii16;
    using fonttest::NameRecord;
    using fonttest::Utf16Be;
    // Fields are platform, encoding, language and name ID; only IDs 1, 16 and 21 in readable
    // encodings yield families, while style (2), full (4), the lone surrogate and the platform 3
    // encoding 3 record do not.
    const std::vector<NameRecord> names = {
        {0, 3, 0, 16, Utf16Be(u"QvUnicodePlatform")},
        {1, 0, 0, 1, {'Q', 'v', 'M', 'a', 'c', 'R', 'o', 'm', 'a', 'n'}},
        {1, 1, 11, 1, {'Q', 'v', 0x83, 0x65, 0x83, 0x58, 0x83, 0x67}},  // "Qvテスト", Mac Japanese
        {3, 1, 0x409, 1, Ascii16("QvNamedFace")},
        {3, 1, 0x409, 2, Ascii16("QvStyleName")},
        {3, 1, 0x409, 4, Ascii16("QvFullName")},
        {3, 1, 0x411, 1, Utf16Be(u"キューブイ書体")},
        {3, 1, 0x411, 21, Utf16Be(u"\U0002000B書体")},  // a surrogate pair
        {3, 1, 0x409, 16, {0xD8, 0x00, 0x00, 0x41}},        // a lone surrogate: not a name
        {3, 2, 0x411, 1, {0x00, 'Q', 0x00, 'v', 0x8E, 0x9A}},  // Shift-JIS: "Qv字"
        {3, 3, 0x804, 1, Ascii16("QvPrcEncoded")},             // an encoding not read
    };
    std::vector<std::string> families;
    const std::vector<std::uint8_t> bytes = Register(fonttest::WithNames(InstalledFile(), names), &families);
    // Family names first, then typographic and WWS families; English and Windows ones first.
    EXPECT_EQ(families, (std::vector<std::string>{"QvNamedFace", "QvMacRoman", "キューブイ書体", "Qv字", "Qvテスト",
                                                  "QvUnicodePlatform", "\U0002000B書体"}));
    struct Case {
        const char* nameUtf8;
        bool registered;
    };
    const Case cases[] = {
        {"QvNamedFace", true},
        {"qvnamedface", true},
        {"QV NAMED FACE", true},
        {"QvMacRoman", true},
        {"Qvテスト", true},
        {"キューブイ書体", true},
        {"キューブイ 書体", true},
        {"Qv字", true},
        {"QvUnicodePlatform", true},
        {"QvNamedFac", false},
        {"QvNamedFace2", false},
        {"QvNamed-Face", false},
        {"ＱｖＮａｍｅｄＦａｃｅ", false},  // full-width letters are other letters
        {"QvStyleName", false},
        {"QvFullName", false},
        {"QvPrcEncoded", false},
    };
    for (const Case& c : cases) {
        ResolvedFace face;
        ASSERT_TRUE(Service().Resolve(Cp932(c.nameUtf8), 400, &face)) << c.nameUtf8;
        EXPECT_EQ(face.bytes != nullptr && *face.bytes == bytes, c.registered) << c.nameUtf8;
        // Whichever name matched, the registered face reports "QvNamedFace", the English Windows
        // family; names that miss fall back to the default IPAGothic.
        EXPECT_EQ(face.familyUtf8, c.registered ? "QvNamedFace" : "IPAGothic") << c.nameUtf8;
    }
}

// Names stored for Macs with blanks around them: fontconfig 2.14 copied such a style name onto
// itself (a memcpy of overlapping ranges) when it read the font. The names count without blanks.
TEST(FontService, MacNamesWithBlanksAroundThemRegister) {
    auto mac = [](unsigned id, std::string_view text) {
        // Mac platform records (platform 1, encoding 1, language 0) store the text byte for byte,
        // unpadded.
        return fonttest::NameRecord{1, 1, 0, id, std::vector<std::uint8_t>(text.begin(), text.end())};
    };
    std::vector<std::string> families;
    const std::vector<std::uint8_t> bytes = Register(
        fonttest::WithNames(InstalledFile(), {mac(1, "  QvMacBlanks  "), mac(2, "   Regular    ")}), &families);
    // The family is registered with its surrounding blanks trimmed; the style record adds no
    // family.
    EXPECT_EQ(families, std::vector<std::string>{"QvMacBlanks"});
    ResolvedFace face;
    ASSERT_TRUE(Service().Resolve("QvMacBlanks", 400, &face));
    ASSERT_NE(face.bytes, nullptr);
    EXPECT_TRUE(*face.bytes == bytes);
    EXPECT_EQ(face.familyUtf8, "QvMacBlanks");
}

// Faces of one family registered from several files: the weight asked for picks the nearest.
TEST(FontService, RegisteredFacesOfOneFamilyArePickedByWeight) {
    const std::string installed = InstalledFile();
    // Three files of one family that differ only in their OS/2 weight class.
    const std::vector<std::uint8_t> regular = Register(fonttest::RenamedFont(installed, "QvWeighted", 400));
    const std::vector<std::uint8_t> bold = Register(fonttest::RenamedFont(installed, "QvWeighted", 700));
    const std::vector<std::uint8_t> black = Register(fonttest::RenamedFont(installed, "QvWeighted", 900));
    struct Case {
        int weight;
        const std::vector<std::uint8_t>* face;
    };
    // Nearest weight wins: 0 and 100 take 400; 600 takes 700 (100 away, against 200 from 400); 800
    // is 100 from both 700 and 900 and takes 700; 850 is 50 from 900 and takes 900.
    const Case cases[] = {{100, &regular}, {400, &regular}, {0, &regular}, {600, &bold},
                          {700, &bold},    {800, &bold},    {850, &black}, {1000, &black}};
    for (const Case& c : cases) {
        ResolvedFace face;
        ASSERT_TRUE(Service().Resolve("QvWeighted", c.weight, &face)) << c.weight;
        ASSERT_NE(face.bytes, nullptr) << c.weight;
        EXPECT_TRUE(*face.bytes == *c.face) << c.weight;
    }
}

// Fonts made from a registered font outlive its registration.
TEST(FontService, FontsMadeFromAForgottenMemoryFontKeepWorking) {
    Register(fonttest::RenamedFont(InstalledFile(), "QvForgotten"));
    // The font is made while the memory font is still registered.
    auto font = Service().CreateFont({"QvForgotten", 24, 400, false});
    ASSERT_NE(font, nullptr);
    Service().ForgetMemoryFonts();
    ResolvedFace face;
    ASSERT_TRUE(Service().Resolve("QvForgotten", 400, &face));
    // Once forgotten, the name no longer reaches the memory font and resolves to an installed
    // face, which has no bytes.
    EXPECT_EQ(face.bytes, nullptr);
    Extent e;
    ASSERT_TRUE(font->Measure("H", &e));
    Canvas canvas(e.cx, e.cy, 0);
    Surface surface = canvas.surface();
    font->Draw(surface, 0, 0, "H", 0xFFFFFFu);
    // The earlier font still measures and draws after its registration is forgotten, filling some
    // pixels with the full colour.
    EXPECT_NE(std::count(canvas.pixels.begin(), canvas.pixels.end(), 0xFFFFFFu), 0);
}

}  // namespace
}  // namespace platform::font
