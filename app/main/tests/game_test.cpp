/*
 * Runs a Game in this process, in a fresh test folder, with services that log their calls, to
 * check several things: the order of start-up and shutdown, sound with and without a device,
 * vertical sync chosen from the refresh rate, a window-mode toggle written into the scripts'
 * configuration, the clipboard copy read from another thread, and cursor auto-hide. GameTest makes
 * a GameFolder per test, which also becomes the current directory. Recording() builds GameServices
 * whose callbacks append strings to one Recorder, so a test compares rec_.calls with an expected
 * list. Each test mounts its boot script before constructing the Game, calls Init, and ends with
 * Shutdown.
 */
#include "app/main/game.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/main/tests/fixture.h"
#include "app/main/tests/game_folder.h"
#include "engine/input_sound/sound_service.h"
#include "framework/d3d9_device.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "platform/desktop/desktop.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/log/tests/log_capture.h"
#include "platform/sound/recording/recording_device.h"
#include "platform/window/tests/null_window.h"
#include "script/sqrat/sqrat.h"
#include "tools/writers/sound_writers.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// Records every call init and shutdown make of the other subsystems, in order.
struct Recorder {
    // Add takes the lock so calls can be recorded from more than one thread; the tests read calls
    // without locking, only after Shutdown or before a new Game starts.
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(s));
    }
};

// Clear and ClearVM note whether Varnok::GetSystem() is still non-null when they run, so the order
// test can check that the engine is alive for act.Clear but no longer for act.ClearVM.
class RecordingAct final : public IActScriptAPI {
public:
    explicit RecordingAct(Recorder& r) : r_(r) {}
    void RegisterAPI(Sqrat::Table&) override { r_.Add("act.RegisterAPI"); }
    void Update() override { ++updates; }
    void PrepareRender() override {}
    void Render(float, float) override {}
    void Clear() override { r_.Add(std::string("act.Clear") + (Varnok::GetSystem() ? " (engine alive)" : "")); }
    void ClearVM() override { r_.Add(std::string("act.ClearVM") + (Varnok::GetSystem() ? " (engine alive)" : "")); }
    void Release() override { r_.Add("act.Release"); }
    void AddPluginFolder(const std::string& folder) override { pluginFolders.push_back(folder); }
    void SetLoadPluginsFromMemory(bool fromMemory) override { inMemoryPlugins = fromMemory; }
    // Atomic because the game thread increments it while the test thread later reads it; the order
    // test expects one update per step, 3 in all.
    std::atomic<int> updates{0};
    // Filled during Init; the order test expects exactly {"data/plugin"} and in-memory loading
    // switched on.
    std::vector<std::string> pluginFolders;
    bool inMemoryPlugins = false;

private:
    Recorder& r_;
};

class RecordingEffects final : public IEffectModule {
public:
    explicit RecordingEffects(Recorder& r) : r_(r) {}
    void Init(Sqrat::Table&) override { r_.Add("effects.Init"); }
    void Shutdown() override { r_.Add("effects.Shutdown"); }

private:
    Recorder& r_;
};

class RecordingInput final : public ZQ4::NullInput {
public:
    explicit RecordingInput(Recorder& r) : r_(r) {}
    bool Init(void*, void*) override {
        r_.Add("input.Init");
        return false;  // a failed service is replaced, start-up goes on
    }

private:
    Recorder& r_;
};

// A window that only reports a display; everything else does nothing.
class DisplayOnlyWindow final : public platform::testing::NullWindow {
public:
    // Reports a 1920x1080 desktop at the given refresh rate and a 1280x720 client and drawable
    // size; the refresh rate is what the vsync test varies.
    explicit DisplayOnlyWindow(int refreshHz) : mode_{1920, 1080, refreshHz, 32} {}
    void GetClientSize(int* w, int* h) const override { *w = 1280, *h = 720; }
    void GetDrawableSize(int* w, int* h) const override { *w = 1280, *h = 720; }
    platform::DisplayMode GetDesktopMode() const override { return mode_; }
    std::vector<platform::DisplayMode> GetDisplayModes() const override { return {mode_, {1280, 720, 60, 32}}; }

private:
    platform::DisplayMode mode_;
};

// Per-test state: the folder, the shared Recorder and the act object from the latest Recording()
// call.
class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the test so each test gets its own folder; the GameFolder makes it current
        // until TearDown.
        gameFolder_ = std::make_unique<GameFolder>(info->name());
        folder_ = gameFolder_->Path();
    }
    // Destroying the GameFolder unpublishes the packages, restores the old current directory and
    // keeps the folder only if the test failed.
    void TearDown() override { gameFolder_.reset(); }
    void MountBoot(const std::string& script) {
        std::string error;
        ASSERT_TRUE(gameFolder_->MountBoot(script, &error)) << error;
    }
    // Each call makes a new RecordingAct and stores it in act_, so act_ always refers to the
    // services built last. graphics.Init records the size and " vsync" when asked, and Map2D
    // records whether "CompileFile" is already in the varnok table, which proves the engine API
    // was registered before it.
    GameServices Recording() {
        GameServices s;
        s.initGraphics = [this](platform::Window*, int w, int h, bool vsync) {
            rec_.Add("graphics.Init " + std::to_string(w) + "x" + std::to_string(h) + (vsync ? " vsync" : ""));
            return true;
        };
        s.shutdownGraphics = [this] { rec_.Add("graphics.Shutdown"); };
        s.createInput = [this] {
            rec_.Add("input.Create");
            return std::make_shared<RecordingInput>(rec_);
        };
        s.createSound = [this] {
            rec_.Add("sound.Create");
            return std::make_shared<ZQ4::NullSound>();
        };
        s.installActHost = [this] { rec_.Add("act.InstallHost"); };
        act_ = std::make_shared<RecordingAct>(rec_);
        s.act = act_;
        s.registerMap2D = [this](Sqrat::Table& varnok) {
            rec_.Add(std::string("Map2D") + (varnok.HasSlot("CompileFile") ? " (engine API present)" : ""));
        };
        s.effects = std::make_shared<RecordingEffects>(rec_);
        return s;
    }

    std::unique_ptr<GameFolder> gameFolder_;
    fs::path folder_;
    Recorder rec_;
    std::shared_ptr<RecordingAct> act_;
};

TEST_F(GameTest, InitAndShutdownInOrder) {
    // CountingBootScript(3) calls ExitGame at step 3; the appended line records whether
    // varnok.effect and the root "libact" already exist while the boot script runs.
    MountBoot(CountingBootScript(3) + "::boot_saw_effect <- (\"effect\" in varnok) && (\"libact\" in getroottable());");
    Game game(nullptr, Recording(), nullptr, {});
    std::atomic<bool> ended{false};
    // The wait below polls this flag up to 500 times at 10 ms, so about 5 s at most.
    game.onLoopEnd = [&] { ended = true; };
    ASSERT_TRUE(game.Init());
    bool sawEffect = false;
    ASSERT_TRUE(Sqrat::RootTable(game.VM()).GetValue("boot_saw_effect", sawEffect));
    EXPECT_TRUE(sawEffect);
    EXPECT_EQ(act_->pluginFolders, std::vector<std::string>{"data/plugin"});
    EXPECT_TRUE(act_->inMemoryPlugins);
    game.StartGameThread();
    // The script's "ExitGame" at step 3 ends the loop by itself.
    for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended);
    game.Shutdown();
    // Three steps ran before ExitGame stopped the loop, and both the act updates and the game's
    // own count agree.
    EXPECT_EQ(act_->updates.load(), 3);
    EXPECT_EQ(game.State().updateCount, 3);
    const std::vector<std::string> want{
        "graphics.Init 1280x720", "input.Create", "input.Init", "sound.Create", "act.InstallHost",
        "act.RegisterAPI", "Map2D (engine API present)", "effects.Init",
        "effects.Shutdown", "act.Clear (engine alive)", "act.ClearVM", "act.Release", "graphics.Shutdown"};
    EXPECT_EQ(rec_.calls, want);
    // The file holds the step count and then GetCount() at the last step, separated by a space.
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "3 2");
}

// The engine's sound classes play through the service start-up made; without a sound device the
// game runs silent and the log says so.
TEST_F(GameTest, ScriptsPlayThroughTheSoundServiceOrRunSilent) {
    // A 0.1 s 440 Hz tone written to the current directory, which is the test folder, so the
    // script's RawOpen finds "se.wav" there.
    const auto wav = qvtools::WriteRiffWave(qvtools::SynthesizePcm(qvtools::ToneDescription(440, 0.1)));
    std::ofstream("se.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                    static_cast<std::streamsize>(wav.size()));
    MountBoot("::se <- varnok.SoundPlayer(); ::opened <- ::se.RawOpen(\"se.wav\"); ::se.Play(true);"
              "::bgm <- varnok.StreamingSoundPlayer(); ::bgm.Open(\"none.ogg\", true); ::bgm.Play();"
              "::master <- varnok.VolumeController(); ::master.Add(::se); ::master.Fade(0.5, 100, 1.0);");
    for (bool withDevice : {true, false}) {
        SCOPED_TRACE(withDevice);
        qvtest::LogCapture log;
        auto device = platform::sound::recording::RecordingDevice::Create();
        GameServices services = Recording();
        // A real sound service whose device opener returns the recording device or null; runThread
        // is false, so no sound thread runs.
        services.createSound = [&] {
            ZQ4::SoundOptions options;
            options.openDevice = [&]() -> std::shared_ptr<platform::sound::Device> {
                if (withDevice) return device;
                return nullptr;
            };
            options.runThread = false;
            return ZQ4::Sound::Create(options);
        };
        Game game(nullptr, services, nullptr, {});
        ASSERT_TRUE(game.Init());
        // Starts at the opposite of the expected value, so a value the script never set can't
        // pass.
        bool opened = !withDevice;
        ASSERT_TRUE(Sqrat::RootTable(game.VM()).GetValue("opened", opened));
        EXPECT_EQ(opened, withDevice);
        EXPECT_EQ(log.Has("no sound device, the game runs silent"), !withDevice);
        if (withDevice) {
            ASSERT_NE(device->Last(), nullptr);
            EXPECT_TRUE(device->Last()->Playing());
        }
        game.Shutdown();
        // Holds in both runs: after Shutdown the recording device has no last buffer left.
        EXPECT_EQ(device->Last(), nullptr) << "every buffer went with the scripts";
    }
}

// Vertical sync paces the game only on a display at 59 to 61 Hz; elsewhere the loop paces itself.
TEST_F(GameTest, RefreshRateDecidesVerticalSync) {
    MountBoot("");
    const struct {
        int hz;
        bool vsync;
    } cases[] = {{58, false}, {59, true}, {60, true}, {61, true}, {62, false}, {75, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        // Cleared so that front() is this case's graphics.Init and not an earlier case's.
        rec_.calls.clear();
        DisplayOnlyWindow window(c.hz);
        Game game(&window, Recording(), nullptr, {});
        ASSERT_TRUE(game.Init());
        EXPECT_EQ(rec_.calls.front(), std::string("graphics.Init 1280x720") + (c.vsync ? " vsync" : ""));
        EXPECT_EQ(game.State().vsyncUsable.load(), c.vsync);
        EXPECT_EQ(game.State().vsyncActive.load(), c.vsync);
        game.Shutdown();
    }
}

TEST_F(GameTest, StoreWindowModeReachesTheScriptConfiguration) {
    MountBoot(
        "::config_data <- { window_mode = false };\n"
        "::saved <- 0;\n"
        "function SaveSystemConfig() { ::saved++; }\n");
    // Recording()'s graphics init returns true but creates no device, which is why the toggle
    // below fails.
    Game game(nullptr, Recording(), nullptr, {});
    ASSERT_TRUE(game.Init());
    // Without a device the toggle fails and hands nothing over.
    EXPECT_FALSE(game.Modes().Toggle());
    // The step in which a successful toggle would reach the scripts; saved stays 0.
    game.UpdateFrame();
    int saved = -1;
    Sqrat::RootTable(game.VM()).GetValue("saved", saved);
    EXPECT_EQ(saved, 0);
    game.Shutdown();
}

// After a toggle the next update step writes the new mode into "config_data.window_mode" and
// calls "SaveSystemConfig", each only when the scripts have it; the mode changes regardless.
TEST_F(GameTest, ToggleStoresTheModeOnlyWhereTheScriptsKeepIt) {
    // Going by these expected values, window_mode is written only when config_data is a table that
    // already has a non-null window_mode, and SaveSystemConfig is called only when it is still a
    // function.
    const struct {
        const char* boot;
        const char* windowMode;  // afterwards
        int saved;
    } cases[] = {
        {"", "none", 0},
        {"::config_data <- 1;", "none", 0},
        {"::config_data <- {};", "none", 0},
        {"::config_data <- { window_mode = null };", "(null : 0x00000000)", 0},
        {"::config_data <- { window_mode = true };", "false", 1},
        {"::config_data <- { window_mode = true }; ::SaveSystemConfig = null;", "false", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boot);
        // The case text comes after the SaveSystemConfig definition, so the last case can
        // overwrite it with null.
        MountBoot(std::string("::saved <- 0;\nfunction SaveSystemConfig() { ::saved++; }\n") + c.boot);
        DisplayOnlyWindow window(60);
        GameServices services = Recording();
        // The real graphics start-up over a recording device, so that Toggle can succeed without a
        // GPU.
        services.initGraphics = [](platform::Window* w, int width, int height, bool vsync) {
            return ZQ4::InitGraphics(w, width, height, vsync,
                                     [](void*, const gfx::D3DPRESENT_PARAMETERS& params, std::string*) {
                                         return gfx::recording::CreateDevice(params).device;
                                     });
        };
        services.shutdownGraphics = [] { ZQ4::ShutdownGraphics(); };
        Game game(&window, services, nullptr, {});
        ASSERT_TRUE(game.Init());
        ASSERT_TRUE(game.Modes().Toggle());
        EXPECT_FALSE(ZQ4::GetDevice()->IsWindowed());
        game.UpdateFrame();
        game.UpdateFrame();  // the task ran once
        {
            // Compiled in the game's VM: "after" becomes "none" unless config_data is a table
            // holding window_mode, and otherwise the value turned into a string.
            Sqrat::Script script(game.VM());
            std::string error;
            ASSERT_TRUE(script.CompileString(
                "::after <- (\"config_data\" in getroottable()) && typeof config_data == \"table\" &&"
                " (\"window_mode\" in config_data) ? \"\" + config_data.window_mode : \"none\";",
                error, "check.nut"))
                << error;
            ASSERT_TRUE(script.Run(error)) << error;
        }
        std::string after;
        int saved = -1;
        Sqrat::RootTable(game.VM()).GetValue("after", after);
        Sqrat::RootTable(game.VM()).GetValue("saved", saved);
        EXPECT_EQ(after, c.windowMode);
        EXPECT_EQ(saved, c.saved);
        game.Shutdown();
    }
}

// "GetClipboardString" on another thread than the window's reads the window thread's copy: it
// answers while the window thread pumps nothing, and the copy follows clipboard changes and focus.
TEST_F(GameTest, ClipboardIsReadFromTheWindowThreadsCopy) {
    MountBoot("::clip <- null;");
    std::string error;
    // No GL here; the window only has to hold the clipboard and answer for it.
    auto window = OpenOffscreenWindow(false, &error);
    ASSERT_TRUE(window) << error;
    ASSERT_TRUE(window->SetClipboardText("\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC 1"));  // コピー 1
    {
        Game game(window.get(), Recording(), nullptr, {});
        ASSERT_TRUE(game.Init());
        // Runs the read on a new thread while this thread pumps no window events; a read that
        // waited on the window thread would never return, so the test aborts after 20 s rather
        // than hang.
        auto readOnAnotherThread = [&] {
            auto result = std::async(std::launch::async, [&] {
                Sqrat::Script script(game.VM());
                std::string error;
                if (!script.CompileString("::clip <- varnok.GetClipboardString();", error, "clip.nut") ||
                    !script.Run(error))
                    return "error: " + error;
                std::string clip;
                Sqrat::RootTable(game.VM()).GetValue("clip", clip);
                return clip;
            });
            if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::abort();  // it waited
            return result.get();
        };
        // The script receives different bytes from the UTF-8 text given to the window, so the copy
        // is converted before scripts see it.
        EXPECT_EQ(readOnAnotherThread(), "\x83\x52\x83\x73\x81\x5B 1");

        window->SetClipboardText("two");
        EXPECT_EQ(readOnAnotherThread(), "\x83\x52\x83\x73\x81\x5B 1");  // not seen before the event
        platform::WindowEvent changed;
        changed.type = platform::WindowEventType::ClipboardChanged;
        // A ClipboardChanged event makes the game refresh its copy from the window.
        game.OnWindowEvent(changed);
        EXPECT_EQ(readOnAnotherThread(), "two");

        window->SetClipboardText("three");
        platform::WindowEvent focus;
        focus.type = platform::WindowEventType::FocusGained;
        // Gaining focus refreshes the copy as well, without any ClipboardChanged event.
        game.OnWindowEvent(focus);
        EXPECT_EQ(readOnAnotherThread(), "three");
        game.Shutdown();
    }
    // The Game's scope has ended, so the window goes only after the game that used it.
    window.reset();
}

// A window that records whether the cursor is shown.
class CursorWindow final : public platform::testing::NullWindow {
public:
    // Stores the visibility the game sets, so the test can read it back.
    void SetCursorVisible(bool visible) override { visible_ = visible; }
    bool IsCursorVisible() const override { return visible_; }

private:
    bool visible_ = true;
};

TEST(GameCursorTest, AScriptsHideHoldsUntilItSetsACursorAgain) {
    CursorWindow window;
    // Empty services and no Init: cursor handling runs through OnWindowEvent alone.
    Game game(&window, {}, nullptr, {});
    auto move = [&](int x, int y) {
        platform::WindowEvent event;
        event.type = platform::WindowEventType::MouseMove;
        event.x = x, event.y = y;
        game.OnWindowEvent(event);
    };
    // Twenty timer ticks are enough for the auto-hide delay to run out.
    auto settle = [&] {  // the auto-hide timer runs out
        platform::WindowEvent tick;
        tick.type = platform::WindowEventType::Timer;
        for (int i = 0; i < 20; ++i) game.OnWindowEvent(tick);
    };
    move(100, 100);
    EXPECT_TRUE(window.IsCursorVisible());  // movement shows it
    settle();
    EXPECT_FALSE(window.IsCursorVisible());

    platform::desktop::SetSystemCursor(platform::desktop::SystemCursor::Hidden);  // "SetCursor" with 0
    // While a script has hidden the cursor, mouse movement no longer shows it.
    for (int x : {200, 400, 600}) {
        move(x, 300);
        EXPECT_FALSE(window.IsCursorVisible()) << x;
    }
    // Once a script sets a visible cursor again, movement shows it and auto-hide works as before.
    platform::desktop::SetSystemCursor(platform::desktop::SystemCursor::Arrow);
    move(800, 300);
    EXPECT_TRUE(window.IsCursorVisible());
    settle();
    EXPECT_FALSE(window.IsCursorVisible());  // and the auto-hide works again
}

}  // namespace
}  // namespace qavrin
