// zqtool take, run as the program: the file it writes is the writer's from the same description,
// embedded images become "ZQBM", and a bad description is refused with its place named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "framework/png_decoder.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/take_writer.h"

namespace {

namespace fs = std::filesystem;

// Write hides the base class's Write and writes in text mode.
class ZqtoolTake : public ZqtoolDirTest {
protected:
    void Write(const std::string& name, const std::string& text) const { std::ofstream(root_ / name) << text; }
};

// The description has three textures, two by name and one embedded from dot.png in the test
// folder, and a null second source. Its entries are a motion with a take, a next and a link.
constexpr const char* kDescription = R"({
  "version": 16,
  "sources": [3, null],
  "textures": [{"name": "body.png"}, {"name": "sheet.png", "region": [0, 0, 8, 8]}, {"embed": "dot.png"}],
  "entries": [
    {"motion": 3, "take": {"loop": false, "values": [1, 2], "keyframes": [
      {"duration": 4, "layers": [
         {"texture": 0, "rect": [0, 0, 16, 16], "anchor": [8, 8], "colour": [255, 128, 0, 255], "blend": 1},
         {"texture": 2, "kind": "ring", "ring": [4, 8, 12], "rect": [0, 0, 2, 2], "composite": 1},
         {"empty": true}],
       "values": [7], "flags": [1, 2],
       "boxes": [[[0, 0, 9, 19]], [], [[0, 0, 3, 3, 45]]], "points": [[1, -1]]}]}},
    {"next": {"keyframes": [{"duration": 2}]}},
    {"link": [4, 3]}
  ]
})";

TEST_F(ZqtoolTake, WritesTheDescribedFile) {
    // dot.png is 2x2 with three bytes per pixel, all 0x7F. It has to exist on disk because the
    // description embeds it by name.
    qvtools::PngSpec png;
    png.width = png.height = 2;
    png.pixels.assign(2 * 2 * 3, 0x7F);
    const qvtools::Bytes dot = qvtools::WritePNG(png);
    std::ofstream(root_ / "dot.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(dot.data()), static_cast<std::streamsize>(dot.size()));
    Write("take.json", kDescription);

    const ToolRun run = Zqtool("take " + P("take.json") + " " + P("take.bin"));
    ASSERT_EQ(run.status, 0) << run.out;

    std::vector<std::string> embedded;
    // The embedding callback for the parse below records each name it is asked for and turns dot's
    // PNG bytes into ZQBM bytes through the game's reader and the ZQBM writer. It ignores the name
    // and always converts dot, because dot is the only embedded texture.
    auto embed = [&](const std::string& name, qvtools::Bytes& zqbm, std::string&) {
        embedded.push_back(name);
        ZQ4::MemorySource source(dot.data(), dot.size());
        ZQ4::BitmapImage image;
        if (!ZQ4::ReadPNG(image, source, false)) return false;
        zqbm = qvtools::WriteZQBM(image);
        return true;
    };
    qvtools::TakeFileSpec spec;
    std::string error;
    ASSERT_TRUE(qvtools::TakeFileFromJson(kDescription, spec, error, embed)) << error;
    // Only the third texture embeds an image, so the callback runs exactly once.
    EXPECT_EQ(embedded, std::vector<std::string>{"dot.png"});
    // The program's file must equal what the writer makes from the spec parsed here.
    EXPECT_EQ(Read("take.bin"), qvtools::WriteTakeFile(spec));

    // The description's readable fields in the file's terms.
    const qvtools::TakeLayerSpec& layer = spec.entries[0].take.keyFrames[0].layers[0];
    EXPECT_EQ(layer.mode, 2) << "colour and blend make a full record";
    // The description's colour [255, 128, 0, 255] is red, green, blue, alpha; the record stores
    // alpha first, which gives 255, 255, 128, 0.
    EXPECT_EQ(layer.argb, (std::array<std::uint8_t, 4>{255, 255, 128, 0}));
    EXPECT_EQ(spec.entries[0].take.keyFrames[0].layers[1].selector, 3) << "source function 1";
    // The third layer is the one marked "empty".
    EXPECT_EQ(spec.entries[0].take.keyFrames[0].layers[2].type, 2);
    EXPECT_EQ(spec.entries[2].kind, qvtools::TakeEntrySpec::kLink);
    // A null source stays in the list as an absent entry, so the sources after it keep their
    // indices.
    EXPECT_FALSE(spec.sources[1].present);
}

// Each bad description must make the program exit with status exactly 1 and print its message,
// which names the place in the description.
TEST_F(ZqtoolTake, RefusesBadDescriptions) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"{", "zqtool take:"},
        {R"({"entries": [{"motion": 1}]})", "entries[0]: a motion needs \"take\""},
        {R"({"entries": [{"motion": 1, "take": {"keyframes": [{"layers": [{"blend": 9}]}]}}]})",
         "entries[0].take.keyframes[0].layers[0].blend"},
        {R"({"textures": [{"embed": "missing.png"}]})", "cannot read"},
        {R"({"version": 9})", "version"},
        // A misspelt key would write a file that draws nothing.
        {R"({"texture": [{"name": "a.png"}]})", "texture: unknown key"},
        {R"({"textures": [{"name": "a.png", "regoin": [0, 0, 1, 1]}]})", "textures[0].regoin: unknown key"},
        {R"({"entries": [{"motion": 1, "tkae": {}}]})", "entries[0].tkae: unknown key"},
        {R"({"entries": [{"next": {"keyframe": []}}]})", "entries[0].next.keyframe: unknown key"},
        {R"({"entries": [{"motion": 1, "take": {"keyframes": [{"duraton": 2}]}}]})",
         "entries[0].take.keyframes[0].duraton: unknown key"},
        {R"({"entries": [{"motion": 1, "take": {"keyframes": [{"layers": [{"ancor": [1, 1]}]}]}}]})",
         "entries[0].take.keyframes[0].layers[0].ancor: unknown key"},
    };
    // Each case overwrites bad.json before the run.
    for (const auto& c : cases) {
        Write("bad.json", c.json);
        const ToolRun run = Zqtool("take " + P("bad.json") + " " + P("bad.bin"));
        // pclose returns a wait status, so the exit code comes from WIFEXITED and WEXITSTATUS
        // instead of being compared with 1 directly.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << c.json << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

}  // namespace
