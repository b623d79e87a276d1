/*
 * Checks the effect writer both as a library and as zqtool. JSON goes through ParseJson and
 * EffectFileFromJson into an EffectFile, WriteEffectFile turns that into bytes, and the game's own
 * Kv::cEftResChain loads those bytes. DumpEffectJson must then turn the bytes back into JSON that
 * rebuilds them byte for byte. Each error is checked for the path of the JSON value at fault. The
 * zqtool effect and efftex commands are also run as programs, with their exit status, output files
 * and messages checked.
 */
#include <picojson.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/core/effect_resource.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/effect_writer.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/json_text.h"

namespace {

// One entry per kind, ten in all, in load order. Flags mix a name with a number. Textures are
// given as an upper-case name, a lower-case name, a number, a listed name and non-ASCII text, so
// every way a name becomes an id is tried.
const char* const kAllKinds = R"({
  "header": {"hueShift": 12, "cameraMask": 3, "sizeScale": 0.5, "red": 2},
  "entries": [
    {"kind": "PARTICLE", "flags": ["randomRotation", 3],
     "fields": {"poolSize": 64, "layer1.texture": "spark", "shape": 2, "direction": 7, "orientation": 1}},
    {"kind": "SHINE", "fields": {"sineScale": {"from": 0.5, "to": 2, "curve": 1, "strength": 10}}},
    {"kind": "RING", "fields": {"innerColourStart": "0x80FF0000", "rotationEnd": [0, 90, 0]}},
    {"kind": "SPIRAL", "fields": {"layer2.texture": "RS"}},
    {"kind": "ELECT", "flags": 1},
    {"kind": "SPARK", "fields": {"layer3.texture": 12345}},
    {"kind": "RIPPLE", "fields": {"plane": 6}},
    {"kind": "BLUR", "fields": {"layer1.texture": "Glow", "layer2.texture": "火花"}},
    {"kind": "ZANBBD", "fields": {"history": 4, "samples": 2}},
    {"kind": "ZANPLU", "fields": {"colour8": "0x01020304"}}
  ],
  "names": ["unused", "Glow"]
})";

const std::string kFireCp932 = "\x89\xCE\x89\xD4";  // "火花" in code page 932

// Each step returns an error string that is empty on success, and the first failure stops the
// chain. On error this returns an empty vector, so callers must test error and not the bytes.
std::vector<std::uint8_t> FromJson(const std::string& text, std::string& error) {
    picojson::value doc;
    qvtools::EffectFile file;
    error = qvtools::ParseJson(doc, text);
    if (error.empty()) error = qvtools::EffectFileFromJson(doc, file);
    return error.empty() ? qvtools::WriteEffectFile(file) : std::vector<std::uint8_t>{};
}

TEST(EffectJson, RoundTripsThroughTheDump) {
    std::string error;
    const auto bytes = FromJson(kAllKinds, error);
    ASSERT_TRUE(error.empty()) << error;
    Kv::cEftResChain res;
    ASSERT_TRUE(res.Load(bytes)) << res.Error();
    // The entries come back in their JSON order, so Params()[i] is entries[i].
    ASSERT_EQ(res.Params().size(), 10u);
    EXPECT_EQ(res.HueShift(), 12);
    EXPECT_EQ(res.CameraMask(), 3u);
    EXPECT_EQ(res.SizeScale(), 0.5f);
    EXPECT_EQ(res.ColourMultiplier(0), 2.0f);
    EXPECT_EQ(res.Params()[0].Flags(), 2u | 8u);
    // Fields land at fixed byte offsets in each record and are read back by offset. The id written
    // for "spark" equals the one made from "SPARK", while TextureNames below keeps the text
    // "spark".
    EXPECT_EQ(res.Params()[0].U16(220), 64);
    EXPECT_EQ(res.Params()[0].U32(8), Kv::TextureIdFromName("SPARK"));
    // SHINE's sineScale curve: its "to" value 2 lands at offset 240 and its strength 10 at 245.
    EXPECT_EQ(res.Params()[1].F32(240), 2.0f);
    EXPECT_EQ(res.Params()[1].U8(245), 10);
    // A colour string is stored as its 32-bit value, and rotationEnd's y of 90 lands at 292.
    EXPECT_EQ(res.Params()[2].U32(328), 0x80FF0000u);
    EXPECT_EQ(res.Params()[2].F32(292), 90.0f);
    // SPIRAL's layer2 name "RS" is stored as the number 2, and the dump shows it as "RS" again.
    EXPECT_EQ(res.Params()[3].U32(60), 2u);
    EXPECT_EQ(res.Params()[4].Flags(), 1u);
    EXPECT_EQ(res.Params()[5].U32(112), 12345u);
    EXPECT_EQ(res.Params()[9].U32(268), 0x01020304u);
    // The direction field takes 0 to 15, and byte 0x72 holds direction 7 in its high nibble and
    // shape 2 in its low nibble.
    EXPECT_EQ(res.Params()[0].U8(240), 0x72);  // circle, outward
    EXPECT_EQ(res.Params()[0].U8(340), 0x13);  // quad along the direction
    // BLUR's non-ASCII texture name is converted to code page 932 before its id is made, so its id
    // matches kFireCp932's id.
    EXPECT_EQ(res.Params()[7].U32(60), Kv::TextureIdFromName(kFireCp932));
    // The listed names in their order, then the names the fields add.
    EXPECT_EQ(res.TextureNames(), (std::vector<std::string>{"unused", "Glow", "spark", kFireCp932}));

    // The dump keeps colours as hex strings and texture names as written. Feeding the dump back
    // through FromJson must give the same bytes as the first write.
    bool ok = false;
    const std::string dump = qvtools::DumpEffectJson(bytes, ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(dump.find("\"innerColourStart\": \"0x80FF0000\""), std::string::npos);
    EXPECT_NE(dump.find("\"layer2.texture\": \"RS\""), std::string::npos);
    EXPECT_NE(dump.find("\"layer2.texture\": \"火花\""), std::string::npos);
    EXPECT_NE(dump.find("\"direction\": 7"), std::string::npos);
    EXPECT_EQ(FromJson(dump, error), bytes) << error;
}

// Names that are not valid code page 932 are dumped as their bytes and written back unchanged.
TEST(EffectJson, NamesOutsideCp932KeepTheirBytes) {
    // A lone lead byte is not valid code page 932. The dump therefore writes the name as {"bytes":
    // "81"}, and the texture field as its numeric id.
    qvtools::EffectFile file;
    qvtools::SetEffectTexture(file, file.Add("BLUR")->record, 2, "\x81");  // a lone lead byte
    file.names.push_back("\xFF\xFE");
    const auto bytes = qvtools::WriteEffectFile(file);
    bool ok = false;
    const std::string dump = qvtools::DumpEffectJson(bytes, ok);
    ASSERT_TRUE(ok);
    EXPECT_NE(dump.find("\"bytes\": \"81\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"layer2.texture\": " + std::to_string(Kv::TextureIdFromName("\x81"))), std::string::npos);
    std::string error;
    EXPECT_EQ(FromJson(dump, error), bytes) << error;
}

// Each expected text is matched as a substring of the error, so both the path prefix and the
// message are checked. The last two cases break loader rules and must be caught by the writer.
TEST(EffectJson, ErrorsNameTheirPath) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"entries": [{"kind": "SMOKE"}]})", "entries[0].kind: unknown kind \"SMOKE\""},
        {R"({"entries": [{"kind": "RING"}, {"kind": "RING", "fields": {"segmnts": 2}}]})", "entries[1].fields.segmnts: unknown field"},
        {R"({"entries": [{"kind": "RING", "flags": ["hidden"]}]})", "entries[0].flags[0]: unknown flag"},
        {R"({"entries": [{"kind": "RING", "fields": {"segments": 256}}]})", "entries[0].fields.segments: expected a whole number"},
        {R"({"entries": [{"kind": "RING", "fields": {"innerColourEnd": "red"}}]})", "entries[0].fields.innerColourEnd: expected a colour"},
        {R"({"entries": [{"kind": "RING", "fields": {"height": {"form": 1}}}]})", "entries[0].fields.height.form: unknown key"},
        {R"({"entries": [{"kind": "RING", "fields": {"rotationEnd": [1, 2]}}]})", "entries[0].fields.rotationEnd: expected [x, y, z]"},
        {R"({"header": {"hue": 1}})", "header.hue: unknown key"},
        {R"({"entries": [{"kind": "RING", "fields": {"kind": 3}}]})", "entries[0].fields.kind: unknown field"},
        {R"({"entries": [{"kind": "PARTICLE", "fields": {"direction": 16}}]})", "entries[0].fields.direction: expected a whole number from 0 to 15"},
        {R"({"names": ["a", 3]})", "names[1]: expected a name"},
        {R"({"names": [{"bytes": "8G"}]})", "names[0].bytes: expected hexadecimal digits"},
        {R"({"names": [{"bytes": "4100"}]})", "names[0]: a name holds no zero byte"},
        // What the loader refuses is refused before writing, with the loader's rule.
        {R"({"entries": [{"kind": "RING"}, {"kind": "RIPPLE", "fields": {"ringVertices": 40}}]})",
         "entries[1]: the game refuses this entry: RIPPLE: ring vertex count outside 2 to 32"},
        {R"({"entries": [{"kind": "RIPPLE", "fields": {"plane": 7}}]})",
         "entries[0]: the game refuses this entry: RIPPLE: plane mode above 6"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The returned bytes are not used here; only the error text is checked.
        FromJson(c.json, error);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " -> " << error;
    }
}

class ZqtoolEffectTest : public ZqtoolDirTest {};

// Three independent blocks: a full round trip, a loader rule broken on purpose, and a misspelt
// flag.
TEST_F(ZqtoolEffectTest, WritesDumpsAndNamesTheRefusedRule) {
    {
        std::ofstream(P("all.json")) << kAllKinds;
        const ToolRun write = Zqtool("effect " + P("all.json") + " " + P("all.eft"));
        ASSERT_EQ(write.status, 0) << write.out;
        const ToolRun dump = Zqtool("effect --dump " + P("all.eft"));
        EXPECT_EQ(dump.status, 0) << dump.out;
        EXPECT_NE(dump.out.find("\"kind\": \"ZANPLU\""), std::string::npos);
    }
    {
        std::ofstream(P("bad.json")) << R"({"entries": [{"kind": "RIPPLE", "fields": {"plane": 7}}]})";
        const ToolRun write = Zqtool("effect " + P("bad.json") + " " + P("bad.eft"));
        EXPECT_NE(write.status, 0);
        EXPECT_NE(write.out.find("RIPPLE: plane mode above 6"), std::string::npos) << write.out;
        // A refused entry leaves no output file behind. "rawKind" 11 lets the file be written
        // anyway, and the dump then fails and names the kind range it breaks.
        EXPECT_FALSE(std::filesystem::exists(P("bad.eft")));
        // A fixture's odd entry is written as asked, and the dump names the rule the loader breaks.
        std::ofstream(P("bad.json")) << R"({"entries": [{"kind": "RIPPLE", "rawKind": 11, "fields": {"plane": 7}}]})";
        ASSERT_EQ(Zqtool("effect " + P("bad.json") + " " + P("bad.eft")).status, 0);
        const ToolRun dump = Zqtool("effect --dump " + P("bad.eft"));
        EXPECT_NE(dump.status, 0);
        EXPECT_NE(dump.out.find("entry 0: kind 11 outside 1 to 10"), std::string::npos) << dump.out;
    }
    {
        std::ofstream(P("typo.json")) << R"({"entries": [{"kind": "RING", "flags": ["hiden"]}]})";
        const ToolRun write = Zqtool("effect " + P("typo.json") + " " + P("typo.eft"));
        EXPECT_NE(write.status, 0);
        EXPECT_NE(write.out.find("entries[0].flags[0]: unknown flag"), std::string::npos) << write.out;
    }
}

TEST_F(ZqtoolEffectTest, EffTexWrapsImagesAndDumpsTheHeader) {
    // A 1×1 red PNG. The texture file is 32 bytes followed by the image: the first 16 bytes are
    // zero, and byte 16 holds the header length 16.
    qvtools::PngSpec png;
    png.width = png.height = 1;
    png.pixels = {255, 0, 0};
    const auto image = qvtools::WritePNG(png);
    Write("red.png", std::string(image.begin(), image.end()));
    const ToolRun write = Zqtool("efftex " + P("red.png") + " " + P("red.tex"));
    ASSERT_EQ(write.status, 0) << write.out;
    std::ifstream in(P("red.tex"), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, qvtools::WriteEffectTexture(image));
    ASSERT_EQ(bytes.size(), 32 + image.size());
    EXPECT_EQ(bytes[16], 16);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 16, [](std::uint8_t b) { return b == 0; }));

    const ToolRun dump = Zqtool("efftex --dump " + P("red.tex"));
    EXPECT_EQ(dump.status, 0) << dump.out;
    EXPECT_NE(dump.out.find("header length 16"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("PNG"), std::string::npos) << dump.out;

    // Refusals: not an image, a short file, a length past the end.
    Write("text.txt", "hello");
    EXPECT_NE(Zqtool("efftex " + P("text.txt") + " " + P("t.tex")).status, 0);
    // 31 zero bytes are one short of the 32-byte header. The next file sets the header length to
    // 17, which runs past the end of a 32-byte file.
    Write("short.tex", std::string(31, '\0'));
    EXPECT_NE(Zqtool("efftex --dump " + P("short.tex")).status, 0);
    std::string past(32, '\0');
    past[16] = 17;
    Write("past.tex", past);
    const ToolRun bad = Zqtool("efftex --dump " + P("past.tex"));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("past the end"), std::string::npos) << bad.out;
}

}  // namespace
