// One frame on the real GL device in SDL's offscreen window, without the game thread: full
// screen draws black bars around the logical picture and gives the act layer its offset, the
// screenshot shows that frame, and focus loss in full screen goes back to a window and tells the
// scripts' configuration; PrintScreen saves one picture per press.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "app/main/game.h"
#include "app/main/tests/fixture.h"
#include "app/main/tests/game_folder.h"
#include "app/main/tests/jpeg_reader.h"
#include "framework/d3d9_device.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "platform/gfx/gl/gl_device.h"
#include "script/sqrat/table.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// The act layer as a white picture over the whole back buffer, at the offset it is given.
class WhiteAct final : public NullActScriptAPI {
public:
    void Render(float x, float y) override {
        offsets.emplace_back(x, y);
        if (auto device = ZQ4::GetDevice())
            device->GetD3DDevice()->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    }
    std::vector<std::pair<float, float>> offsets;
};

// PrintScreen held or not, as the test says.
class PrintScreenKey final : public ZQ4::NullInput {
public:
    bool IsKeyDown(int key) override { return key == platform::kDikSysRq && down; }
    std::atomic<bool> down{false};
};

// Grey level of each row's middle pixel, top row first.
std::vector<int> RowGreys(const fs::path& path, int* width, int* height) {
    std::vector<int> greys;
    std::vector<std::uint8_t> pixels;
    if (!ReadJpeg(path.string(), JCS_GRAYSCALE, width, height, &pixels)) return greys;
    const std::size_t w = static_cast<std::size_t>(*width);
    for (int y = 0; y < *height; ++y) greys.push_back(pixels[std::size_t(y) * w + w / 2]);
    return greys;
}

TEST(GameFrame, FullScreenBarsScreenshotAndFocusLoss) {
    GameFolder gameFolder("frame");
    const fs::path& folder = gameFolder.Path();
    std::string error;
    ASSERT_TRUE(gameFolder.MountBoot("::config_data <- { window_mode = false };\n"
                                      "::saved <- 0;\n"
                                      "function SaveSystemConfig() { ::saved++; }\n",
                                      &error))
        << error;
    auto window = OpenOffscreenWindow(true, &error);
    ASSERT_TRUE(window) << error;
    // The offscreen display has one mode, its desktop: taller than the picture, narrower too.
    const platform::DisplayMode desktop = window->GetDesktopMode();
    ASSERT_LT(desktop.width, AppState::kLogicalWidth);
    ASSERT_GT(desktop.height, AppState::kLogicalHeight);
    const int bar = (desktop.height - AppState::kLogicalHeight) / 2;

    auto devices = std::make_shared<platform::InputDevices>();
    GameServices services = DefaultServices(devices);
    auto act = std::make_shared<WhiteAct>();
    services.act = act;
    auto printScreen = std::make_shared<PrintScreenKey>();
    services.createInput = [printScreen] { return printScreen; };
    ProgramOptions programOptions;
    programOptions.screenshotAt = {1, 10, 11};
    {
        Game game(window.get(), services, nullptr, programOptions);
        ASSERT_TRUE(game.Init());  // this thread stays the GL thread: no game thread here
        game.Modes().SetWindowMode(desktop.width, desktop.height, true, false, false);
        ASSERT_FALSE(ZQ4::GetDevice()->IsWindowed());
        ASSERT_TRUE(game.RenderFrame());
        game.UpdateFrame();  // the screenshot of the frame just drawn
        ASSERT_EQ(act->offsets.size(), 1u);
        EXPECT_EQ(act->offsets[0], std::make_pair((desktop.width - 1280) * 0.5f, static_cast<float>(bar)));

        int w = 0, h = 0;
        const std::vector<int> greys = RowGreys(folder / "ss/00001.jpg", &w, &h);
        ASSERT_EQ(w, desktop.width);
        ASSERT_EQ(h, desktop.height);
        // Black bars above and below the picture, the act layer's white between them (JPEG
        // blurs the edges by a row or two).
        for (int y : {0, bar - 3, h - bar + 2, h - 1}) EXPECT_LT(greys[y], 16) << "row " << y;
        for (int y : {bar + 2, h / 2, h - bar - 3}) EXPECT_GT(greys[y], 239) << "row " << y;

        // Focus loss leaves full screen; the next update step tells the scripts once.
        platform::WindowEvent lost;
        lost.type = platform::WindowEventType::FocusLost;
        game.OnWindowEvent(lost);
        EXPECT_TRUE(ZQ4::GetDevice()->IsWindowed());
        game.UpdateFrame();
        game.OnWindowEvent(lost);  // in a window focus loss changes nothing
        game.UpdateFrame();
        ASSERT_TRUE(game.RenderFrame());
        EXPECT_EQ(act->offsets.back(), std::make_pair(0.0f, 0.0f));
        bool windowMode = false;
        int saved = 0;
        Sqrat::Table config(Sqrat::RootTable(game.VM()).GetSlot("config_data"));
        config.GetValue("window_mode", windowMode);
        Sqrat::RootTable(game.VM()).GetValue("saved", saved);
        EXPECT_TRUE(windowMode);
        EXPECT_EQ(saved, 1);

        // PrintScreen held over three steps saves one picture; pressed again, the next number.
        printScreen->down = true;
        for (int i = 0; i < 3; ++i) game.UpdateFrame();
        EXPECT_TRUE(fs::exists(folder / "ss/00002.jpg"));
        EXPECT_FALSE(fs::exists(folder / "ss/00003.jpg"));
        printScreen->down = false;
        game.UpdateFrame();
        printScreen->down = true;
        game.UpdateFrame();
        EXPECT_TRUE(fs::exists(folder / "ss/00003.jpg"));
        // Steps given by --screenshot-at take one picture each, next to each other, key held or not.
        for (int i = 0; i < 3; ++i) game.UpdateFrame();  // steps 9 to 11
        EXPECT_TRUE(fs::exists(folder / "ss/00005.jpg"));
        EXPECT_FALSE(fs::exists(folder / "ss/00006.jpg"));
        game.Shutdown();
    }
}

// --screenshot-at takes one step or a comma list of steps, and may be repeated.
TEST(GameOptions, ScreenshotAtTakesAListOfSteps) {
    const struct {
        const char* value;
        bool ok;
        std::vector<int> steps;
    } cases[] = {
        {"3", true, {3}}, {"3,91", true, {3, 91}}, {"0,5,5", true, {0, 5, 5}},
        {"", false, {}},  {"3,", false, {}},       {",3", false, {}},
        {"-1", false, {}}, {"3;4", false, {}},
    };
    for (const auto& c : cases) {
        const char* argv[] = {"qavrin", "--screenshot-at", c.value};
        ProgramOptions options;
        std::string error;
        EXPECT_EQ(ParseOptions(3, argv, &options, &error), c.ok) << c.value;
        if (c.ok) EXPECT_EQ(options.screenshotAt, c.steps) << c.value;
        else
            EXPECT_EQ(error, "--screenshot-at needs whole numbers separated by commas") << c.value;
    }
    // Repeated, the steps add up.
    const char* argv[] = {"qavrin", "--screenshot-at", "3,4", "--screenshot-at", "9"};
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(5, argv, &options, &error)) << error;
    EXPECT_EQ(options.screenshotAt, (std::vector<int>{3, 4, 9}));
}

}  // namespace
}  // namespace qavrin
