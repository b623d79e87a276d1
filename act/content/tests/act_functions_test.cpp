// The act functions of "libact" on real acts (written from JSON by the act writer, loaded by
// "LoadAct", played by their players) under a root script API: owners and environments, admission
// and pruning, clearing, capture, focus and navigation, suspension, and every error text.
#include "act/content/act_functions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "act/content/image_resource.h"
#include "act/content/tests/player_fixture.h"

namespace {

// An act named `name` whose global script logs its Update and Draw, with one sprite layer "a"
// whose script logs the navigation events named in `events` (OnOK and OnNextPage unless told, as
// "<name>.OK"); it starts by itself unless told.
std::string LoggingAct(const std::string& name, bool autostart = true, const std::string& extraGlobal = "",
                       std::initializer_list<const char*> events = {"OK", "NextPage"}) {
    // For name "one" the escaped quotes reach the script as plain quotes, so Update runs
    // ::log.append("one.Update") and then whatever extraGlobal holds, and Draw appends "one.Draw";
    // TakeLog later reads these entries back.
    const std::string global = "function Update() { ::log.append(\\\"" + name + ".Update\\\"); " + extraGlobal +
                               " } function Draw() { ::log.append(\\\"" + name + ".Draw\\\"); }";
    std::string layer;
    // Each event name becomes one handler, so the default list gives a layer script with OnOK and
    // OnNextPage only; other navigation calls then reach the layer but log nothing.
    for (const char* event : events) {
        layer +=
            std::string("function On") + event + "() { ::log.append(\\\"" + name + "." + event + "\\\"); } ";
    }
    // One sprite layer with ID 1 and a key frame covering frames 0 to 999 that shows resource 1,
    // an 8 by 8 image read from pic.png, the texture SetUp mounts.
    return R"({"object": {"class": "ActData", "properties": {"stName": ")" + name + R"(", "autostart": )" +
           (autostart ? "true" : "false") + R"(}, "script": {"text": ")" + global +
           R"("}, "layers": [{"class": "Layer", "properties": {"stName": "a", "layerID": 1, "resourceID": 1},
            "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": 0, "activeLength": 1000, "resourceID": 1},
            "layout": {"class": "SpriteLayout"}}], "script": {"text": ")" +
           layer + R"("}}],
           "resources": [{"class": "ImageResource", "properties": {"resourceID": 1, "stName": "img",
            "stTextureName": "pic.png", "src_width": 8, "src_height": 8}}]}})";
}

// Each test owns a fresh script API registered as "libact" in the fixture's VM, a temporary folder
// for act files, and a ::log array shared by every act's scripts.
class ActFunctionsTest : public acttest::PackageContentTest {
protected:
    void SetUp() override {
        // The texture named by every LoggingAct resource, sized to match its src_width and
        // src_height.
        Mount({{"pic.png", Png(8, 8)}});
        root_ = std::make_unique<Act::ScriptAPI>();
        ASSERT_TRUE(root_->RegisterToVM(vm_, "libact"));
        // Scripts append to this global array; TakeLog joins and empties it.
        ASSERT_EQ(Exec("::log <- [];"), "");
    }
    void TearDown() override {
        // Clear can throw, for example after a test has already cleared the API; the exception is
        // swallowed so the VM is still closed and the process-wide suspend switch still restored.
        try {
            root_->Clear();
        } catch (const std::exception&) {
        }
        CloseVm();
        root_.reset();
        // The suspend switch is process-wide, so a test that turns it off would otherwise leave it
        // off for later tests.
        Act::Player::SetSuspendEnabled(true);
        PackageContentTest::TearDown();
    }
    // Writes the act and sets ::<name>Path to its path.
    void WriteAct(const std::string& name, const std::string& json) {
        dir_.Write(name + ".act", acttest::AsText(acttest::ActFromJson(json)));
        // Each act's path becomes a global named after it, such as ::onePath, for scripts to pass
        // to LoadAct.
        ASSERT_EQ(Exec("::" + name + "Path <- \"" + dir_.Path(name + ".act") + "\";"), "");
    }
    std::string TakeLog() {
        // reduce joins the entries with single spaces, so ["one.Draw", "two.Draw"] gives "one.Draw
        // two.Draw"; an empty log is never reduced and yields "".
        std::string text = Eval("::log.len() ? ::log.reduce(@(a, b) a + \" \" + b) : \"\"");
        // Emptying the log makes the next check see only what happened after this call.
        Exec("::log.clear();");
        return text;
    }
    std::shared_ptr<Act::LoadedAct> Loaded(std::size_t index) {
        auto acts = root_->Acts();
        // An index past the end, or an entry that is not a LoadedAct, gives nullptr.
        return index < acts.size() ? std::dynamic_pointer_cast<Act::LoadedAct>(acts[index]) : nullptr;
    }

    qvtest::TempDir dir_;
    std::unique_ptr<Act::ScriptAPI> root_;
};

TEST_F(ActFunctionsTest, EveryRefusalRaisesItsText) {
    WriteAct("one", LoggingAct("one"));
    ASSERT_EQ(Exec("::act <- libact.LoadAct(onePath);"), "");
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"libact.LoadAct()", "Faild to load act. Invalid arguments."},
        {"libact.LoadAct(onePath, true, 3)", "Faild to load act. Invalid arguments."},
        {"libact.LoadAct(\"act/missing.act\")", "Faild to load act. [act/missing.act]"},
        {"libact.LoadAct(5)", "Faild to load act. []"},
        {"libact.CaptureAct()", "Faild to capture act. Invalid arguments."},
        {"libact.CaptureAct(act, act)", "Faild to capture act. Invalid arguments."},
        {"libact.CaptureAct(1)", "Faild to capture act. Invalid arguments."},
        {"libact.CaptureAct({ pl = 1 })", "Faild to capture act. Invalid arguments."},
        {"libact.SetFocus()", "Invalid arguments."},
        {"libact.SetFocus(act, act)", "Invalid arguments."},
        {"libact.SetFocus(1)", "Faild to libact::SetFocus. Invalid args."},
        {"libact.EnableSuspend()", "Invalid arguments."},
        {"libact.EnableSuspend(1)", "Faild to libact::EnableSuspend. Invalid args."},
    };
    // Eval reports a raised error as "error: " followed by its text.
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), std::string("error: ") + c.error) << c.call;
    // Everything but the arguments check refuses once the API is no longer registered (the table
    // keeps its functions: without a "clear" of its own, "clear();" would empty it).
    ASSERT_EQ(Exec("libact.clear <- function() {};"), "");
    // From here the table no longer belongs to a registered API.
    root_->Clear();
    const Case unregistered[] = {
        {"libact.LoadAct(onePath)", nullptr},
        {"libact.ClearAct()", "Faild to libact::ClearAct. Invalid VM."},
        {"libact.SetFocus({})", "Faild to libact::SetFocus. Invalid VM."},
        {"libact.OnNextItem()", "Faild to libact::OnNextItem. Invalid VM."},
        {"libact.OnPrevItem()", "Faild to libact::OnPrevItem. Invalid VM."},
        {"libact.OnOK()", "Faild to libact::OnOK. Invalid VM."},
        {"libact.OnCancel()", "Faild to libact::OnCancel. Invalid VM."},
        {"libact.OnNextPage()", "Faild to libact::OnNextPage. Invalid VM."},
        {"libact.OnPrevPage()", "Faild to libact::OnPrevPage. Invalid VM."},
        {"newthread(@() libact.OnOK()).call()", "Faild to libact::OnOK. Invalid VM."},
        {"libact.CreateEnv()", "Faild to libact::CreateEnv. Invalid VM."},
        {"libact.Update()", "Faild to libact::Update. Invalid VM."},
    };
    // A null error means the load failure text, which names the full path of one.act.
    for (const Case& c : unregistered) {
        const std::string expected =
            c.error ? std::string("error: ") + c.error : "error: Faild to load act. [" + dir_.Path("one.act") + "]";
        EXPECT_EQ(Eval(c.call), expected) << c.call;
    }
    EXPECT_EQ(Eval("libact.EnableSuspend(true)"), "null");  // process-wide, needs no API
}

TEST_F(ActFunctionsTest, AnEnvironmentsActIsUpdatedByItsOwnUpdateUntilCapturedAndAlwaysDrawn) {
    WriteAct("one", LoggingAct("one"));
    WriteAct("two", LoggingAct("two"));
    ASSERT_EQ(Exec("::env <- libact.CreateEnv(); ::a <- env.LoadAct(onePath); ::b <- libact.LoadAct(twoPath);"), "");
    // Loading prepares each act once.
    EXPECT_EQ(TakeLog(), "one.Draw two.Draw");
    // Pending acts are admitted here without being updated, hence the empty log.
    root_->Update();  // admits both
    EXPECT_EQ(TakeLog(), "");
    root_->Update();
    // Only "two" updates: "a" was loaded through the environment, so the root's update skips it.
    EXPECT_EQ(TakeLog(), "two.Update");
    ASSERT_EQ(Exec("env.Update();"), "");
    EXPECT_EQ(TakeLog(), "one.Update");
    root_->PrepareRender();
    // Rendering draws every act, whichever owner updates it.
    root_->Render(0, 0);
    EXPECT_EQ(TakeLog(), "one.Draw two.Draw");

    // Captured through the root table: the root drives it from now on, the environment no more.
    ASSERT_EQ(Exec("libact.CaptureAct(a);"), "");
    ASSERT_EQ(Exec("env.Update();"), "");
    EXPECT_EQ(TakeLog(), "");
    root_->Update();
    EXPECT_EQ(TakeLog(), "one.Update two.Update");
}

TEST_F(ActFunctionsTest, AnActLoadedDuringAnUpdateJoinsAtTheNextRootUpdate) {
    WriteAct("late", LoggingAct("late"));
    // The guard makes "first" load "late" once only, on its first update; without it each update
    // would load another copy.
    WriteAct("first", LoggingAct("first", true, "if (!(\\\"late\\\" in getroottable())) ::late <- libact.LoadAct(::latePath);"));
    ASSERT_EQ(Exec("::first <- libact.LoadAct(firstPath);"), "");
    root_->Update();
    // Discards the log of the admitting update.
    TakeLog();
    root_->Update();  // "first" loads "late" while it updates
    // "late" is only prepared (drawn once) during this update; it stays pending rather than
    // updating alongside "first".
    EXPECT_EQ(TakeLog(), "first.Update late.Draw");
    root_->Update();
    EXPECT_EQ(TakeLog(), "first.Update late.Update");
}

TEST_F(ActFunctionsTest, ClearActFromAnEnvironmentEmptiesTheRootsListsAtItsNextUpdate) {
    WriteAct("one", LoggingAct("one"));
    // queued is filled after the first update so that a second act sits in the pending list when
    // the environment clears.
    ASSERT_EQ(Exec("::env <- libact.CreateEnv(); ::a <- libact.LoadAct(onePath); ::queued <- null;"), "");
    root_->Update();
    // ClearAct is only requested here; the lists are emptied by the environment's update below.
    ASSERT_EQ(Exec("::queued = libact.LoadAct(onePath); env.ClearAct();"), "");
    EXPECT_EQ(root_->Acts().size(), 1u);  // nothing happens before the environment's update
    ASSERT_EQ(Exec("env.Update();"), "");
    EXPECT_TRUE(root_->Acts().empty());
    EXPECT_TRUE(root_->PendingActs().empty());
    TakeLog();
    root_->Update();
    root_->PrepareRender();
    // A root update and a render preparation after the clear log nothing.
    EXPECT_EQ(TakeLog(), "");  // neither updated nor drawn
    // The act ended with the lists: its table, which the script still holds, is emptied.
    EXPECT_EQ(Eval("a.len()"), "0");
}

TEST_F(ActFunctionsTest, DroppingTheActTableEndsTheActAtTheNextRootUpdate) {
    WriteAct("one", LoggingAct("one"));
    ASSERT_EQ(Exec("::a <- libact.LoadAct(onePath);"), "");
    root_->Update();
    // A weak reference, so that the test itself does not keep the act alive.
    std::weak_ptr<Act::LoadedAct> act = Loaded(0);
    ASSERT_FALSE(act.expired());
    root_->Update();
    // Still alive while the script holds ::a.
    EXPECT_FALSE(act.expired());
    ASSERT_EQ(Exec("::a = null;"), "");
    root_->Update();
    EXPECT_TRUE(act.expired());
    EXPECT_TRUE(root_->Acts().empty());
}

TEST_F(ActFunctionsTest, FocusAndNavigationReachTheFocusedPlayerOnce) {
    WriteAct("one", LoggingAct("one"));
    // Focuses layer "a" inside the act, so navigation that reaches this act goes to that layer's
    // script.
    ASSERT_EQ(Exec("::a <- libact.LoadAct(onePath); a.a.SetFocus();"), "");
    TakeLog();
    ASSERT_EQ(Exec("libact.OnOK(); libact.OnNextPage();"), "");
    EXPECT_EQ(TakeLog(), "");  // no focus yet
    ASSERT_EQ(Exec("libact.SetFocus({});"), "");  // a table without "pl" changes nothing
    EXPECT_EQ(Eval("libact.focus"), "null");
    ASSERT_EQ(Exec("libact.OnOK();"), "");
    EXPECT_EQ(TakeLog(), "");
    ASSERT_EQ(Exec("libact.SetFocus(a);"), "");
    EXPECT_EQ(Eval("libact.focus == a"), "true");
    ASSERT_EQ(Exec("libact.OnNextPage(1, 2);"), "");  // any number of arguments
    EXPECT_EQ(TakeLog(), "one.NextPage");
    ASSERT_EQ(Exec("libact.OnOK(); libact.OnNextItem(); libact.OnPrevItem(); libact.OnCancel(); libact.OnPrevPage();"), "");
    // Only OK logs: the default layer script handles OK and NextPage, and the other four events
    // reach no handler.
    EXPECT_EQ(TakeLog(), "one.OK");
    // An environment has a focus of its own.
    ASSERT_EQ(Exec("::env <- libact.CreateEnv(); env.OnOK();"), "");
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(ActFunctionsTest, CaptureAndNavigationFromAScriptThreadActAsFromTheRootVM) {
    // All six handlers, so every navigation call below logs its own entry.
    WriteAct("one",
             LoggingAct("one", true, "", {"OK", "Cancel", "NextItem", "PrevItem", "NextPage", "PrevPage"}));
    ASSERT_EQ(Exec("::a <- libact.LoadAct(onePath); a.a.SetFocus(); libact.SetFocus(a);"
                   "::env <- libact.CreateEnv();"),
              "");
    root_->Update();  // admits the act
    TakeLog();
    const std::string fromRoot = "%";
    const std::string fromThread = "newthread(@() %).call()";
    // Replaces the single % in a form with the call, so fromThread turns "libact.OnOK()" into
    // "newthread(@() libact.OnOK()).call()".
    auto call = [](const std::string& form, const std::string& what) {
        std::string text = form;
        return text.replace(text.find('%'), 1, what);
    };
    struct Case {
        const char* call;
        const char* log;
    } navigation[] = {
        {"libact.OnOK()", "one.OK"},
        {"libact.OnCancel()", "one.Cancel"},
        {"libact.OnNextItem()", "one.NextItem"},
        {"libact.OnPrevItem()", "one.PrevItem"},
        {"libact.OnNextPage()", "one.NextPage"},
        {"libact.OnPrevPage()", "one.PrevPage"},
    };
    // The same sequence runs once from the root VM and once from a script thread, and must log the
    // same entries.
    for (const std::string& form : {fromRoot, fromThread}) {
        for (const Case& c : navigation) {
            const std::string text = call(form, c.call);
            ASSERT_EQ(Exec(text + ";"), "") << text;
            EXPECT_EQ(TakeLog(), c.log) << text;
        }
        // Captured by the environment, then back by the root: the owner's update drives the act.
        const std::string toEnv = call(form, "env.CaptureAct(a)");
        ASSERT_EQ(Exec(toEnv + ";"), "") << toEnv;
        root_->Update();
        // The root's update no longer drives the act once the environment has captured it.
        EXPECT_EQ(TakeLog(), "") << toEnv;
        ASSERT_EQ(Exec("env.Update();"), "");
        EXPECT_EQ(TakeLog(), "one.Update") << toEnv;
        const std::string toRoot = call(form, "libact.CaptureAct(a)");
        ASSERT_EQ(Exec(toRoot + ";"), "") << toRoot;
        ASSERT_EQ(Exec("env.Update();"), "");
        EXPECT_EQ(TakeLog(), "") << toRoot;
        root_->Update();
        EXPECT_EQ(TakeLog(), "one.Update") << toRoot;
    }
    // Another VM, or a thread of it, reaches no API of this one: the natives bound there refuse.
    acttest::Vm other;
    // The native is bound into an unrelated VM that has no API registered, so calls there, even
    // from a thread, find none.
    Sqrat::RootTable(other.v).SquirrelFunc("OnOK", &Act::OnOK);
    EXPECT_EQ(other.Eval("newthread(@() OnOK()).call()"), "error: Faild to libact::OnOK. Invalid VM.");
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(ActFunctionsTest, CaptureFromAnEnvironmentAndSuspendSwitch) {
    WriteAct("one", LoggingAct("one"));
    // The environment captures the act before the root's first update admits it.
    ASSERT_EQ(Exec("::a <- libact.LoadAct(onePath); ::env <- libact.CreateEnv(); env.CaptureAct(a);"), "");
    root_->Update();
    TakeLog();
    root_->Update();
    // The root admitted the act but leaves updating to the environment.
    EXPECT_EQ(TakeLog(), "");
    ASSERT_EQ(Exec("env.Update();"), "");
    EXPECT_EQ(TakeLog(), "one.Update");

    ASSERT_EQ(Exec("libact.EnableSuspend(false); a.pl.Suspend();"), "");
    // With suspension disabled, Suspend leaves the player running.
    EXPECT_FALSE(Loaded(0)->player->IsSuspended());
    ASSERT_EQ(Exec("libact.EnableSuspend(true); a.pl.Suspend();"), "");
    // Re-enabling the switch lets the same call suspend it.
    EXPECT_TRUE(Loaded(0)->player->IsSuspended());
}

TEST_F(ActFunctionsTest, DeferredLoadingLeavesTexturesForLater) {
    WriteAct("still", LoggingAct("still", false));
    // The second argument defers loading; "still" does not start by itself, so neither act runs
    // its scripts on its own.
    ASSERT_EQ(Exec("::now <- libact.LoadAct(stillPath); ::later <- libact.LoadAct(stillPath, true);"), "");
    root_->Update();
    // The first resource of the i-th admitted act, which LoggingAct makes an image resource.
    auto image = [&](std::size_t i) {
        return dynamic_cast<Act::ImageResource*>(Loaded(i)->data.resources.at(0).get());
    };
    ASSERT_NE(image(0), nullptr);
    ASSERT_NE(image(1), nullptr);
    EXPECT_TRUE(image(0)->handle);
    // The deferred act has its image resource but no texture handle yet.
    EXPECT_FALSE(image(1)->handle);
    // Staging completes the deferred loading.
    ASSERT_EQ(Exec("later.pl.BeginStage(0);"), "");
    EXPECT_TRUE(image(1)->handle);
}

}  // namespace
