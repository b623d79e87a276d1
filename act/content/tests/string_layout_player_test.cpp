// String layouts inside a staged act: a layout read from the act file lays its text out on the
// player's passes, "CreateLayerString" makes a bound text layer, a layer snapshot takes the size
// of its text, and suspension drops glyph caches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "act/content/render_target.h"
#include "act/content/string_layout.h"
#include "act/content/tests/player_fixture.h"

namespace {

using acttest::PlayerTest;
using Act::S_OK;
using Act::StringLayout;

// One act named "title" with a single layer "text" at x = 30, shown for frames 0 to 100. Its
// string layout holds "abc" at height 20 with bitmap font IDs 5 and 6.
constexpr const char* kAct = R"({"object": {"class": "ActData", "properties": {"stName": "title", "resolutionMs": 16},
  "layers": [{"class": "Layer", "properties": {"stName": "text", "layerID": 1, "dst_x": 30},
    "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 100, "layerX": 30},
      "layout": {"class": "StringLayout", "properties": {"stText": "abc", "fontHeight": 20},
                 "fontIDs": [5, 6]}}]}]}})";

// Yields null for a null layer, or when the first layout is not a string layout.
StringLayout* TextOf(Act::Layer* layer) {
    return layer != nullptr ? dynamic_cast<StringLayout*>(layer->FirstLayout()) : nullptr;
}

TEST_F(PlayerTest, StoredStringLayoutsLayOutOnThePlayersPasses) {
    Build(kAct);
    Stage();
    // PrepareRender runs the layout pass that turns the three characters into three glyphs and
    // leaves the glyph cache non-empty, as checked below.
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    StringLayout* text = TextOf(player_->GetLayer(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->bitmapFontIDs, (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(text->stText, "abc");
    EXPECT_EQ(text->glyphs.size(), 3u);
    EXPECT_EQ(text->layerX, 30);
    // Scripts reach the layer under the act's name, "title".
    EXPECT_EQ(Eval("::title.text.layout.st_text"), "abc");
    EXPECT_EQ(Eval("::title.text.height"), std::to_string(text->TextAreaHeight()));

    // Suspension drops the glyph caches of the stage's string layouts.
    ASSERT_FALSE(text->glyphCache.empty());
    player_->Suspend();
    EXPECT_TRUE(text->glyphCache.empty());
    player_->Resume();
}

TEST_F(PlayerTest, ActJsonWritesAndDumpsBitmapFontIDs) {
    bool ok = false;
    const std::string dump = qvtools::DumpActJson(acttest::ActFromJson(kAct), ok);
    ASSERT_TRUE(ok) << dump;
    // The dump writes fontIDs as a multi-line array and derives font_count from its two entries.
    EXPECT_NE(dump.find("\"fontIDs\": [\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"font_count\": 2"), std::string::npos);
    EXPECT_EQ(dump.find("classData"), std::string::npos);
    picojson::value doc;
    ASSERT_EQ(qvtools::ParseJson(doc, R"({"object": {"class": "ActData", "layers": [{"class": "Layer", "keyFrames":
        [{"class": "KeyFrame", "layout": {"class": "StringLayout", "fontIDs": ["x"]}}]}]}})"), "");
    qvtools::Bytes out;
    // The non-numeric font ID parses as JSON, but the act conversion returns a message naming
    // fontIDs.
    EXPECT_NE(qvtools::ActFileFromJson(doc, out).find("fontIDs"), std::string::npos);
}

TEST_F(PlayerTest, CreateLayerStringAndSnapshotsSizedByTheText) {
    Build(kAct);
    Stage();
    Act::Layer* layer = player_->CreateLayerString("made", false);
    ASSERT_NE(layer, nullptr);
    StringLayout* text = TextOf(layer);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(Exec("::title.made.layout.PushBack(\"hello\");"), "");
    // By the time CreateLayerSnap returns, the pushed text has been laid out. The snapshot takes
    // the text area's width and height.
    Act::RenderTarget* snap = player_->CreateLayerSnap(layer);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(text->stText, "hello");
    EXPECT_GT(text->textAreaWidth, 0);
    EXPECT_EQ(snap->image_width, text->textAreaWidth);
    EXPECT_EQ(snap->image_height, text->TextAreaHeight());
    EXPECT_EQ(Eval("::title.made.width"), std::to_string(text->textAreaWidth));
}

}  // namespace
