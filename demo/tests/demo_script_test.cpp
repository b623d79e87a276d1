// The demo's scripts inside the game object, stepped by hand with keys the test holds down (no
// window and no device: the window mode never really changes, so the scripts' side is what shows).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "app/main/game.h"
#include "app/main/tests/fixture.h"
#include "demo/tests/demo_test_support.h"
#include "framework/package_set.h"
#include "script/sqrat/sqrat.h"

namespace qavrin {
namespace {

using namespace qavrin::testing;

constexpr int kEscape = 0x01;
constexpr int kF11 = 0x57;
constexpr int kLeft = 0xCB;
constexpr int kRight = 0xCD;
constexpr int kZ = 0x2C;

class HeldKeys final : public ZQ4::NullInput {
public:
    bool IsKeyDown(int key) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return down_.count(key) != 0;
    }
    void Set(int key, bool down) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (down)
            down_.insert(key);
        else
            down_.erase(key);
    }

private:
    std::mutex mutex_;
    std::set<int> down_;
};

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override { Start({"qavrin.pak", "qavrinb.pak"}); }
    // Boots the demo from a program folder holding these of the build's packages.
    void Start(std::initializer_list<const char*> paks) {
        folder_ = NewFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        demotest::CopyDemoPackages(folder_, paks);
        if (!netIni_.empty()) std::ofstream(folder_ / "net.ini") << netIni_;
        old_ = fs::current_path();
        fs::current_path(folder_);
        packages_ = std::make_unique<ZQ4::PackageSet>();
        ASSERT_TRUE(ZQ4::MountGamePackages(*packages_));

        GameServices s;
        s.initGraphics = [](platform::Window*, int, int, bool) { return true; };
        s.shutdownGraphics = [] {};
        s.createInput = [this] { return keys_; };
        s.createSound = [] { return std::make_shared<ZQ4::NullSound>(); };
        s.installActHost = [] {};
        s.act = std::make_shared<NullActScriptAPI>();
        s.registerMap2D = [](Sqrat::Table&) {};
        s.effects = std::make_shared<NullEffectModule>();
        game_ = std::make_unique<Game>(nullptr, std::move(s), nullptr, ProgramOptions{});
        ASSERT_TRUE(game_->Init());
    }
    void TearDown() override {
        game_.reset();
        ZQ4::SetPackageSet(nullptr);
        packages_.reset();
        fs::current_path(old_);
        if (!HasFailure()) fs::remove_all(folder_);
    }
    Sqrat::Object Root(const char* name) { return Sqrat::RootTable(game_->VM()).GetSlot(name); }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) game_->UpdateFrame();
    }

    fs::path folder_, old_;
    std::string netIni_;  // written as net.ini before the demo boots when not empty
    std::unique_ptr<ZQ4::PackageSet> packages_;
    std::shared_ptr<HeldKeys> keys_ = std::make_shared<HeldKeys>();
    std::unique_ptr<Game> game_;
};

TEST_F(DemoScript, BootLoadsEveryModuleAndTheUpdateFunctionCountsSteps) {
    for (const char* name : {"demo", "config_data", "SaveSystemConfig", "DemoUpdate", "ColourFloats"})
        EXPECT_FALSE(Root(name).IsNull()) << name;
    // The world camera is centred on the player (scene.table.json: x 1660).
    const Sqrat::Object camera = Root("demo").GetSlot("camera");
    EXPECT_FLOAT_EQ(camera.GetSlot("left").Cast<float>(), 1660.0f - 640.0f);
    EXPECT_FLOAT_EQ(camera.GetSlot("bottom").Cast<float>(), 720.0f);
    Steps(5);
    EXPECT_EQ(Root("demo").GetSlot("frame").Cast<int>(), 5);
    EXPECT_FALSE(game_->State().quitRequested.load());
}

// Without the patch package the first package's palette holds (with it, the accent colour is the
// patch's: the end-to-end test's status check).
class DemoWithoutPatch : public DemoScript {
protected:
    void SetUp() override { Start({"qavrin.pak"}); }
};

TEST_F(DemoWithoutPatch, FirstPackagePaletteHoldsAlone) {
    const Sqrat::Object palette = Root("demo").GetSlot("palette");
    EXPECT_EQ(static_cast<std::uint32_t>(palette.GetSlot("accent").GetSlot("argb").Cast<int>()), 0xffff4488u);
    EXPECT_EQ(static_cast<std::uint32_t>(palette.GetSlot("sun").GetSlot("argb").Cast<int>()), 0xffffcc33u);
}

TEST_F(DemoScript, WindowModeKeyActsOncePerPressAndSavesTheSetting) {
    const fs::path config = folder_ / "save/config.tbl";
    Steps(1);
    ASSERT_FALSE(fs::exists(config));
    keys_->Set(kF11, true);
    Steps(1);
    // Full screen asked for: the setting is stored and saved, whatever the device made of it.
    EXPECT_FALSE(Root("config_data").GetSlot("window_mode").Cast<bool>());
    ASSERT_TRUE(fs::exists(config));
    fs::remove(config);
    Steps(3);  // still held
    EXPECT_FALSE(fs::exists(config));
    keys_->Set(kF11, false);
    Steps(1);
    keys_->Set(kF11, true);
    Steps(1);
    EXPECT_TRUE(fs::exists(config));
}

TEST_F(DemoScript, ArrowKeysMoveThePlayerAndZDashes) {
    auto player = [&] { return Root("demo").GetSlot("player"); };
    Steps(1);
    const float x0 = player().GetSlot("x").Cast<float>();
    keys_->Set(kRight, true);
    Steps(2);  // speed 4 (scene.table.json)
    EXPECT_FLOAT_EQ(player().GetSlot("x").Cast<float>() - x0, 2 * 4.0f);
    keys_->Set(kZ, true);
    Steps(1);  // dash speed 8
    EXPECT_FLOAT_EQ(player().GetSlot("x").Cast<float>() - x0, 2 * 4.0f + 8.0f);
    EXPECT_TRUE(Root("demo").GetSlot("dashing").Cast<bool>());
    keys_->Set(kZ, false);
    keys_->Set(kRight, false);
    keys_->Set(kLeft, true);
    Steps(1);
    EXPECT_FLOAT_EQ(player().GetSlot("x").Cast<float>() - x0, 2 * 4.0f + 8.0f - 4.0f);
    // The buddy rides at its offset.
    EXPECT_FLOAT_EQ(Root("demo").GetSlot("buddy").GetSlot("x").Cast<float>(),
                    player().GetSlot("x").Cast<float>() - 40.0f);
}

TEST_F(DemoScript, EscapeEndsTheGame) {
    Steps(2);
    EXPECT_FALSE(game_->State().quitRequested.load());
    keys_->Set(kEscape, true);
    Steps(1);
    EXPECT_TRUE(game_->State().quitRequested.load());
    EXPECT_EQ(Root("demo").GetSlot("frame").Cast<int>(), 3);
    // The replay saved at Escape says as many steps as it holds frame words.
    const auto [code, dump] = demotest::Shell(std::string(QV_ZQTOOL_EXE) + " replay --dump --id 47 '" +
                                              (folder_ / "save/last.rep").string() + "'");
    EXPECT_EQ(code, 0) << dump;
    EXPECT_NE(dump.find("\"steps\" = 2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0: 2 words"), std::string::npos) << dump;
}

// The demo as a network client waiting for one spectator before it announces "ready". Its server
// never answers; the test calls the client's own connect callbacks as its node does.
class DemoNetClient : public DemoScript {
protected:
    void SetUp() override {
        netIni_ = "[net]\nrole=client\nhost=127.0.0.1\nport=9\nlisten=0\nname=Boris\nwatchers=1\n";
        DemoScript::SetUp();
    }
    void Run(const std::string& source) {
        Sqrat::Script script(game_->VM());
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "net_calls.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    int Spectators() { return Root("demo").GetSlot("net").GetSlot("spectators").Cast<int>(); }
};

// A spectator whose accepted request was answered too late asks again, into the same slot: one
// spectator, not two. A player's request into that slot means the spectator there is gone.
TEST_F(DemoNetClient, SpectatorsAreCountedBySlotNotByRequest) {
    Run("::Ask <- function(role) {\n"
        "  local node = ::demo.net.node;\n"
        "  return node.ConnectRequest(0, 0, {version = ::demo.scene.net.version, role = role, name = \"Cyd\"}, {});\n"
        "}\n"
        "::asked <- [::Ask(\"spectator\"), ::Ask(\"spectator\")];\n");
    EXPECT_EQ(Spectators(), 1);
    Run("::asked.append(::Ask(\"client\"));");
    EXPECT_EQ(Spectators(), 0);
    Run("::asked.append(::Ask(\"spectator\")); ::demo.net.node.DisconnectChild(0);");
    EXPECT_EQ(Spectators(), 0);
    Run("::asked.append(::Ask(\"spectator\"));");
    EXPECT_EQ(Spectators(), 1);
    Run("::answers <- \"\"; foreach (a in ::asked) ::answers += a ? \"accepted \" : \"refused \";");
    EXPECT_EQ(Root("answers").Cast<std::string>(), "accepted accepted refused accepted accepted ");
}

// A spectator that never comes (say one the server sends on to an address that does not lead to
// this client) does not keep the players waiting: after net.watch_wait updates linked without it
// the client announces "ready" all the same and says how many it stopped waiting for.
TEST_F(DemoNetClient, AMissingSpectatorIsWaitedForOnlyWatchWaitUpdates) {
    Run("::demo.scene.net.watch_wait = 5; ::demo.net.linked = true;");
    auto net = [this](const char* key) { return Root("demo").GetSlot("net").GetSlot(key); };
    Steps(4);
    EXPECT_FALSE(net("ready_sent").Cast<bool>());
    for (int i = 0; i < 20 && !net("ready_sent").Cast<bool>(); ++i) Steps(1);
    EXPECT_TRUE(net("ready_sent").Cast<bool>());
    EXPECT_EQ(net("watch_waited").Cast<int>(), 5);
    EXPECT_EQ(net("watchers_missing").Cast<int>(), 1);
    EXPECT_EQ(Spectators(), 0);
}

}  // namespace
}  // namespace qavrin
