// Act files written from JSON through the act classes: the round trip through the reader and the
// dump, the fixture options of old and odd files, and errors that name their place.
#include <gtest/gtest.h>

#include "act/content/bitmap_font_resource.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/act_doc_fixture.h"
#include "tools/writers/act_json.h"
#include "tools/writers/json_text.h"
#include "platform/text/text.h"

namespace {

using acttest::ActDocTest;
using qvtools::Bytes;

// Tests write act files from JSON with qvtools::ActFileFromJson and load them through the act
// reader of the ActDocTest fixture, checking classes, links and properties, and that DumpActJson
// turns the bytes back into JSON that writes the same bytes. FromJson parses the text, expecting
// no parse error, then converts it; with an error pointer the conversion error goes back to the
// caller, otherwise it must be empty. Error cases check that each message starts with the dotted
// JSON path of the faulty member and that no bytes come out.
Bytes FromJson(const std::string& text, std::string* error = nullptr) {
    picojson::value doc;
    const std::string parseError = qvtools::ParseJson(doc, text);
    EXPECT_EQ(parseError, "");
    Bytes out;
    const std::string e = qvtools::ActFileFromJson(doc, out);
    if (error != nullptr) *error = e;
    else
        EXPECT_EQ(e, "");
    return out;
}

// A layer named menu (a sprite key frame, a time line, a script) under a root, and an image.
constexpr const char* kDocument = R"({
 "header": {"skipped": 8, "fill": 165},
 "object": {"class": "ActData", "properties": {"stName": "title", "screenWidth": 640, "offsetX": 0.25},
  "script": {"text": "g <- 1;"},
  "layers": [
   {"class": "Layer", "properties": {"stName": "root", "layerID": 1}},
   {"class": "Layer", "properties": {"stName": "menu", "layerID": 2, "parentID": 1, "resourceID": 3, "dst_x": 3.5},
    "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 2, "activeLength": 5},
                   "layout": {"class": "SpriteLayout", "properties": {"alpha": 0.5, "roll.z": 90}}}],
    "extra": [{"class": "TimeLine", "properties": {"keyIndex": 2}, "entries": [[1, 2], [3, 4294967295]]}],
    "script": {"text": "function OnOK() {}", "filePath": "menu.nut"}}],
  "resources": [{"class": "ImageResource", "properties": {"resourceID": 3, "stName": "img", "src_width": 64}}]}})";

TEST_F(ActDocTest, JsonRoundTripThroughTheReaderAndTheDump) {
    const Bytes bytes = FromJson(kDocument);
    bool ok = false;
    auto act = Load(bytes, false, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(act->stName, "title");
    EXPECT_EQ(act->offsetX, 0.25f);
    ASSERT_EQ(act->layers.size(), 2u);
    const auto& menu = act->layers[1];
    // parentID 1 links menu to the root layer, and resourceID 3 links it to the image resource.
    EXPECT_EQ(menu->parent.lock(), act->layers[0]);
    EXPECT_EQ(menu->resource, act->resources.at(0));
    auto* sprite = dynamic_cast<Act::SpriteLayout*>(menu->FirstLayout());
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->roll_z, 90);
    auto* line = dynamic_cast<Act::TimeLine*>(menu->extraObjects.at(0).get());
    ASSERT_NE(line, nullptr);
    // 4294967295, the largest 32-bit unsigned value, comes through as a number.
    EXPECT_EQ(line->entries.back().second, 4294967295u);
    EXPECT_EQ(menu->script.GetFilePath(), "menu.nut");

    // The dump writes back to the same bytes.
    const std::string dumped = qvtools::DumpActJson(bytes, ok);
    ASSERT_TRUE(ok) << dumped;
    EXPECT_EQ(FromJson(dumped), bytes);
    // Dotted property names such as roll.z keep that form in the dump.
    EXPECT_NE(dumped.find("\"roll.z\": 90"), std::string::npos);
}

TEST_F(ActDocTest, JsonFixtureOptionsWriteOldAndOddFiles) {
    // A legacy class name, a schema without "useKeyTimeline" (key frames go to frame 0 at the
    // layer's place), reordered and unknown properties (skipped by their size).
    const Bytes bytes = FromJson(R"({"object": {"class": ".?AVCAct@@", "layers": [
        {"class": ".?AVCActLayer@@", "properties": {"dst_x": 6, "stName": "old"},
         "schema": {"omit": ["useKeyTimeline"], "order": ["visible", "dst_x"],
                    "extra": [{"name": "future", "type": 3, "value": "later"}, {"name": "n", "type": 5, "value": -2}]},
         "keyFrames": [{"class": ".?AVCActKey@@", "properties": {"beginFrame": 40, "activeLength": 9}}]}]}})");
    bool ok = false;
    auto act = Load(bytes, false, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(act->layers.size(), 1u);
    // Legacy class names and the two extra properties do not stop the load, and the reordered
    // properties still land in their fields.
    EXPECT_EQ(act->layers[0]->stName, "old");
    EXPECT_EQ(act->layers[0]->dst_x, 6);
    const Act::KeyFrame* key = act->layers[0]->GetKeyFrame(0);
    ASSERT_NE(key, nullptr);
    // beginFrame 40 and activeLength 9 from the JSON give way to 0 and 1, and layerX takes the
    // layer's dst_x of 6.
    EXPECT_EQ(key->beginFrame, 0);
    EXPECT_EQ(key->activeLength, 1);
    EXPECT_EQ(key->layerX, 6);
}

// Text written as readable UTF-8 is stored as the game's CP932 bytes.
TEST_F(ActDocTest, JsonCp932StringsAreStoredAsCp932) {
    bool ok = false;
    auto act = Load(FromJson(R"({"object": {"class": "ActData", "properties": {"stName": {"cp932": "タイトル"}}}})"),
                    false, &ok);
    ASSERT_TRUE(ok);
    // stName holds the converted bytes, not the UTF-8 text given.
    EXPECT_EQ(act->stName, "\x83\x5e\x83\x43\x83\x67\x83\x8b");
}

// A nested act's file reference is stored as given: relative to the game's program folder, never
// resolved against the writing tool's folder.
TEST_F(ActDocTest, JsonClassObjectStoresANestedActReferenceAsGiven) {
    const Bytes bytes = FromJson(R"({"object": {"class": "ActData", "resources": [{"class": "ActFileResource",
        "properties": {"resourceID": 5, "stName": "logo"}, "classObject": {"class": "ActFileResourceInfo",
        "properties": {"resourceID": 5, "stFilePath": "data/act/logo", "stFileExt": "act"}}}]}})");
    const std::string text(bytes.begin(), bytes.end());
    // The path with its length in front: nothing was put before it.
    EXPECT_NE(text.find(std::string("\x0d\0\0\0", 4) + "data/act/logo"), std::string::npos);
    bool ok = false;
    auto act = Load(bytes, false, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(act->resources.size(), 1u);
}

TEST_F(ActDocTest, JsonErrorsNameTheirPlace) {
    // Each case pairs a JSON text with the exact message expected, which starts with the dotted
    // path to the fault.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"object": {"class": "Nope"}})", "object.class: unknown class 'Nope'"},
        {R"({"object": {"class": "ActData", "layers": [{"class": "Layer", "properties": {"nope": 1}}]}})",
         "object.layers[0].properties.nope: unknown property"},
        {R"({"object": {"class": "ActData", "properties": {"screenWidth": "wide"}}})",
         "object.properties.screenWidth: expected a whole number"},
        {R"({"object": {"class": "ActData", "layers": [{"class": "Layer", "keyFrames": [{"class": "KeyFrame",
            "layout": {"class": "Layer2"}}]}]}})",
         "object.layers[0].keyFrames[0].layout.class: unknown class 'Layer2'"},
        {R"({"object": {"class": "ActData", "colour": 1}})", "object.colour: unknown member"},
        {R"({"object": {"class": "ActData", "script": {"bytecode": "fz"}}})", "object.script: expected hexadecimal digits"},
        {R"({"object": {"class": "TimeLine", "entries": [[1]]}})", "object.entries[0]: expected a pair of numbers"},
        {R"({"head": 1})", "head: unknown member"},
        {R"({"object": {"class": "ActData", "properties": {"stName": {"cp932": "\ud83d\ude00"}}}})",
         "object.properties.stName: expected UTF-8 text that CP932 can hold"},
    };
    for (const auto& [json, expected] : cases) {
        std::string error;
        const Bytes out = FromJson(json, &error);
        EXPECT_EQ(error, expected) << json;
        // A failed conversion leaves the output empty.
        EXPECT_TRUE(out.empty());
    }
    bool ok = true;
    // The dump refuses a file whose version is not 1, says so in its text and sets ok to false.
    EXPECT_EQ(qvtools::DumpActJson({'A', 'C', 'T', '1', 2, 0, 0, 0}, ok), "version 2 is not 1");
    EXPECT_FALSE(ok);
}

// A bitmap font's glyph table in readable form: names as text (or bytes where text cannot say
// them), the rectangles, the font's own default sizes; the dump writes back to the same bytes.
TEST_F(ActDocTest, JsonBitmapFontGlyphTable) {
    // Glyph members left out take defaults; the empty object gives a glyph with an empty name.
    const Bytes bytes = FromJson(R"({"object": {"class": "ActData", "resources": [
        {"class": "BitmapFontResource", "properties": {"resourceID": 4, "stName": "kana",
         "default_font_width": 16, "default_font_height": 18},
         "glyphs": [{"name": "あ", "x": 16, "y": 2, "width": 16, "height": 18},
                    {"name": "A", "x": -1, "height": 7},
                    {"name": {"bytes": "ff00ee"}},
                    {"name": "ＡＢＣＤＥＦ", "width": 3},
                    {}]}]}})");
    bool ok = false;
    auto act = Load(bytes, false, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(act->resources.size(), 1u);
    auto* font = dynamic_cast<Act::BitmapFontResource*>(act->resources[0].get());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->stName, "kana");
    EXPECT_EQ(font->default_font_width, 16);
    EXPECT_EQ(font->default_font_height, 18);
    ASSERT_EQ(font->glyphs.size(), 5u);
    // Lookup is by the CP932 bytes of the name, so the UTF-8 text is converted first.
    const Act::BitmapFontGlyph* kana = font->FindGlyph(platform::text::Utf8ToCp932("あ").value());
    ASSERT_NE(kana, nullptr);
    EXPECT_EQ(std::vector<int>({kana->x, kana->y, kana->width, kana->height}), std::vector<int>({16, 2, 16, 18}));
    EXPECT_EQ(font->FindGlyph("A")->x, -1);
    // The hex name is stored as given, and the byte after its three bytes is zero.
    EXPECT_EQ(std::string(font->glyphs[2].name, 4), std::string("\xff\0\xee\0", 4));
    // Six full-width letters take two CP932 bytes each, filling all 12 name bytes.
    EXPECT_EQ(font->glyphs[3].width, 3) << "twelve bytes, no terminator";

    const std::string dumped = qvtools::DumpActJson(bytes, ok);
    ASSERT_TRUE(ok) << dumped;
    EXPECT_EQ(FromJson(dumped), bytes);
    // The dump shows readable names as text, the name that text cannot say as hex bytes, and the
    // empty glyph's name as an empty string.
    for (const char* shown : {"\"name\": \"あ\"", "\"bytes\": \"ff00ee\"", "\"name\": \"ＡＢＣＤＥＦ\"", "\"name\": \"\"",
                              "\"default_font_height\": 18"})
        EXPECT_NE(dumped.find(shown), std::string::npos) << shown << "\n" << dumped;

    // Seven full-width letters make 14 bytes and 13 hex pairs make 13, both over the 12-byte
    // limit.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"name": "ＡＢＣＤＥＦＧ"})", "object.glyphs[0].name: a name holds at most 12 bytes"},
        {R"({"name": {"bytes": "00112233445566778899aabbcc"}})", "object.glyphs[0].name: a name holds at most 12 bytes"},
        {R"({"name": "\u0000"})", "object.glyphs[0].name: a name holds no zero byte"},
        {R"({"name": "😀"})", "object.glyphs[0].name: not in code page 932"},
        {R"({"name": 5})", "object.glyphs[0].name: expected a name or {\"bytes\": hex}"},
        {R"({"name": {"bytes": "xy"}})", "object.glyphs[0].name.bytes: expected hexadecimal digits"},
        {R"({"x": 1.5})", "object.glyphs[0].x: expected a whole number"},
        {R"({"left": 1})", "object.glyphs[0].left: unknown member"},
    };
    for (const auto& [glyph, expected] : errors) {
        std::string error;
        // Each glyph is tried alone in a font resource at the top level, hence the path
        // object.glyphs[0].
        FromJson(std::string(R"({"object": {"class": "BitmapFontResource", "glyphs": [)") + glyph + "]}}", &error);
        EXPECT_EQ(error, expected) << glyph;
    }
}

}  // namespace
