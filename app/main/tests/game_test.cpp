#include "app/main/game.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/main/tests/fixture.h"
#include "framework/d3d9_device.h"
#include "framework/package_key.h"
#include "framework/package_set.h"
#include "script/sqrat/table.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

// Records every call init and shutdown make of the other subsystems, in order.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    void Add(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(s));
    }
};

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
    std::atomic<int> updates{0};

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

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = NewFolder(info->name());
        old_ = fs::current_path();
        fs::current_path(folder_);
    }
    void TearDown() override {
        ZQ4::SetPackageSet(nullptr);
        packages_.reset();
        fs::current_path(old_);
        if (!HasFailure()) fs::remove_all(folder_);
    }
    void MountBoot(const std::string& script) {
        std::string error;
        ASSERT_TRUE(WritePackage(folder_ / "qavrin.pak", {{kBootScript, script}}, &error)) << error;
        packages_ = std::make_unique<ZQ4::PackageSet>();
        ASSERT_TRUE(ZQ4::MountGamePackages(*packages_));
    }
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

    fs::path folder_, old_;
    std::unique_ptr<ZQ4::PackageSet> packages_;
    Recorder rec_;
    std::shared_ptr<RecordingAct> act_;
};

TEST_F(GameTest, InitAndShutdownInOrder) {
    MountBoot(CountingBootScript(3) + "::boot_saw_effect <- (\"effect\" in varnok) && (\"libact\" in getroottable());");
    Game game(nullptr, Recording(), nullptr, {});
    std::atomic<bool> ended{false};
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
    EXPECT_EQ(act_->updates.load(), 3);
    EXPECT_EQ(game.State().updateCount, 3);
    const std::vector<std::string> want{
        "graphics.Init 1280x720", "input.Create", "input.Init", "sound.Create", "act.InstallHost",
        "act.RegisterAPI", "Map2D (engine API present)", "effects.Init",
        "effects.Shutdown", "act.Clear (engine alive)", "act.ClearVM", "act.Release", "graphics.Shutdown"};
    EXPECT_EQ(rec_.calls, want);
    EXPECT_EQ(ReadText(folder_ / "steps.txt"), "3 2");
}

TEST_F(GameTest, StoreWindowModeReachesTheScriptConfiguration) {
    MountBoot(
        "::config_data <- { window_mode = false };\n"
        "::saved <- 0;\n"
        "function SaveSystemConfig() { ::saved++; }\n");
    Game game(nullptr, Recording(), nullptr, {});
    ASSERT_TRUE(game.Init());
    // Without a device the toggle fails and hands nothing over.
    EXPECT_FALSE(game.Modes().Toggle());
    game.UpdateFrame();
    int saved = -1;
    Sqrat::RootTable(game.VM()).GetValue("saved", saved);
    EXPECT_EQ(saved, 0);
    game.Shutdown();
}

}  // namespace
}  // namespace qavrin
