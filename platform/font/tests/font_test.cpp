#include "platform/font/font.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/font/tests/renamed_font.h"
#include "platform/text/text.h"

namespace platform::font {
namespace {

std::string Cp932(std::string_view utf8) {
    return text::Utf8ToCp932(utf8).value();
}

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
    EXPECT_GT(a.cx, 3);
    Extent kana;
    ASSERT_TRUE(font->Measure(Cp932("あ"), &kana));
    EXPECT_EQ(kana.cy, 16);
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
        Extent untouched{-1, -1};
        EXPECT_FALSE(font->Measure(bad, &untouched));
        EXPECT_EQ(untouched.cx, -1);
    }
}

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
                if ((p & 0xFFFFFFu) != 0 && (p & 0xFFFFFFu) != 0xFFFFFFu) ++partial;
                if (x == 0 || y == 0 || x == e.cx - 1 || y == e.cy - 1) {
                    EXPECT_EQ(p & 0xFFFFFFu, 0u) << "border pixel " << x << "," << y;
                }
            }
        }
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
    font->Draw(surface, -12, -10, Cp932("あ"), 0x00FF0000u);  // mostly outside: must not write outside
    for (std::uint32_t p : canvas.pixels) EXPECT_TRUE(p == 0x00204060u || p == 0x00FF0000u) << std::hex << p;
}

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
    EXPECT_EQ(CoveredPixels(599), regular);
    EXPECT_GT(CoveredPixels(600), regular);
    EXPECT_GT(CoveredPixels(700), regular);
}

// The bytes of a font file with its naming table replaced, so that its family is `family`.
TEST(FontService, RegisteredMemoryFontsResolveByFamily) {
    ResolvedFace installed;
    ASSERT_TRUE(Service().Resolve("", 400, &installed));
    ASSERT_EQ(installed.index, 0);
    std::vector<std::string> families;
    std::string error;
    ASSERT_TRUE(Service().RegisterMemoryFont(fonttest::RenamedFont(installed.file, "QvMemoryFace"), &families, &error))
        << error;
    ASSERT_EQ(families, std::vector<std::string>{"QvMemoryFace"});

    ResolvedFace face;
    ASSERT_TRUE(Service().Resolve("QvMemoryFace", 400, &face));
    EXPECT_EQ(face.familyUtf8, "QvMemoryFace");
    EXPECT_NE(face.file, installed.file);
    auto font = Service().CreateFont({"QvMemoryFace", 16, 400, true});
    ASSERT_NE(font, nullptr);
    Extent e;
    EXPECT_TRUE(font->Measure(Cp932("あ"), &e));

    families.clear();
    EXPECT_FALSE(
        Service().RegisterMemoryFont({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}, &families, &error));
    EXPECT_FALSE(Service().RegisterMemoryFont({}, &families, &error));
    EXPECT_TRUE(families.empty());
}

}  // namespace
}  // namespace platform::font
