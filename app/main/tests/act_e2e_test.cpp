// qavrin headless on a package whose boot script loads an act: two image layers with the engine
// render layout between them drawing an engine sprite, and a blit from the act's global script.
// The screenshot shows the four in layer order; the script "clear" runs at shutdown.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <squirrel.h>

#include <string>
#include <vector>

#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "app/core/table_file.h"
#include "app/main/act_classes.h"
#include "app/main/tests/act_file_text.h"
#include "app/main/tests/fixture.h"
#include "app/main/tests/jpeg_reader.h"
#include "script/sqrat/sqrat.h"
#include "tools/writers/act_json.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/json_text.h"
#include "tools/writers/take_writer.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Pixels are packed as r, g, b triples row by row, so a 100 pixel square holds 3 * 100 * 100 =
// 30000 bytes.
std::string SolidPng(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    qvtools::PngSpec png;
    png.width = png.height = size;
    for (std::uint32_t i = 0; i < size * size; ++i) png.pixels.insert(png.pixels.end(), {r, g, b});
    return Text(qvtools::WritePNG(png));
}

// An image layer of resource `id` at (x, y).
std::string ImageLayer(const char* name, int layerID, int id, int x, int y) {
    // Both the layer and its key frame carry the resource id, and the key frame also carries the
    // position; activeLength 100000 keeps the image shown throughout the short run.
    const std::string pos = R"("layerX": )" + std::to_string(x) + R"(, "layerY": )" + std::to_string(y);
    return R"({"class": "Layer", "properties": {"stName": ")" + std::string(name) + R"(", "layerID": )" +
           std::to_string(layerID) + R"(, "resourceID": )" + std::to_string(id) + R"(, "sampling_filter": 0},
      "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 100000, "resourceID": )" +
           std::to_string(id) + ", " + pos + R"(}, "layout": {"class": "SpriteLayout"}}]})";
}

std::string Image(int id, const char* name, const char* path, int size) {
    return R"({"class": "ImageResource", "properties": {"resourceID": )" + std::to_string(id) + R"(, "stName": ")" +
           name + R"(", "stTextureName": ")" + path + R"(", "src_width": )" + std::to_string(size) +
           R"(, "src_height": )" + std::to_string(size) + "}}";
}

// Layer order: index 0 (red) on top, then the engine render layout, then blue at the bottom; the
// global script names the engine's render function and blits the blue image beside the rest.
std::string StageAct() {
    // The quotes pass two decodings: the C++ literal holds \" and the JSON text turns that into a
    // quote inside the script. Init names DrawEngine, the render script's function; Draw blits the
    // blue image at (700, 100), which the sample at (750, 150) checks.
    const std::string global =
        "function Init() { VarnokRenderLayout.layout.st_func_name = \\\"DrawEngine\\\"; } "
        "function Draw() { pl.BitBlt(700, 100, 100, 100, resource.blue, 0, 0, 1, 1.0); }";
    // The middle layer is named VarnokRenderLayout, so its reserved layout becomes the engine
    // render layout, and the global script reaches it by that name.
    const std::string json =
        R"({"object": {"class": "ActData", "properties": {"stName": "stage", "autostart": true,
          "screenWidth": 1280, "screenHeight": 720}, "script": {"text": ")" +
        global + R"("}, "layers": [)" + ImageLayer("top", 1, 1, 250, 250) +
        R"(, {"class": "Layer", "properties": {"stName": "VarnokRenderLayout", "layerID": 2},
           "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 100000},
           "layout": {"class": "ReservedLayout", "properties": {"st_layout_name": "engine"}}}]}, )" +
        ImageLayer("bottom", 3, 2, 50, 50) + R"(], "resources": [)" + Image(1, "red", "data/act/red.png", 100) + ", " +
        Image(2, "blue", "data/act/blue.png", 400) + "]}}";
    return ActFileText(json);
}

// A 16 x 16 green sprite, motion 1.
std::string GreenTake() {
    qvtools::TakeFileSpec spec;
    std::string error;
    // A description the parser refuses fails the test with its error text.
    EXPECT_TRUE(qvtools::TakeFileFromJson(
        R"({"textures": [{"name": "green.png"}], "entries": [{"motion": 1, "take": {"loop": true,
            "keyframes": [{"duration": 1, "layers": [{"texture": 0, "kind": "sprite", "rect": [0, 0, 16, 16]}]}]}}]})",
        spec, error))
        << error;
    return Text(qvtools::WriteTakeFile(spec));
}

// Sets up a 1280 x 720 camera and an "engine" command slot, then places the green sprite scaled by
// 10 at (150, 150) under the sample at (200, 200). It then compiles the render script and loads
// the act. libact.clear writes cleared.tbl, so the test can see that clear ran at shutdown.
constexpr const char* kBoot =
    "local renderer = varnok.renderer;\n"
    "renderer.CreateCommandSlot(\"engine\");\n"
    "::camera <- varnok.Camera2D();\n"
    "camera.width = 1280; camera.height = 720; camera.right = 1280; camera.bottom = 720;\n"
    "camera.UpdateViewProjectionMatrix();\n"
    "camera.ConnectRenderSlot(renderer.slot.engine, 0);\n"
    "::anime <- varnok.AnimationSet2D();\n"
    "if (!anime.Load(\"data/anime/green.take\", null)) throw \"no take\";\n"
    "::green <- varnok.AnimationController2D();\n"
    "green.Init(anime);\n"
    "green.SetMotion(1, 0);\n"
    "local m = varnok.Matrix();\n"
    "m.SetScaling(10.0, 10.0, 1.0);\n"
    "m.Translate(150.0, 150.0, 0.0);\n"
    "green.SetWorldTransform(m);\n"
    "green.ConnectRenderSlot(renderer.slot.engine, 10);\n"
    "if (!renderer.CompileFile(\"data/script/render.nut\")) throw \"no render script\";\n"
    "::stage <- libact.LoadAct(\"data/act/stage.act\");\n"
    "libact.clear <- function() { varnok.SaveTable(\"cleared.tbl\", { cleared = true }); };\n";

// The function the engine layout calls by name; it turns alpha blending on and executes the
// "engine" slot.
constexpr const char* kRender =
    "function DrawEngine() {\n"
    "  SetAlphaBlend(true);\n"
    "  engine.Execute();\n"
    "}\n";

TEST(ActProgram, AnActDrawsItsLayersAroundTheEngineAndClearsAtShutdown) {
    const fs::path folder = NewFolder("act_program");
    InstallProgram(folder);
    std::string error;
    ASSERT_TRUE(WritePackage(folder / "qavrin.pak",
                             {{"data/script/boot_product.nut", kBoot},
                              {"data/script/render.nut", kRender},
                              {"data/act/stage.act", StageAct()},
                              {"data/act/red.png", SolidPng(100, 255, 0, 0)},
                              {"data/act/blue.png", SolidPng(400, 0, 0, 255)},
                              {"data/anime/green.take", GreenTake()},
                              {"data/anime/green.png", SolidPng(16, 0, 255, 0)}},
                             &error))
        << error;
    // The screenshot is taken at frame 3 of 5, after the act has drawn.
    RunResult r = RunProgramIn(folder, {"--log", "--screenshot-at", "3", "--frames", "5"});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* marker : {"script runtime error", "script compile error", "error in "})
        EXPECT_EQ(r.output.find(marker), std::string::npos) << r.output;

    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    // ss/00001.jpg is the first screenshot name in a new folder.
    ASSERT_TRUE(ReadJpeg((folder / "ss/00001.jpg").string(), JCS_RGB, &w, &h, &rgb)) << r.output;
    ASSERT_EQ(w, 1280);
    // Channels may differ by up to 40 because of JPEG loss. Red covers 250..350 over the green
    // sprite, which lies over blue at 50..450; (420, 420) hits only blue and (1000, 600) hits
    // nothing.
    struct Sample {
        int x, y;
        int r, g, b;
        const char* what;
    } samples[] = {
        {100, 100, 0, 0, 255, "blue layer (bottom)"},
        {200, 200, 0, 255, 0, "engine sprite over the blue layer"},
        {300, 300, 255, 0, 0, "red layer over the engine sprite"},
        {420, 420, 0, 0, 255, "blue layer beyond the others"},
        {750, 150, 0, 0, 255, "the global script's blit"},
        {1000, 600, 0, 0, 0, "nothing"},
    };
    for (const Sample& s : samples) {
        // The pixel's offset in packed RGB rows: for (100, 100) at width 1280 it is (100 * 1280 +
        // 100) * 3 = 384300.
        const std::uint8_t* p = &rgb[(std::size_t(s.y) * std::size_t(w) + std::size_t(s.x)) * 3];
        EXPECT_NEAR(p[0], s.r, 40) << s.what;
        EXPECT_NEAR(p[1], s.g, 40) << s.what;
        EXPECT_NEAR(p[2], s.b, 40) << s.what;
    }

    // The script "clear" ran at shutdown and saved its table.
    HSQUIRRELVM v = sq_open(1024);
    {
        // The table lives in a VM of the test's own, scoped so the Sqrat table is destroyed before
        // sq_close.
        Sqrat::Table table(v);
        ASSERT_TRUE(Varnok::LoadTable((folder / "cleared.tbl").c_str(), table, nullptr)) << r.output;
        bool cleared = false;
        EXPECT_TRUE(table.GetValue("cleared", cleared));
        EXPECT_TRUE(cleared);
    }
    sq_close(v);
    // The folder is kept when anything failed, so its files can be inspected.
    if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace qavrin
