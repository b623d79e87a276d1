// zqtool act, run as the program: a bitmap font's glyph table written from JSON, dumped, and the
// dump written again to the same act file (the classes behind it are tested with the act library).
#include "tools/tests/zqtool_run.h"

namespace {

using ZqtoolActTest = ZqtoolDirTest;

TEST_F(ZqtoolActTest, BitmapFontGlyphTableRoundTrip) {
    Write("font.json", R"({"object": {"class": "ActData", "resources": [
        {"class": "BitmapFontResource", "properties": {"resourceID": 2, "default_font_width": 24},
         "glyphs": [{"name": "あ", "x": 24, "width": 24, "height": 24}, {"name": {"bytes": "8140"}, "y": 24}]}]}})");
    ToolRun made = Zqtool("act " + P("font.json") + " " + P("font.act"));
    ASSERT_EQ(made.status, 0) << made.out;
    ToolRun dumped = Zqtool("act --dump " + P("font.act"));
    ASSERT_EQ(dumped.status, 0) << dumped.out;
    EXPECT_NE(dumped.out.find("\"name\": \"あ\""), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("\"default_font_width\": 24"), std::string::npos) << dumped.out;

    Write("again.json", dumped.out);
    ToolRun again = Zqtool("act " + P("again.json") + " " + P("again.act"));
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(Read("again.act"), Read("font.act"));

    Write("bad.json", R"({"object": {"class": "BitmapFontResource", "glyphs": [{"name": "ＡＢＣＤＥＦＧ"}]}})");
    ToolRun bad = Zqtool("act " + P("bad.json") + " " + P("bad.act"));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("object.glyphs[0].name: a name holds at most 12 bytes"), std::string::npos) << bad.out;
}

}  // namespace
