// Alt+Enter on the window thread while the game thread renders and its script changes the mode
// too, on the real GL device in SDL's offscreen window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/main/game.h"
#include "app/main/tests/fixture.h"
#include "app/main/tests/game_folder.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "platform/gfx/gl/gl_device.h"
#include "script/sqrat/table.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// Neither thread waits for the other, so this ends; and however fast the toggles come, the game
// thread resets the device at most once a pass, so it keeps up.
TEST(ToggleStress, ModesToggledWhileRenderingWithoutDeadlock) {
    GameFolder folder("toggle_stress");
    constexpr int kSteps = 12;
    // The offscreen display offers only its desktop mode, so full screen is tried at that size.
    std::string error;
    ASSERT_TRUE(folder.MountBoot("local n = 0;\n"
                                 "varnok.SetGlobalUpdateFunction(function() {\n"
                                 "  n++;\n"
                                 "  if (n == 1) SetWindowMode(1024, 768, false, false, false);\n"
                                 "  if (n % 3 == 0) SetWindowMode(1024, 768, (n / 3) % 2 == 1, false, false);\n"
                                 "  if (n == " + std::to_string(kSteps) + ") ExitGame();\n"
                                 "});\n"
                                 "::config_data <- { window_mode = true };\n"
                                 "::saved <- 0;\n"
                                 "function SaveSystemConfig() { ::saved++; }\n",
                                 &error))
        << error;

    auto window = OpenOffscreenWindow(true, &error);
    ASSERT_TRUE(window) << error;
    auto devices = std::make_shared<platform::InputDevices>();
    {
        Game game(window.get(), DefaultServices(devices), nullptr, {});
        game.onLoopEnd = [w = window.get()] { w->RequestQuit(); };
        ASSERT_TRUE(game.Init());
        game.StartGameThread();
        int toggles = 0;
        bool late = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto next = std::chrono::steady_clock::now();
        while (window->PumpEvents(5)) {
            // A toggle every 5 ms at most: far faster than a person, and faster than the
            // game thread's passes under the sanitizers.
            if (std::chrono::steady_clock::now() < next) continue;
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            platform::WindowEvent altEnter;
            altEnter.type = platform::WindowEventType::KeyDown;
            altEnter.dik = platform::kDikReturn;
            altEnter.modifiers = platform::kModAlt;
            game.OnWindowEvent(altEnter);
            ++toggles;
            if (std::chrono::steady_clock::now() > deadline) {
                late = true;
                break;
            }
        }
        EXPECT_FALSE(late) << "the game thread did not end";
        int saved = -1;
        Sqrat::RootTable(game.VM()).GetValue("saved", saved);
        game.Shutdown();
        // Toggles reached the scripts' configuration through the game thread, at most once a step.
        EXPECT_GT(saved, 0);
        EXPECT_LE(saved, kSteps);
        EXPECT_GT(toggles, 10);
        EXPECT_EQ(game.State().updateCount, kSteps);
    }
}

}  // namespace
}  // namespace qavrin
