// The string layout over the recording device, the real font service and a fake clock: defaults
// and script clamps, queue operations, stop points, print patterns, the stored form, and the update
// pass (control codes, wrapping, waits, ruby, vertical text, the glyph cache, time slices).
#include "act/content/string_layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "act/content/bitmap_font_resource.h"
#include "act/content/default_font.h"
#include "act/content/tests/act_doc_fixture.h"
#include "act/core/memory_file_io.h"
#include "platform/clock/clock.h"

namespace {

using acttest::ActDocTest;
using acttest::NewKey;
using acttest::NewLayer;
using Act::E_FAIL;
using Act::S_OK;
using Act::StringLayout;

constexpr const char* kA = "\x82\xa0";     // あ
constexpr const char* kI = "\x82\xa2";     // い
constexpr const char* kBar = "\x81\x5b";   // ー
constexpr const char* kTsu = "\x82\xc1";   // っ

// The cell the renderer measures for one character at a height.
std::pair<int, int> Cell(const char* character, int height = 16) {
    Act::FontGDI gdi;
    Act::FontFormatInfo format;
    std::memcpy(format.face, Act::kGothicFaceCp932.data(), Act::kGothicFaceCp932.size());
    format.fontHeight = height;
    gdi.SetFormat(format);
    int w = 0, h = 0;
    gdi.MeasureString(character, &w, &h);
    return {w, h};
}

// A clock that moves a millisecond each time it is read, so that time passes inside a pass.
class TickingClock final : public platform::IClock {
public:
    std::uint64_t NowNs() override { return now_ += 1000000u; }
    void SleepUntilNs(std::uint64_t deadline) override { now_ = std::max(now_, deadline); }

private:
    std::uint64_t now_ = 0;
};

class StringLayoutTest : public ActDocTest {
protected:
    void SetUp() override {
        previousClock_ = platform::SetClock(clock_);
        layer_ = NewLayer("l", 1);
        layer_->dst_x = 100;
        layer_->dst_y = 50;
        layout_ = std::make_shared<StringLayout>();
        auto* key = NewKey(0, 1);
        key->layout = layout_;
        layer_->AddKeyFrame(key);
        ASSERT_EQ(layout_->Attach(layer_), S_OK);
    }
    void TearDown() override { platform::SetClock(previousClock_); }

    // Pushes text and runs one pass.
    void Lay(const std::string& text) {
        layout_->PushBack(text);
        ASSERT_EQ(layout_->Update(), S_OK);
    }
    std::vector<std::pair<int, int>> Positions() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& g : layout_->glyphs) out.emplace_back(g->x, g->y);
        return out;
    }
    // Binds the layer into ::E so that scripts reach ::E.l.layout.
    void BindScripts() {
        ASSERT_EQ(Exec("::E <- {};"), "");
        ASSERT_EQ(layer_->BindScriptEnv(Sqrat::RootTable(vm_).GetSlot("E")), S_OK);
        ASSERT_EQ(layout_->BindScript(), S_OK);
    }

    // A bitmap font (an 32 x 32 image) with one w x h glyph, listed in act as resource 4.
    std::shared_ptr<Act::BitmapFontResource> AddBitmapFont(Act::ActData& act, const char* name, int x, int w, int h) {
        auto font = acttest::Fresh<Act::BitmapFontResource>();
        font->resourceID = 4;
        font->handle = Texture(32, 32);
        Act::BitmapFontGlyph entry{};
        entry.x = x;
        entry.width = w;
        entry.height = h;
        std::strcpy(entry.name, name);
        font->glyphs.push_back(entry);
        act.resources.push_back(font);
        layer_->ownerAct = &act;
        return font;
    }

    std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>(1'000'000'000'000ull);
    std::shared_ptr<platform::IClock> previousClock_;
    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<StringLayout> layout_;
};

TEST_F(StringLayoutTest, DefaultsAndTheDefaultFace) {
    EXPECT_EQ(layout_->stFontFaceName, Act::kGothicFaceCp932);
    EXPECT_EQ(layout_->fontHeight, 16);
    EXPECT_EQ(layout_->fontWeight, 1);
    EXPECT_EQ(layout_->colorR + layout_->colorG + layout_->colorB, 3 * 255);
    EXPECT_EQ(layout_->edgeR + layout_->edgeG + layout_->edgeB, 3 * 32);
    EXPECT_EQ(layout_->colorR2, -1);
    EXPECT_EQ(layout_->lineSpace, 2);
    EXPECT_EQ(layout_->blend, 1);
    EXPECT_EQ(layout_->ruby_size, -1);
    EXPECT_EQ(layout_->stopIndex, -1);
    void* out = nullptr;
    EXPECT_TRUE(layout_->QueryType(typeid(StringLayout), &out));
    EXPECT_FALSE(layout_->QueryType(typeid(Act::LayerLayout), &out));

    Act::SetDefaultFontName("Other");
    EXPECT_EQ(StringLayout().stFontFaceName, "Other");
    Act::SetDefaultFontName("");
}

TEST_F(StringLayoutTest, ScriptPropertiesClampAndWriteTwice) {
    BindScripts();
    ASSERT_EQ(Exec("local l = ::E.l.layout; l.colorG = 300; l.colorB = -4; l.fontHeight = 0; l.fontWeight = -5;"
                   "l.lineSpace = -3; l.charactorSpace = -7; l.edgeR = 999; l.stFontFaceName = \"\";"),
              "");
    EXPECT_EQ(layout_->colorG, 255);
    EXPECT_EQ(layout_->colorG2, 255);
    EXPECT_EQ(layout_->colorB, 0);
    EXPECT_EQ(layout_->colorB2, 0);
    EXPECT_EQ(layout_->fontHeight, 1);
    EXPECT_EQ(layout_->fontWeight, 1);
    EXPECT_EQ(layout_->lineSpace, 0);
    EXPECT_EQ(layout_->charactorSpace, -7);
    EXPECT_EQ(layout_->edgeR, 255);
    EXPECT_EQ(layout_->stFontFaceName, Act::kGothicFaceCp932);
    ASSERT_EQ(Exec("local l = ::E.l.layout; l.colorG2 = 7; l.fontHeight = 200;"), "");
    EXPECT_EQ(layout_->colorG, 255);
    EXPECT_EQ(layout_->colorG2, 7);
    EXPECT_EQ(layout_->fontHeight, 127);
    // The layer's own colour and alpha variables reach the base format, unclamped.
    ASSERT_EQ(Exec("::E.l.colorR = 400; ::E.l.alpha = 0.25;"), "");
    EXPECT_EQ(layout_->colorR, 400);
    EXPECT_FLOAT_EQ(layout_->alpha, 0.25f);
    EXPECT_EQ(Eval("::E.l.layout.queueCount"), "0");
    EXPECT_EQ(Eval("::E.l.layout.PushBack(\"abc\")"), "true");
    EXPECT_EQ(Eval("::E.l.layout.PushBack(3)"), "false");
    EXPECT_EQ(Eval("::E.l.layout.queueCount"), "3");
    EXPECT_EQ(Eval("::E.l.layout.GetCharacterBytes(\"\\x82\\xa0b\")"), "2");
    EXPECT_EQ(Eval("::E.l.layout.GetCharacterBytes(\"\")"), "0");
    EXPECT_NE(Exec("::E.l.layout.cursorX = 3;"), "");
    layer_->ClearScriptEnv();
}

TEST_F(StringLayoutTest, SetTextPopFrontAndPopBack) {
    Lay("xy");
    ASSERT_EQ(layout_->glyphs.size(), 2u);
    EXPECT_FALSE(layout_->SetText("xy"));  // already shown completely
    layout_->PushBack("abc");
    EXPECT_TRUE(layout_->PopFront(3));
    EXPECT_TRUE(layout_->glyphs.empty());
    EXPECT_EQ(layout_->stBackQueue, "bc");
    EXPECT_EQ(layout_->stText, "xy");  // the shown text stays

    EXPECT_FALSE(layout_->PopBack(-1));
    EXPECT_FALSE(layout_->PopFront(-1));
    EXPECT_TRUE(layout_->PopFront(0));
    EXPECT_EQ(layout_->stBackQueue, "bc");
    layout_->PushBack(kA);
    EXPECT_TRUE(layout_->PopBack(1));  // a whole double-byte character
    EXPECT_EQ(layout_->stBackQueue, "bc");
    layout_->stBackQueue.clear();
    Lay("pq");
    EXPECT_TRUE(layout_->PopBack(1));  // the queue is empty: the last glyph goes
    ASSERT_EQ(layout_->glyphs.size(), 1u);

    // The same text while it is still being laid out starts over.
    layout_->Clear();
    layout_->PushBack("abc");
    layout_->stText = "ab";
    EXPECT_TRUE(layout_->SetText("abc"));
    EXPECT_EQ(layout_->stBackQueue, "abc");
    EXPECT_EQ(layout_->stText, "");
}

TEST_F(StringLayoutTest, StopPoints) {
    EXPECT_FALSE(layout_->IsStopEnd());
    EXPECT_EQ(layout_->NextStopPoint(), 0);
    EXPECT_EQ(layout_->stopIndex, 0);
    EXPECT_TRUE(layout_->IsStopEnd());
    EXPECT_EQ(layout_->NextStopPoint(), 0);
    EXPECT_EQ(layout_->SetStopPoint(-7), -1);

    Lay("abc\\.def");
    ASSERT_EQ(layout_->stopPoints, std::vector<std::int32_t>{3});
    EXPECT_EQ(layout_->SetStopPoint(10), 1);
    EXPECT_EQ(layout_->SetStopPoint(0), 0);
    ASSERT_EQ(layout_->Update(), S_OK);
    ASSERT_EQ(layout_->glyphs.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const std::uint32_t alpha = layout_->glyphs[i]->sprite.Vertices()[0].diffuse >> 24;
        EXPECT_EQ(alpha, i < 3 ? 0xFFu : 0u) << i;
    }
    EXPECT_EQ(layout_->PrevStopPoint(), 0);
}

TEST_F(StringLayoutTest, PrintPatternsFromScript) {
    BindScripts();
    ASSERT_EQ(Exec("::E.l.layout.SetPrintPattern([[2, 2, 0, 0, 0, 128], 5, [0, 0]]);"), "");
    ASSERT_EQ(layout_->printPatterns.size(), 2u);
    const Act::PrintPattern& shadow = layout_->printPatterns[0];
    EXPECT_EQ(shadow.offsetX, 2.0f);
    EXPECT_EQ(shadow.r + shadow.g + shadow.b, 0);
    EXPECT_EQ(shadow.a, 128);
    const Act::PrintPattern& plain = layout_->printPatterns[1];
    EXPECT_EQ(plain.offsetY, 0.0f);
    EXPECT_EQ(plain.r + plain.g + plain.b + plain.a, 4 * 255);
    layer_->ClearScriptEnv();
}

TEST_F(StringLayoutTest, StoredFormWithBitmapFontIDsAndThePreferredFace) {
    StringLayout stored;
    stored.bitmapFontIDs = {7, -2, 9};
    stored.stFontFaceName = "Stored";
    stored.fontHeight = 300;  // values from files are kept as read
    auto writer = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(stored.Serialize(writer.get()));
    EXPECT_EQ(stored.font_count, 3);
    const auto& bytes = writer->Bytes();
    ASSERT_GE(bytes.size(), 12u);
    const std::uint8_t tail[12] = {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 12, tail, 12), 0);

    struct Case {
        const char* defaultFace;
        bool prior;
        const char* face;
    } cases[] = {{"", true, "Stored"}, {"Preferred", true, "Preferred"}, {"Preferred", false, "Stored"}};
    for (const Case& c : cases) {
        stored.priorDefaultFont = c.prior;
        auto w = Act::MemoryFileIO::Writer();
        ASSERT_TRUE(stored.Serialize(w.get()));
        Act::SetDefaultFontName(c.defaultFace);
        StringLayout back;
        auto reader = Act::MemoryFileIO::Reader(w->Bytes());
        ASSERT_TRUE(back.Deserialize(reader.get(), 1));
        EXPECT_EQ(back.stFontFaceName, c.face) << c.defaultFace << c.prior;
        EXPECT_EQ(back.bitmapFontIDs, (std::vector<std::int32_t>{7, -2, 9}));
        EXPECT_EQ(back.fontHeight, 300);
        EXPECT_TRUE(back.rebuildRequested);
    }
    Act::SetDefaultFontName("");

    // Every cut fails; version 2 and an absurd count are refused.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        StringLayout back;
        auto reader = Act::MemoryFileIO::Reader(std::span(bytes).first(cut));
        EXPECT_FALSE(back.Deserialize(reader.get(), 1)) << cut;
    }
    StringLayout back;
    auto v2 = Act::MemoryFileIO::Reader(bytes);
    EXPECT_FALSE(back.Deserialize(v2.get(), 2));
    stored.bitmapFontIDs.clear();
    stored.font_count = 0;
    auto w = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(stored.Serialize(w.get()));
    // Patch "font_count" to 2^31 - 1 by writing it through the property and dropping the IDs.
    StringLayout huge;
    auto r0 = Act::MemoryFileIO::Reader(w->Bytes());
    ASSERT_TRUE(huge.Deserialize(r0.get(), 1));
    huge.font_count = 0x7FFFFFFF;
    auto hw = Act::MemoryFileIO::Writer();
    ASSERT_TRUE(Act::Binder<StringLayout>::Current()->Table().WriteBlock(&huge, hw.get()));
    auto hr = Act::MemoryFileIO::Reader(hw->Bytes());
    EXPECT_FALSE(back.Deserialize(hr.get(), 1));
}

TEST_F(StringLayoutTest, LineFeedsWrappingAndTabs) {
    const auto [aw, ah] = Cell("a");
    Lay("ab\\ncd");
    ASSERT_EQ(layout_->glyphs.size(), 4u);
    const int second = layout_->lineSpace + std::max(16, ah);
    EXPECT_EQ(Positions(), (std::vector<std::pair<int, int>>{{0, 0}, {aw, 0}, {0, second}, {aw, second}}));
    EXPECT_EQ(layout_->stText, "ab\ncd");
    EXPECT_EQ(layout_->textAreaWidth, 2 * aw);
    EXPECT_EQ(layout_->TextAreaHeight(), std::max(16, ah) + second);
    EXPECT_EQ(layer_->ScriptWidth(), 2.0f * aw);

    // Wrapping at 40: the character that reaches the width stays, the next starts a new line.
    const auto [w, h] = Cell(kA);
    layout_->Clear();
    layout_->wordBreakWidth = 40;
    const int perLine = (40 + w - 1) / w;
    std::string text;
    for (int i = 0; i <= perLine; ++i) text += kA;
    Lay(text);
    ASSERT_EQ(layout_->glyphs.size(), static_cast<std::size_t>(perLine + 1));
    EXPECT_EQ(layout_->glyphs[static_cast<std::size_t>(perLine - 1)]->y, 0);
    EXPECT_EQ(layout_->glyphs[static_cast<std::size_t>(perLine)]->x, 0);
    EXPECT_EQ(layout_->glyphs[static_cast<std::size_t>(perLine)]->y, layout_->lineSpace + std::max(16, h));

    // "\t" goes to the next multiple of four heights; "\t[3]" to 3 x height / 2. No "t" is laid out.
    struct Case {
        int from;
        const char* code;
        int to;
    } cases[] = {{10, "\\t", 64}, {64, "\\t", 128}, {-10, "\\t", 64}, {5, "\\t[3]", 24}, {5, "\\t[-2]", -16},
                 {5, "\\t[3", 24}};
    for (const Case& c : cases) {
        layout_->Clear();
        ASSERT_EQ(layout_->Update(), S_OK);
        layout_->wordBreakWidth = -1;
        layout_->cursorX = c.from;
        Lay(c.code);
        EXPECT_EQ(layout_->cursorX, c.to) << c.code << " from " << c.from;
        EXPECT_TRUE(layout_->glyphs.empty()) << c.code;
        EXPECT_TRUE(layout_->stBackQueue.empty()) << c.code;
    }
}

TEST_F(StringLayoutTest, WaitsHoldLaterPassesAcrossTheClockWrap) {
    // Start 100 ms before the 32-bit millisecond clock wraps.
    clock_->AdvanceMs(0x100000000ull - platform::ProcessMs() - 100);
    Lay("a\\w[500]bcd");
    EXPECT_EQ(layout_->glyphs.size(), 1u);
    EXPECT_EQ(layout_->stBackQueue, "bcd");
    clock_->AdvanceMs(499);
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->glyphs.size(), 1u);
    clock_->AdvanceMs(1);
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->glyphs.size(), 1u);  // not later than the end of the wait yet
    clock_->AdvanceMs(1);
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->glyphs.size(), 4u);
    EXPECT_EQ(layout_->stText, "abcd");
}

TEST_F(StringLayoutTest, ColourAndSizeCodes) {
    Lay("\\c[255,0,0]a\\c[1,2]b\\s[24]c");
    EXPECT_EQ(layout_->colorR, 255);
    EXPECT_EQ(layout_->colorG, 0);
    EXPECT_EQ(layout_->colorR2, -1);  // the lower colour stays
    EXPECT_EQ(layout_->fontHeight, 24);
    // "\c[1,2]" is no control code: the byte after "\" is laid out and the rest is read again.
    EXPECT_EQ(layout_->stText, "acc[1,2]bc");
    ASSERT_EQ(layout_->glyphs.size(), 10u);
    EXPECT_GT(layout_->glyphs.back()->h, layout_->glyphs.front()->h);
    // One entry per character and format: a, c, [, 1, ",", 2, ], b in red, c at 24; a in white.
    EXPECT_EQ(layout_->glyphCache.size(), 9u);
    Lay("\\c[255,255,255]a");
    EXPECT_EQ(layout_->glyphCache.size(), 10u);
    // A size no atlas holds lays nothing out; odd ruby options change nothing else.
    const std::size_t before = layout_->glyphs.size();
    Lay("\\s[2000000000]x\\s[0]y\\s[16]\\R[z|size=-5|weight=99999999|scale=nan|w]");
    // "y", the ruby "w" and its base "z"; a font height of 0 is the face's own default height.
    ASSERT_EQ(layout_->glyphs.size(), before + 3);
    EXPECT_TRUE(layout_->glyphs[before + 1]->isRuby);
    EXPECT_EQ(layout_->stText.substr(layout_->stText.size() - 2), "w]");
    // Runs of digits of any length are read (saturated) in one pass.
    Lay("\\C[" + std::string(500, '9') + ",0,0]z");
    EXPECT_EQ(layout_->baseR, 0x7FFFFFFF);
}

TEST_F(StringLayoutTest, RubyOverTwoBaseGlyphsAndOverOne) {
    layout_->ruby_size = 4;
    Lay(std::string("\\R[") + kA + kI + "|size=8|" + kA + kI + kA + "]x");
    ASSERT_EQ(layout_->rubyGroups.size(), 1u);
    const StringLayout::RubyGroup& group = layout_->rubyGroups[0];
    ASSERT_EQ(group.rubyGlyphs.size(), 3u);
    ASSERT_EQ(group.baseGlyphs.size(), 2u);
    EXPECT_EQ(layout_->stText, std::string("\\R[") + kA + kI + "|" + kA + kI + kA + "]x");
    const auto& first = *group.baseGlyphs[0];
    const auto& last = *group.baseGlyphs[1];
    const auto& r0 = *group.rubyGlyphs[0];
    const int start = first.x + first.w / 2 - r0.w / 2;
    const int end = last.x + last.w / 2 - r0.w / 2;
    EXPECT_EQ(r0.x, start);
    EXPECT_EQ(group.rubyGlyphs[1]->x, start / 2 + end / 2);
    EXPECT_EQ(group.rubyGlyphs[2]->x, end);
    EXPECT_EQ(r0.y, first.y - r0.h);
    EXPECT_TRUE(r0.isRuby);
    EXPECT_LT(r0.h, first.h);
    EXPECT_EQ(layout_->glyphs.size(), 6u);  // ruby, base, x

    // One ruby character sits over the centre of its base.
    layout_->Clear();
    layout_->ruby_size = -1;
    layout_->ruby_offset = 3;
    Lay(std::string("\\R[") + kA + "|" + kI + "]");
    const StringLayout::RubyGroup& one = layout_->rubyGroups.at(0);
    ASSERT_EQ(one.rubyGlyphs.size(), 1u);
    const auto& base = *one.baseGlyphs.at(0);
    const auto& ruby = *one.rubyGlyphs[0];
    EXPECT_EQ(ruby.x, base.x + base.w / 2 - ruby.w / 2);
    EXPECT_EQ(ruby.y, base.y - 3 - ruby.h);

    // Without its bracket the code is none: no ruby, the format unchanged.
    layout_->Clear();
    Lay(std::string("\\R[") + kA + "|" + kI);
    EXPECT_TRUE(layout_->rubyGroups.empty());
    EXPECT_EQ(layout_->current, static_cast<const Act::FontFormatInfo&>(*layout_));
    for (const auto& g : layout_->glyphs) EXPECT_FALSE(g->isRuby);
    // A rebuild lays the stored ruby code out again.
    layout_->Clear();
    Lay(std::string("\\R[") + kA + "|" + kI + "]");
    layout_->Rebuild();
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->rubyGroups.size(), 1u);
    EXPECT_EQ(layout_->glyphs.size(), 2u);
}

TEST_F(StringLayoutTest, VerticalTextTurnsAndShifts) {
    layout_->vertical = true;
    Lay(std::string(kBar) + kTsu + kA);
    ASSERT_EQ(layout_->glyphs.size(), 3u);
    const auto& bar = *layout_->glyphs[0];
    const auto& tsu = *layout_->glyphs[1];
    EXPECT_EQ(bar.rotation, 90.0f);
    EXPECT_EQ(tsu.rotation, 0.0f);
    EXPECT_EQ(tsu.x, tsu.w * 10 / 100);
    EXPECT_EQ(tsu.y, 16 + tsu.h * -15 / 100);
    EXPECT_EQ(layout_->glyphs[2]->y, 32);  // one height per character down the column
    // A line feed starts the next column to the left.
    Lay("\\n" + std::string(kA));
    EXPECT_EQ(layout_->glyphs.back()->x, -(layout_->lineSpace + std::max(16, layout_->glyphs[2]->w)));
    EXPECT_EQ(layout_->glyphs.back()->y, 0);
}

TEST_F(StringLayoutTest, TheCacheReusesGlyphsWithoutMovingTheAtlasPen) {
    Lay("a");
    ASSERT_EQ(layout_->atlases.size(), 1u);
    const auto atlas = layout_->atlases[0];
    EXPECT_EQ(atlas->width, 256);
    const int pen = atlas->penX;
    EXPECT_EQ(atlas->useCount, 2);  // the glyph and its cache entry
    Lay("a");
    EXPECT_EQ(atlas->penX, pen);
    EXPECT_EQ(atlas->useCount, 3);
    ASSERT_EQ(layout_->glyphs.size(), 2u);
    EXPECT_TRUE(layout_->glyphs[1]->texture == atlas);
    EXPECT_EQ(layout_->glyphs[1]->sequence, 1);
    // Entries expire by age: 300 s over two (one atlas + 1).
    clock_->AdvanceMs(150000);
    layout_->PurgeGlyphCache();
    EXPECT_TRUE(layout_->glyphCache.empty());
    EXPECT_EQ(atlas->useCount, 2);
    // Without glyphs or entries the atlas goes too.
    layout_->Clear();
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_TRUE(layout_->atlases.empty());
    // A large format starts a 512-pixel atlas.
    layout_->fontHeight = 100;
    layout_->fontWeight = 28;
    Lay("a");
    EXPECT_EQ(layout_->atlases.at(0)->width, 512);
}

TEST_F(StringLayoutTest, TimeSlicesSpreadALongQueueOverPasses) {
    auto ticking = std::make_shared<TickingClock>();
    platform::SetClock(ticking);
    layout_->plotSliceTime = 5;
    layout_->plotCharPerFrame = 3;
    const std::string text(40, 'x');
    layout_->PushBack(text);
    std::vector<std::size_t> counts;
    for (int pass = 0; pass < 100 && !layout_->stBackQueue.empty(); ++pass) {
        const std::size_t before = layout_->glyphs.size();
        ASSERT_EQ(layout_->Update(), S_OK);
        counts.push_back(layout_->glyphs.size() - before);
    }
    EXPECT_EQ(layout_->glyphs.size(), 40u);
    EXPECT_GT(counts.size(), 1u);
    for (std::size_t c : counts) EXPECT_GE(c, 1u);
    EXPECT_EQ(layout_->plotCharPerFrame, -1);
    platform::SetClock(clock_);
}

TEST_F(StringLayoutTest, PageClearMidQueue) {
    Lay("ab\\dcd");
    EXPECT_TRUE(layout_->glyphs.empty());
    EXPECT_EQ(layout_->stText, "");
    EXPECT_EQ(layout_->stBackQueue, "cd");
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_EQ(layout_->glyphs.size(), 2u);
    EXPECT_EQ(layout_->stText, "cd");
    EXPECT_EQ(layout_->glyphs[0]->x, 0);
}

TEST_F(StringLayoutTest, CloneLaysTheShownTextOutAgain) {
    Lay("abc");
    auto clone = std::dynamic_pointer_cast<StringLayout>(layout_->Clone());
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->glyphs.empty());
    EXPECT_EQ(clone->stBackQueue, "abc");
    EXPECT_EQ(clone->textAreaWidth, layout_->textAreaWidth);
    ASSERT_EQ(clone->Update(), S_OK);
    EXPECT_EQ(clone->glyphs.size(), 3u);
    EXPECT_EQ(clone->stText, "abc");
    EXPECT_EQ(layout_->Attach(nullptr), E_FAIL);
    StringLayout orphan;
    EXPECT_EQ(orphan.Update(), E_FAIL);
    EXPECT_EQ(orphan.Draw(0, 0), E_FAIL);
    EXPECT_EQ(orphan.BindScript(), E_FAIL);
}

TEST_F(StringLayoutTest, BitmapFontGlyphsComeFirst) {
    Act::ActData act;
    const auto font = AddBitmapFont(act, "b", 8, 10, 12);
    layout_->bitmapFontIDs = {3, 4};
    Lay("ab");
    ASSERT_EQ(layout_->glyphs.size(), 2u);
    EXPECT_FALSE(layout_->glyphs[0]->fromBitmapFont);
    const auto& b = *layout_->glyphs[1];
    EXPECT_TRUE(b.fromBitmapFont);
    EXPECT_EQ(b.w, 10);
    EXPECT_EQ(b.h, 12);
    EXPECT_FALSE(b.texture);
    EXPECT_TRUE(b.sprite.Texture().SharesCellWith(font->handle));
    layer_->ownerAct = nullptr;
}

TEST_F(StringLayoutTest, DrawThroughPrintPatternsWithSavedStates) {
    Act::ActData act;
    AddBitmapFont(act, "z", 0, 6, 6);
    layout_->bitmapFontIDs = {4};
    Lay("abz");
    layout_->printPatterns = {{2.0f, 3.0f, 0, 0, 0, 128}, {}};
    const std::uint32_t magBefore = act_.GetSamplerState(0, 5);
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(10, 0), S_OK);
    const auto draws = rec_.recorder->Draws();
    // Two patterns over "a" and "b" (one glyph atlas: one run of four quads), then "z" as it is.
    ASSERT_EQ(draws.size(), 2u);
    ASSERT_EQ(draws[0].type, gfx::D3DPT_TRIANGLELIST);
    ASSERT_EQ(draws[0].primitiveCount, 8u);
    EXPECT_EQ(draws[1].type, gfx::D3DPT_TRIANGLESTRIP);
    // The top-left corner of quad q of draw d (six list vertices a quad in a run).
    const auto corner = [&](std::size_t d, std::size_t q) {
        Act::SpriteVertex v;
        std::memcpy(&v, draws[d].vertices.data() + q * 6 * sizeof v, sizeof v);
        return v;
    };
    EXPECT_EQ(corner(0, 0).diffuse, 0x80000000u);
    EXPECT_EQ(corner(0, 0).x, 10 + 100 + 2 - 0.5f);
    EXPECT_EQ(corner(0, 0).y, 50 + 3 - 0.5f);
    EXPECT_EQ(corner(0, 2).diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(corner(0, 2).x, 10 + 100 - 0.5f);
    EXPECT_EQ(corner(1, 0).diffuse, 0xFF000000u);  // the glyph's own colour: alpha with base colour black
    EXPECT_EQ(corner(1, 0).x, 10 + 100 + layout_->glyphs[2]->x - 0.5f);
    EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_MINFILTER], 3u);
    EXPECT_EQ(draws[0].samplerStates[0][gfx::D3DSAMP_MAGFILTER], 2u);
    EXPECT_EQ(act_.GetSamplerState(0, 5), magBefore);

    // Hidden layers draw nothing.
    layer_->visible = false;
    rec_.recorder->Clear();
    ASSERT_EQ(layout_->Draw(0, 0), S_OK);
    EXPECT_TRUE(rec_.recorder->Draws().empty());
    layer_->ownerAct = nullptr;
}

TEST_F(StringLayoutTest, DeviceResetGivesAtlasesNewTexturesToUpload) {
    Lay("a");
    ASSERT_EQ(layout_->atlases.size(), 1u);
    const auto atlas = layout_->atlases[0];
    EXPECT_FALSE(atlas->dirty);  // uploaded in the pass
    const auto before = atlas->texture.Get();
    ASSERT_TRUE(rec_.device->Reset(acttest::ContentParams()));
    ASSERT_TRUE(atlas->texture);
    EXPECT_NE(atlas->texture.Get(), before);
    EXPECT_TRUE(atlas->dirty);
    // The glyph shares the holder, so it draws with the new texture.
    EXPECT_EQ(layout_->glyphs[0]->sprite.Texture().Get(), atlas->texture.Get());
    ASSERT_EQ(layout_->Update(), S_OK);
    EXPECT_FALSE(atlas->dirty);
}

}  // namespace
