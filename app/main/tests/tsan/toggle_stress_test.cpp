// Alt+Enter on the window thread while the game thread renders and its script changes the mode
// too, on the real GL device in SDL's offscreen window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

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
// thread resets the device at most once a pass, so it keeps up. The script ends the game once its
// own mode changes are done, a toggle has reached its configuration and enough toggles were sent:
// the checks wait for what happened, not for either thread's speed. The step limit only ends a
// game that no toggle reaches.
TEST(ToggleStress, ModesToggledWhileRenderingWithoutDeadlock) {
    GameFolder folder("toggle_stress");
    constexpr int kSteps = 12;
    constexpr int kToggles = 10;
    constexpr int kStepLimit = 2000;
    // The offscreen display offers only its desktop mode, so full screen is tried at that size.
    const std::string script =
        "::n <- 0;\n"
        "varnok.SetGlobalUpdateFunction(function() {\n"
        "  ::n++;\n"
        "  if (::n == 1) SetWindowMode(1024, 768, false, false, false);\n"
        "  if (::n % 3 == 0) SetWindowMode(1024, 768, (::n / 3) % 2 == 1, false, false);\n"
        "  if ((::n >= " + std::to_string(kSteps) + " && ::saved > 0 && TogglesSent() > " +
        std::to_string(kToggles) + ") || ::n == " + std::to_string(kStepLimit) + ") ExitGame();\n"
        "});\n"
        "::config_data <- { window_mode = true };\n"
        "::saved <- 0;\n"
        "function SaveSystemConfig() { ::saved++; }\n";
    std::string error;
    ASSERT_TRUE(folder.MountBoot(script, &error)) << error;

    auto window = OpenOffscreenWindow(true, &error);
    ASSERT_TRUE(window) << error;
    auto devices = std::make_shared<platform::InputDevices>();
    {
        Game game(window.get(), DefaultServices(devices), nullptr, {});
        game.onLoopEnd = [w = window.get()] { w->RequestQuit(); };
        ASSERT_TRUE(game.Init());
        std::atomic<int> toggles{0};
        Sqrat::RootTable(game.VM()).Func("TogglesSent", [&toggles] { return toggles.load(); });
        game.StartGameThread();
        bool late = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto next = std::chrono::steady_clock::now();
        // Toggles go on until the game ends.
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
        int steps = -1;
        Sqrat::RootTable(game.VM()).GetValue("saved", saved);
        Sqrat::RootTable(game.VM()).GetValue("n", steps);
        game.Shutdown();
        // Toggles reached the scripts' configuration through the game thread, at most once a step.
        EXPECT_GT(saved, 0) << "no toggle reached SaveSystemConfig in " << steps << " steps";
        EXPECT_LE(saved, steps);
        EXPECT_GT(toggles.load(), kToggles);
        EXPECT_EQ(game.State().updateCount, steps);
    }
}

}  // namespace
}  // namespace qavrin
