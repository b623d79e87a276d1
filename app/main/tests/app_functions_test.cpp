/*
 * Runs short scripts against the app functions registered on a new VM and checks their effects on
 * a shared AppState, a fake mode device, a fake clock and a title callback. Run returns the
 * script's error text, empty on success, and Root reads a root-table value back.
 */
#include "app/main/app_functions.h"

#include <gtest/gtest.h>

#include "app/core/script_host.h"
#include "script/sqrat/script.h"
#include "script/sqrat/table.h"

namespace qavrin {
namespace {

class FakeModeDevice final : public IModeDevice {
public:
    bool windowed = true;
    int changes = 0;
    bool IsWindowed() const override { return windowed; }
    bool IsVSync() const override { return false; }
    // Counts the calls and sets windowed to the opposite of the requested full-screen flag.
    bool ChangeMode(int, int, bool full, bool) override {
        ++changes;
        windowed = !full;
        return true;
    }
};

class AppFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = Varnok::CreateScriptVM();
        ctx_.state = &state_;
        ctx_.modes = &modes_;
        ctx_.device = &device_;
        ctx_.clock = &clock_;
        ctx_.setTitle = [this](const std::string& t) { title_ = t; };
        // Four of these modes have width 1280, two of them 1280 x 1024, for the resolution test.
        ctx_.displayModes = [] {
            return std::vector<platform::DisplayMode>{{1280, 720, 60, 32}, {1024, 768, 60, 32}, {1280, 720, 75, 32},
                                                      {1280, 1024, 60, 32}, {1280, 1024, 75, 32}};
        };
        RegisterAppFunctions(v_, &ctx_);
    }
    void TearDown() override { sq_close(v_); }

    // The script's error text, empty when it ran.
    std::string Run(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        if (!script.CompileString(source, error, "test.nut")) return "compile: " + error;
        if (!script.Run(error)) return error.empty() ? "failed" : error;
        return {};
    }
    template <class T>
    T Root(const char* name) {
        T out{};
        EXPECT_TRUE(Sqrat::RootTable(v_).GetValue(name, out)) << name;
        return out;
    }

    HSQUIRRELVM v_ = nullptr;
    AppState state_;
    FakeModeDevice device_;
    // Built from state_ and device_, so both must stay declared above it.
    WindowModeController modes_{state_, device_, {}};
    platform::FakeClock clock_{0};
    std::string title_;
    AppFunctionContext ctx_;
};

TEST_F(AppFunctionsTest, StateFunctions) {
    state_.fps = 61;
    state_.updateCount = 7;
    ASSERT_EQ(Run("::fps <- GetFPS(); ::count <- GetCount(); ::active <- isActiveWindow;"
                  "::full <- IsFullScreen(); SkipRender(); SkipRender(); ExitGame();"),
              "");
    EXPECT_EQ(Root<int>("fps"), 61);
    EXPECT_EQ(Root<int>("count"), 7);
    EXPECT_FALSE(Root<bool>("active"));
    EXPECT_FALSE(Root<bool>("full"));
    EXPECT_TRUE(state_.skipRender.load());
    EXPECT_TRUE(state_.quitRequested.load());
}

TEST_F(AppFunctionsTest, SleepWaitsOnTheClockAndNeverForeverOnNegatives) {
    ASSERT_EQ(Run("Sleep(25); Sleep(-5); Sleep(2.9);"), "");
    // The three calls add 25 ms, nothing and 2 ms, so 2.9 is truncated: 27 ms is 27000000 ns.
    EXPECT_EQ(clock_.NowNs(), 27000000u);
}

TEST_F(AppFunctionsTest, SetWindowModeAndTitle) {
    ASSERT_EQ(Run("SetWindowMode(1920, 1080, true, false, false); SetWindowText(\"Qv\"); ::full <- IsFullScreen();"),
              "");
    EXPECT_EQ(device_.changes, 1);
    EXPECT_TRUE(Root<bool>("full"));
    EXPECT_EQ(state_.letterboxX, 320.0f);
    EXPECT_EQ(title_, "Qv");
}

TEST_F(AppFunctionsTest, GetResolutionListsEveryModeOfTheWidth) {
    // GetResolution appends rows to the array given; the call with a table raises no error and
    // changes nothing, and a width with no modes leaves the array empty.
    ASSERT_EQ(Run("::list <- []; GetResolution(1280, list); GetResolution(1280, {});"
                  "::n <- list.len(); ::h3 <- list[3][1]; ::none <- []; GetResolution(999, none); ::m <- none.len();"),
              "");
    // The four 1280-wide modes; at index 3 the row's second element is the height, 1024.
    EXPECT_EQ(Root<int>("n"), 4);
    EXPECT_EQ(Root<int>("h3"), 1024);
    EXPECT_EQ(Root<int>("m"), 0);
}

TEST_F(AppFunctionsTest, ArgumentErrors) {
    const struct {
        const char* source;
        const char* fragment;
    } cases[] = {
        {"GetFPS(1);", "wrong number of parameters"},
        {"SetWindowMode(1280, 720, false, false);", "wrong number of parameters"},
        {"Sleep(\"x\");", "integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_NE(Run(c.source).find(c.fragment), std::string::npos) << Run(c.source);
    }
    // None of the failing calls reached the device.
    EXPECT_EQ(device_.changes, 0);
}

}  // namespace
}  // namespace qavrin
