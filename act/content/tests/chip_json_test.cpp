// Chip files written from JSON: the round trip through the tile resource's reader and the dump, in
// both texture forms and with attached act objects, and errors that name their place.
#include <gtest/gtest.h>

#include "act/content/map2d_layout.h"
#include "act/content/tests/act_doc_fixture.h"
#include "act/content/tile_resource.h"
#include "tools/writers/act_json.h"
#include "tools/writers/chip_json.h"
#include "tools/writers/json_text.h"

namespace {

using acttest::ActDocTest;
using qvtools::Bytes;

// Parses the text and writes a chip file into out. It returns the parse error or the writer's
// error, and an empty string on success.
std::string Write(const std::string& text, Bytes& out) {
    picojson::value doc;
    if (std::string e = qvtools::ParseJson(doc, text); !e.empty()) return e;
    return qvtools::ChipFileFromJson(doc, out);
}

// A template in which VERSION and ATTACHED are replaced per test. Chip 5 gives only its ID, so
// every other field takes its default. flag0 is the largest unsigned 32-bit value.
constexpr const char* kChips = R"({"version": VERSION, "extension": "0102", "recordSize": 120,
 "chips": [{"chipID": 5}, {"chipID": 9, "textureID": 2, "left": 4, "top": 8, "width": 32, "height": 16, "flag0": 4294967295,
            "visible": false, "boundType": 1, "boundWidth": -3, "drawOffsetX": -5, "drawOffsetY": 7ATTACHED}],
 "textures": [{"resourceID": 2, "path": "/img/b.png"}]})";

// Attached objects are read with the file's version: a reserved layout only reads version 1.
std::string WithVersion(int version) {
    std::string text = kChips;
    // The replace lengths 7 and 8 are the lengths of the placeholders "VERSION" and "ATTACHED".
    text.replace(text.find("VERSION"), 7, std::to_string(version));
    text.replace(text.find("ATTACHED"), 8,
                 version == 1 ? R"(, "attached": {"class": "ReservedLayout", "properties": {"st_layout_name": "door"}})"
                              : "");
    return text;
}

TEST_F(ActDocTest, ChipJsonRoundTrip) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        Bytes bytes;
        ASSERT_EQ(Write(WithVersion(version), bytes), "");
        // LoadChipFile resolves stChipFile against the folder root, so the bytes are written there
        // first.
        dir_.Write("chips.2dmc", acttest::AsText(bytes));
        auto tile = acttest::Fresh<Act::TileResource>();
        tile->stChipFile = "chips.2dmc";
        ASSERT_TRUE(tile->LoadChipFile(dir_.Root()));
        const Act::TileInfo* chip = tile->GetChipInfo(9);
        ASSERT_NE(chip, nullptr);
        // 4294967295 from the JSON must come back as all 32 bits set.
        EXPECT_EQ(chip->flag0, 0xFFFFFFFFu);
        EXPECT_FALSE(chip->visible);
        EXPECT_EQ(chip->boundWidth, -3);
        EXPECT_EQ(chip->drawOffsetY, 7);
        EXPECT_EQ(chip->attached != nullptr, version == 1);
        // Chip 5 names no visibility in the JSON, so the loaded chip is visible by default.
        EXPECT_TRUE(tile->GetChipInfo(5)->visible);
        ASSERT_TRUE(tile->GetTextureInfo(2));
        EXPECT_EQ(tile->GetTextureInfo(2)->stFilePath, "/img/b.png");

        bool ok = false;
        // Dumping the bytes to JSON and writing that JSON again must give identical bytes, so the
        // dump keeps every field the writer stores.
        const std::string dumped = qvtools::DumpChipJson(bytes, ok);
        ASSERT_TRUE(ok) << dumped;
        Bytes again;
        ASSERT_EQ(Write(dumped, again), "");
        EXPECT_EQ(again, bytes);
    }
}

// Act files with a chip map layout (its chips as records) and a tile resource.
TEST_F(ActDocTest, ActJsonWritesMapLayoutsAndTileResources) {
    // One layer whose key frame holds a chip map layout with a scale of 2, plus a chip resource
    // that the loaded document returns as a TileResource.
    const std::string text = R"({"object": {"class": "ActData",
      "layers": [{"class": "Layer", "properties": {"stName": "map", "resourceID": 4},
        "keyFrames": [{"class": "KeyFrame", "layout": {"class": "Map2DLayout", "properties": {"scale": 2, "curringType": 1},
          "chips": [{"chipID": 7, "left": 32, "top": -16, "scaleX": 0.5, "rotation": 90, "boundWidth": 3},
                    {"chipID": 8}]}}]}],
      "resources": [{"class": "ChipResource", "properties": {"resourceID": 4, "stChipFile": "map.2dmc"}}]}})";
    picojson::value doc;
    ASSERT_EQ(qvtools::ParseJson(doc, text), "");
    Bytes bytes;
    ASSERT_EQ(qvtools::ActFileFromJson(doc, bytes), "");
    bool ok = false;
    auto act = Load(bytes, true, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(act->resources.size(), 1u);
    auto* tile = dynamic_cast<Act::TileResource*>(act->resources[0].get());
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->stChipFile, "map.2dmc");
    auto* map = dynamic_cast<Act::Map2DLayout*>(act->layers[0]->GetKeyFrame(0)->layout.get());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->scale, 1.0f);  // never stored
    EXPECT_EQ(map->curringType, 1);
    ASSERT_EQ(map->chips.size(), 2u);
    EXPECT_EQ(map->chips[0].top, -16);
    EXPECT_EQ(map->chips[0].scaleX, 0.5f);
    // Only scaleX is given, so scaleY reads back as 1.
    EXPECT_EQ(map->chips[0].scaleY, 1.0f);
    EXPECT_EQ(map->chips[0].rotation, 90.0f);
    EXPECT_EQ(map->chips[0].boundWidth, 3);
    EXPECT_EQ(map->chips[1].chipID, 8);

    // The dump must list the layout's chips, and re-writing the dump must reproduce the bytes.
    const std::string dumped = qvtools::DumpActJson(bytes, ok);
    ASSERT_TRUE(ok) << dumped;
    EXPECT_NE(dumped.find("\"chips\""), std::string::npos);
    picojson::value again;
    ASSERT_EQ(qvtools::ParseJson(again, dumped), "");
    Bytes rewritten;
    ASSERT_EQ(qvtools::ActFileFromJson(again, rewritten), "");
    EXPECT_EQ(rewritten, bytes);

    // A fractional chip ID fails, and the error's path names the object, the chip array index and
    // the member.
    const std::string bad = R"({"object": {"class": "Map2DLayout", "chips": [{"chipID": 1.5}]}})";
    ASSERT_EQ(qvtools::ParseJson(doc, bad), "");
    EXPECT_EQ(qvtools::ActFileFromJson(doc, bytes), "object.chips[0].chipID: expected a whole number");
}

TEST(ChipJson, ErrorsNameTheirPlace) {
    // Holds the content binders registered for the test's lifetime, as the fixtures do.
    acttest::ContentBinders binders;
    struct Case {
        const char* json;
        const char* error;
    };
    // Error paths join member names with dots and array indices in brackets. An unknown member at
    // the top level is placed under "chips file".
    const Case cases[] = {
        {R"({"chips": [{"chipID": 1, "widht": 3}]})", "chips[0].widht: unknown member"},
        {R"({"chips": [{"width": 40000}]})", "chips[0].width: expected an integer from -32768 to 32767"},
        {R"({"chips": [{"visible": 1}]})", "chips[0].visible: expected true or false"},
        {R"({"chips": [{"attached": {"class": "Nope"}}]})", "chips[0].attached.class: unknown class 'Nope'"},
        {R"({"version": 4})", "version: expected 0 to 3"},
        {R"({"extension": "0g"})", "extension: expected hexadecimal digits"},
        {R"({"textures": [{"resourceID": -1}]})", "textures[0].resourceID: expected an integer from 0 to 4294967295"},
        {R"({"texture": []})", "chips file.texture: unknown member"},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(Write(c.json, out), c.error) << c.json;
        // A failed write leaves the output empty.
        EXPECT_TRUE(out.empty());
    }
    bool ok = true;
    // The dump checks the leading magic bytes and clears ok when they differ from "2DMC".
    EXPECT_EQ(qvtools::DumpChipJson({'2', 'D', 'M', 'X'}, ok), "not a chip file (no \"2DMC\")");
    EXPECT_FALSE(ok);
}

}  // namespace
