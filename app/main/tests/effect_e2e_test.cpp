// The program running an effect from a fixture package made by zqtool: a boot script loads an
// effect texture and a ring effect, binds a Camera2D and starts the ring in a command slot; the
// screenshot shows the texture's colour on the ring around its place.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/main/game.h"
#include "app/main/tests/fixture.h"
#include "app/main/tests/jpeg_reader.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/image_writers.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

constexpr const char* kRingJson = R"({"entries": [{"kind": "RING", "fields": {
  "innerRadius": {"from": 40, "to": 40, "curve": 0, "strength": 95},
  "outerRadius": {"from": 120, "to": 120, "curve": 0, "strength": 95},
  "fadeIn": 0, "hold": -1, "blendMode": 0, "ringFlags": 1, "layer1.texture": "fx/red.tex"}}]})";

constexpr const char* kBoot = R"(
local effect = varnok.effect;
effect.LoadTexture("data/efx", "fx");
if (!effect.LoadEffect("data/effect/ring.eft", 1)) throw "the ring did not load";
local renderer = varnok.renderer;
renderer.CreateCommandSlot("scene");
::cam <- varnok.Camera2D();
cam.UpdateViewProjectionMatrix();
cam.ConnectRenderSlot(renderer.slot.scene, 0);
effect.SetCamera(cam);
local p = varnok.Vector3(); p.x = 640; p.y = 360;
effect.Create(1, p, null, renderer.slot.scene, 10);
if (!renderer.CompileFile("data/script/render.nut")) throw "no render function";
renderer.SetRenderFunction("Render");
varnok.SetGlobalUpdateFunction(function() { effect.Update(); });
)";

constexpr const char* kRender = R"(
function Render() {
    SetZTest(false);
    SetZWrite(false);
    SetAlphaBlend(false);
    SetCulling(0);
    scene.Execute();
}
)";

class EffectProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = NewFolder(info->name());
        InstallProgram(folder_);
        // The texture and the effect through the tools, as a game's data is made.
        qvtools::PngSpec png;
        png.width = png.height = 4;
        for (int i = 0; i < 16; ++i) png.pixels.insert(png.pixels.end(), {224, 48, 32});
        const auto image = qvtools::WritePNG(png);
        std::ofstream(folder_ / "red.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream(folder_ / "ring.json") << kRingJson;
        const ToolRun texture =
            Zqtool("efftex " + (folder_ / "red.png").string() + " " + (folder_ / "red.tex").string());
        ASSERT_EQ(texture.status, 0) << texture.out;
        const ToolRun effect =
            Zqtool("effect " + (folder_ / "ring.json").string() + " " + (folder_ / "ring.eft").string());
        ASSERT_EQ(effect.status, 0) << effect.out;
        std::string error;
        ASSERT_TRUE(WritePackage(folder_ / "qavrin.pak",
                                 {{kBootScript, kBoot},
                                  {"data/script/render.nut", kRender},
                                  {"data/efx/red.tex", ReadText(folder_ / "red.tex")},
                                  {"data/effect/ring.eft", ReadText(folder_ / "ring.eft")}},
                                 &error))
            << error;
        fs::remove(folder_ / "red.tex");
        fs::remove(folder_ / "ring.eft");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder_);
    }

    fs::path folder_;
};

TEST_F(EffectProgramTest, TheRingShowsItsTextureAroundItsPlace) {
    for (const char* processors : {"0", "1"}) {
        SCOPED_TRACE(processors);
        fs::remove_all(folder_ / "ss");
        std::vector<std::string> args{"--log", "--screenshot-at", "4", "--frames", "6"};
        if (std::string(processors) != "0") args.insert(args.end(), {"--effect-processors", processors});
        const RunResult r = RunProgramIn(folder_, args);
        ASSERT_FALSE(r.timedOut) << r.output;
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Nothing of the effects or the scripts in the log.
        for (const char* bad : {"effect:", "script", "failed"})
            EXPECT_EQ(r.output.find(bad), std::string::npos) << bad << " in:\n" << r.output;
        int w = 0, h = 0;
        std::vector<std::uint8_t> rgb;
        ASSERT_TRUE(ReadJpeg((folder_ / "ss/00001.jpg").string(), JCS_RGB, &w, &h, &rgb)) << r.output;
        ASSERT_EQ(w, 1280);
        auto at = [&](int x, int y) { return &rgb[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3]; };
        // The middle of the band (radius 80) left, right, above and below the centre.
        for (auto [x, y] : {std::pair{720, 360}, {560, 360}, {640, 280}, {640, 440}}) {
            const std::uint8_t* p = at(x, y);
            EXPECT_NEAR(p[0], 224, 24) << x << "," << y;
            EXPECT_NEAR(p[1], 48, 24) << x << "," << y;
            EXPECT_NEAR(p[2], 32, 24) << x << "," << y;
        }
        // The hole and the far corner stay black.
        for (auto [x, y] : {std::pair{640, 360}, {40, 40}}) {
            const std::uint8_t* p = at(x, y);
            EXPECT_LT(p[0] + p[1] + p[2], 30) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace qavrin
