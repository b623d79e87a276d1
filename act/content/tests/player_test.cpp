// The act player: its time model and end rule, staging and its refusals, the order of the act's
// script callbacks, sleeping across the clock's wrap, deleted layers' lifetime, pixel-shader
// slots, navigation, suspension, the recorded draw, and the script class "Act::Player".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "act/content/image_resource.h"
#include "act/content/sprite.h"
#include "act/content/sprite_layout.h"
#include "act/content/tests/player_fixture.h"
#include "act/core/tests/dropped_reports.h"
#include "platform/clock/clock.h"

namespace {

using acttest::PlayerTest;
using Act::E_FAIL;
using Act::S_OK;

// A layer with one sprite key frame [begin, begin + length) showing resource 1.
std::string LayerJson(const std::string& name, int id, int begin, int length, const std::string& script = "",
                      int parentID = -1, float x = 0) {
    // Both the layer's dst_x and its key frame's layerX take x, so the layer starts where its key
    // frame puts it; a parentID of -1 is what the tests pass for a layer with no parent.
    std::string s = R"({"class": "Layer", "properties": {"stName": ")" + name + R"(", "layerID": )" +
                    std::to_string(id) + R"(, "parentID": )" + std::to_string(parentID) + R"(, "resourceID": 1, "dst_x": )" +
                    std::to_string(x) + R"(},
     "keyFrames": [{"class": "KeyFrame", "properties": {"beginFrame": )" +
                    std::to_string(begin) + R"(, "activeLength": )" + std::to_string(length) +
                    R"(, "resourceID": 1, "layerX": )" + std::to_string(x) +
                    R"(}, "layout": {"class": "SpriteLayout"}}])";
    // The script text goes into the JSON string as it is, so callers must pass it already escaped:
    // a script quote is written \\\" in C++ source, which becomes \" in the JSON.
    if (!script.empty()) s += R"(, "script": {"text": ")" + script + R"("})";
    return s + "}";
}

// An act "title" of those layers and an image resource 1.
std::string ActJson(const std::string& layers, const std::string& global = "", const std::string& props = "") {
    // props is spliced in right after resolutionMs inside "properties", so it must begin with a
    // comma, as R"(, "loop": false)" does; the global script goes in unescaped like a layer's.
    return R"({"object": {"class": "ActData", "properties": {"stName": "title", "resolutionMs": 16)" + props +
           R"(}, "script": {"text": ")" + global + R"("}, "layers": [)" + layers +
           R"(], "resources": [{"class": "ImageResource", "properties": {"resourceID": 1, "stName": "img",
           "src_width": 8, "src_height": 8}}]}})";
}

// The global script appends each callback's name to the root array ::log, which a test must create
// with Exec before the callbacks run, or append fails.
constexpr const char* kLogging =
    "function Init() { ::log.append(\\\"g.Init\\\"); } function Update() { ::log.append(\\\"g.Update\\\"); } "
    "function Draw() { ::log.append(\\\"g.Draw\\\"); } function OnCreate() { ::log.append(\\\"g.OnCreate\\\"); }";

// The same logging for a layer's Init, Update and Draw, prefixed with the layer's name; unlike
// kLogging it has no OnCreate.
std::string LayerLogging(const std::string& name) {
    return "function Init() { ::log.append(\\\"" + name + ".Init\\\"); } function Update() { ::log.append(\\\"" +
           name + ".Update\\\"); } function Draw() { ::log.append(\\\"" + name + ".Draw\\\"); }";
}

TEST_F(PlayerTest, FramesSnapToTheResolutionAndEndedActsLoopOrFail) {
    // Layer a plays frames [0, 4) and b plays [0, 6); with loop off, the act ends once frame 6 is
    // reached.
    Build(ActJson(LayerJson("a", 1, 0, 4) + "," + LayerJson("b", 2, 0, 6), "", R"(, "loop": false)"));
    // A negative frame clamps to frame 0, time 0.
    EXPECT_EQ(player_->SetCurrentFrame(-5), S_OK);
    EXPECT_EQ(player_->GetCurrentTime(), 0);
    // At 16 ms a frame, 47 ms gives frame 2 (47 / 16 = 2.9, cut down), and the time snaps to 2 *
    // 16 = 32.
    EXPECT_EQ(player_->SetCurrentTime(47), S_OK);
    EXPECT_EQ(player_->GetCurrentFrame(), 2);
    EXPECT_EQ(player_->GetCurrentTime(), 32);
    // One frame on from 2 is frame 3, time 3 * 16 = 48.
    EXPECT_EQ(player_->IncrementFrame(), S_OK);
    EXPECT_EQ(player_->GetCurrentFrame(), 3);
    EXPECT_EQ(player_->GetCurrentTime(), 48);
    // Frame 5 is past a's end at 4 but still inside b's [0, 6), so the act plays on.
    EXPECT_EQ(player_->SetCurrentFrame(5), S_OK);  // one layer still plays
    // E_FAIL does not undo the move: the frame is left at 6.
    EXPECT_EQ(player_->SetCurrentFrame(6), E_FAIL);  // both ended, no loop
    EXPECT_EQ(player_->GetCurrentFrame(), 6);

    // With loop on, a frame past every layer's end starts the act again at frame 0.
    doc_->loop = true;
    EXPECT_EQ(player_->SetCurrentFrame(9), S_OK);  // restarts at frame 0
    EXPECT_EQ(player_->GetCurrentFrame(), 0);

    // Every layer ended at frame 0 itself (no key frames): 1; no layers at all: 0.
    doc_->layers[0]->keyFrames.clear();
    doc_->layers[1]->keyFrames.clear();
    EXPECT_EQ(player_->SetCurrentFrame(0), 1);
    Build(ActJson(""));
    EXPECT_EQ(player_->SetCurrentFrame(3), S_OK);
}

TEST_F(PlayerTest, StagingRunsTheCallbacksInOrderAndRefusesTwice) {
    // The log must exist before Stage, because OnCreate and Init run during staging.
    ASSERT_EQ(Exec("::log <- [];"), "");
    Build(ActJson(LayerJson("a", 1, 0, 100, LayerLogging("a")) + "," + LayerJson("b", 2, 0, 100, LayerLogging("b")),
                  kLogging));
    EXPECT_EQ(player_->BeginStage(0), E_FAIL);  // no environment yet
    EXPECT_EQ(player_->EndStage(), E_FAIL);
    // Initialize gives the player its environment (the root slot "title"), after which BeginStage
    // is accepted.
    ASSERT_EQ(player_->Initialize(vm_, nullptr, false), S_OK);
    ASSERT_EQ(player_->BeginStage(0), S_OK);
    EXPECT_EQ(player_->BeginStage(0), E_FAIL);
    EXPECT_TRUE(player_->IsStaging());
    ASSERT_EQ(player_->Update(), S_OK);
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    ASSERT_EQ(player_->Draw(0, 0), S_OK);
    // Each phase runs the global callback first and then the layers in stage order, a before b;
    // OnCreate and every Init come during staging, before the first Update.
    EXPECT_EQ(Eval("::log.reduce(@(a, b) a + \" \" + b)"),
              "g.OnCreate g.Init a.Init b.Init g.Update a.Update b.Update g.Draw a.Draw b.Draw");
    // Both layers are inside their key frames at frame 0, so the draw list holds 2 entries.
    EXPECT_EQ(player_->DrawListSize(), 2u);
    EXPECT_EQ(player_->EndStage(), S_OK);
    EXPECT_EQ(player_->EndStage(), E_FAIL);
    // Once the stage has ended, Update fails while PrepareRender still reports S_OK.
    EXPECT_EQ(player_->Update(), E_FAIL);
    EXPECT_EQ(player_->PrepareRender(), S_OK);  // stopped: nothing to prepare
    // The stage act is a copy: the source act's layers were never bound.
    EXPECT_TRUE(doc_->layers[0]->GetScriptTable().IsNull());
}

TEST_F(PlayerTest, RestagingFromTheActsOwnUpdateKeepsTheRunningActAlive) {
    ASSERT_EQ(Exec("::restaged <- 0;"), "");
    // ::restaged++ yields 0 only on the first call, so the global Update ends and restarts the
    // stage once, from inside the Update that is running.
    Build(ActJson(LayerJson("a", 1, 0, 100),
                  "function Update() { if (::restaged++ == 0) { pl.EndStage(); pl.BeginStage(0); } }"));
    Stage();
    EXPECT_EQ(player_->Update(), S_OK);  // the old stage act goes at the next update (ASan watches)
    EXPECT_TRUE(player_->IsStaging());
    EXPECT_EQ(player_->Update(), S_OK);
    // 2 counts the Update that restaged and the new stage act's first Update.
    EXPECT_EQ(Eval("::restaged"), "2");
}

TEST(PlayerClock, SleepComparesAcrossTheWrap) {
    // Each case asks whether now lies strictly after until on a 32-bit millisecond clock that
    // wraps: from 0xFFFFFFF0 to 5 is 21 ms forward, so 5 has reached 0xFFFFFFF0, but 10 is 26 ms
    // ahead of 0xFFFFFFF0, so not yet; equal values never count as reached.
    struct Case {
        std::uint32_t now, until;
        bool reached;
    } cases[] = {
        {100, 50, true},           {50, 50, false},         {49, 50, false},
        {0xFFFFFFF0u, 10, false},  {5, 0xFFFFFFF0u, true},  {10, 0xFFFFFFF0u, true},
        {0xFFFFFFF0u, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Act::Player::ClockReached(c.now, c.until), c.reached) << c.now << " " << c.until;
}

TEST_F(PlayerTest, SleepingUpdatesRunNoScriptAcrossTheWrap) {
    // With a million clock units to the millisecond, the start lies 50 ms short of 2^32 ms, so
    // sleeping until now + 100 wraps to 2^32 - 50 + 100 = 50 (mod 2^32), the value SleepTo
    // returns.
    auto clock = std::make_shared<platform::FakeClock>((std::uint64_t{1} << 32) * 1000000u - 50u * 1000000u);
    auto previous = platform::SetClock(clock);
    ASSERT_EQ(Exec("::log <- [];"), "");
    Build(ActJson(LayerJson("a", 1, 0, 100), kLogging));
    Stage();
    EXPECT_EQ(player_->SleepTo(100), 50u);  // wrapped
    // 90 ms on, the clock reads 40 after the wrap, still short of 50, so Update runs no script.
    clock->AdvanceMs(90);                    // 10 ms before the wrap... now 40 after it
    EXPECT_EQ(player_->Update(), S_OK);
    // At 50, ClockReached(50, 50) is false, so the player still sleeps.
    clock->AdvanceMs(10);  // exactly the sleep-until value: still asleep
    EXPECT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(Eval("::log.find(\"g.Update\")"), "null");
    // At 51 the sleep is over and the global Update runs.
    clock->AdvanceMs(1);
    EXPECT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(Eval("::log.find(\"g.Update\") != null"), "true");
    player_.reset();
    platform::SetClock(previous);
}

TEST_F(PlayerTest, DeletedLayersLiveThroughOnePrepareAndTheNextUpdate) {
    Build(ActJson(LayerJson("a", 1, 0, 100)));
    Stage();
    // The new layer gets the next free id, 2, one past the act's only layer.
    Act::Layer* made = player_->CreateLayer2D("made", true);
    ASSERT_NE(made, nullptr);
    made->SetResource(player_->GetStageAct()->resources[0]);
    EXPECT_EQ(player_->GetLayerOrder(made), 0);
    EXPECT_EQ(made->layerID, 2);
    // A draw list is built before the deletion, so the layer is still in a list when it goes.
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    std::weak_ptr<Act::Layer> watch = made->WeakReference();
    // The layer leaves the stage act's layers at once and the draw-list state drops to 0, but the
    // layer object lives on until state 2 is reached.
    player_->DeleteLayer(made);
    EXPECT_EQ(player_->DrawListState(), 0);
    EXPECT_EQ(player_->GetStageAct()->layers.size(), 1u);
    ASSERT_EQ(player_->Update(), S_OK);  // no list built since the deletion
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    EXPECT_EQ(player_->DrawListState(), 1);
    EXPECT_FALSE(watch.expired());
    // The first Update after a fresh list (state 1) moves the state to 2 and releases the deleted
    // layer; with state 0 an Update kept it, as above.
    ASSERT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(player_->DrawListState(), 2);
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    EXPECT_EQ(player_->DrawListState(), 2);  // left as it is
}

TEST_F(PlayerTest, PixelShaderSlotsKeepTheirIndices) {
    Build(ActJson(""));
    // Null or text that is no shader yields -1 and uses up no slot.
    EXPECT_EQ(player_->CreatePixelShader(nullptr), -1);
    EXPECT_EQ(player_->CreatePixelShader("not a shader"), -1);
    ASSERT_EQ(player_->CreatePixelShader("ps_2_0\nmov oC0, c0\n"), 0);
    ASSERT_EQ(player_->CreatePixelShader("ps_2_0\nmov oC0, c0\n"), 1);
    // Slot 2 does not exist yet, so it cannot be made current.
    EXPECT_EQ(player_->SetCurrentPixelShader(2), E_FAIL);
    // SetCurrentPixelShader returns the index that was current before: -1 at first, then 0, then
    // -1 again after the shader was cleared.
    EXPECT_EQ(player_->SetCurrentPixelShader(0), -1);
    EXPECT_EQ(player_->SetCurrentPixelShader(-1), 0);
    EXPECT_EQ(player_->SetCurrentPixelShader(1), -1);
    // Releasing the current shader also clears the current index to -1.
    EXPECT_EQ(player_->ReleasePixelShader(1), S_OK);
    EXPECT_EQ(player_->GetCurrentPixelShader(), -1);
    EXPECT_EQ(player_->ReleasePixelShader(1), E_FAIL);  // already empty
    EXPECT_EQ(player_->ReleasePixelShader(2), E_FAIL);
    // Released slot 1 stays empty instead of being filled again, so the next shader takes index 2.
    EXPECT_EQ(player_->CreatePixelShader("ps_2_0\nmov oC0, c0\n"), 2);  // indices stay stable
}

TEST_F(PlayerTest, NavigationReachesTheFocusedLayerOnly) {
    ASSERT_EQ(Exec("::log <- [];"), "");
    Build(ActJson(LayerJson("a", 1, 0, 100, "function OnOK() { ::log.append(\\\"a.OK\\\"); }")));
    Stage();
    // With no layer focused, OnOK returns 1 rather than S_OK.
    EXPECT_EQ(player_->OnOK(), 1);
    ASSERT_EQ(Exec("::title.a.SetFocus();"), "");
    EXPECT_EQ(player_->OnOK(), S_OK);
    EXPECT_EQ(player_->OnCancel(), S_OK);  // no such function: still delivered
    // Only a.OK was logged: OnCancel reached the layer but found no function.
    EXPECT_EQ(Eval("::log.len()"), "1");
    // After PrepareRender and the next Update the deleted layer is gone, and OnOK is back to 1
    // with no focus.
    player_->DeleteLayer(player_->GetLayer(0));
    player_->PrepareRender();
    player_->Update();
    EXPECT_EQ(player_->OnOK(), 1);
}

TEST_F(PlayerTest, AFailingEventIsReportedWithItsLayer) {
    // DroppedReports collects the runtime reports that would otherwise go out, so Take can return
    // them.
    acttest::DroppedReports reports;
    Build(ActJson(LayerJson("a", 1, 0, 100, "function OnCancel() { throw \\\"no way back\\\"; }")));
    Stage();
    ASSERT_EQ(Exec("::title.a.SetFocus();"), "");
    // The thrown error does not change the result; it becomes a report naming the event, the layer
    // and the act file.
    EXPECT_EQ(player_->OnCancel(), S_OK);
    EXPECT_EQ(reports.Take(), "runtime: error in the event OnCancel of the act layer \"a\" in " +
                                  dir_.Path("act/test.act") + " (the program goes on): no way back");
}

TEST_F(PlayerTest, SuspensionStopsScriptsAndDrawingUntilResumed) {
    ASSERT_EQ(Exec("::log <- [];"), "");
    Build(ActJson(LayerJson("a", 1, 0, 100), kLogging));
    Stage();
    player_->Suspend();
    EXPECT_FALSE(player_->IsActive());
    // The recorder is cleared so that any device call made while suspended would show in Calls.
    rec_.recorder->Clear();
    EXPECT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(player_->PrepareRender(), S_OK);
    EXPECT_EQ(player_->Draw(0, 0), S_OK);
    EXPECT_EQ(Eval("::log.find(\"g.Update\")"), "null");
    EXPECT_TRUE(rec_.recorder->Calls().empty());
    player_->Resume();
    EXPECT_TRUE(player_->IsActive());
    EXPECT_EQ(player_->Update(), S_OK);
    EXPECT_EQ(Eval("::log.find(\"g.Update\") != null"), "true");

    // SetSuspendEnabled is static and shared by every player, so the test sets it back to true
    // before it ends.
    Act::Player::SetSuspendEnabled(false);
    player_->Suspend();
    EXPECT_TRUE(player_->IsActive());
    Act::Player::SetSuspendEnabled(true);
}

TEST_F(PlayerTest, RecordedDrawPaintsTheLastLayerFirstAndRestoresStates) {
    // Layers at x 1, 2, 3; the second is hidden through its parent, the template layer is not.
    Build(ActJson(LayerJson("a", 1, 0, 100, "", -1, 1) + "," + LayerJson("b", 2, 0, 100, "", -1, 2) + "," +
                      LayerJson("c", 3, 0, 100, "", 2, 3)));
    Stage();
    // b hides c, except that c is the template (a stage act starts without one).
    player_->GetStageAct()->layers[1]->visible = false;
    player_->GetStageAct()->templateLayerID = 3;
    // The device's states are saved before drawing, to be compared with the states left after
    // Draw.
    const std::uint32_t cull = act_.GetRenderState(gfx::D3DRS_CULLMODE);
    const std::uint32_t addressU = act_.GetSamplerState(0, gfx::D3DSAMP_ADDRESSU);
    ASSERT_EQ(player_->Update(), S_OK);
    ASSERT_EQ(player_->PrepareRender(), S_OK);
    // Hidden b draws nothing, and neither does a child hidden through its parent, unless it is the
    // template layer; a and c leave 2 entries.
    EXPECT_EQ(player_->DrawListSize(), 2u);
    rec_.recorder->Clear();
    ASSERT_EQ(player_->Draw(100, 0), S_OK);
    const auto draws = rec_.recorder->Draws();
    ASSERT_EQ(draws.size(), 2u);
    float xs[2];
    for (int i = 0; i < 2; ++i) {
        Act::SpriteVertex v[4];
        // The recorded vertex bytes are read back as four SpriteVertex values, and the x of the
        // first one tells the layers apart.
        std::memcpy(v, draws[static_cast<std::size_t>(i)].vertices.data(), sizeof v);
        xs[i] = v[0].x;
        // Every draw runs with culling off and border addressing, whatever the device had set.
        EXPECT_EQ(draws[static_cast<std::size_t>(i)].renderStates[gfx::D3DRS_CULLMODE], gfx::D3DCULL_NONE);
        EXPECT_EQ(draws[static_cast<std::size_t>(i)].samplerStates[0][gfx::D3DSAMP_ADDRESSU], gfx::D3DTADDRESS_BORDER);
    }
    // c (at 2 + 3) first, a (at 1) last: index 0 ends on top.
    EXPECT_LT(xs[1], xs[0]);
    // After Draw the device's cull mode and address mode are back to the saved values.
    EXPECT_EQ(act_.GetRenderState(gfx::D3DRS_CULLMODE), cull);
    EXPECT_EQ(act_.GetSamplerState(0, gfx::D3DSAMP_ADDRESSU), addressU);
}

// ---- script interface ----

TEST_F(PlayerTest, ScriptCreateLayerPlacesLayoutsAndRefusesOtherClasses) {
    Build(ActJson(LayerJson("a", 1, 0, 100) + "," + LayerJson("b", 2, 0, 100) + "," + LayerJson("c", 3, 0, 100, "", 2)));
    Stage();
    // Stage order: a, b, c (b's child).
    ASSERT_EQ(Exec("::pl <- ::title.pl;"), "");
    // An order of -3 clamps to 0.
    EXPECT_EQ(Eval("pl.GetLayerOrder(pl.CreateLayer(\"\", \"first\", -3, null))"), "0");
    // An order of 99 clamps to the end: with a, b, c and "first" already there, that is index 4.
    EXPECT_EQ(Eval("pl.GetLayerOrder(pl.CreateLayer(\"SpriteLayout\", \"last\", 99, null))"), "4");
    EXPECT_EQ(Eval("typeof ::title.last.layout"), "Act::SpriteLayout");
    // Under b (index 2, one child): min(5, 1) + 3.
    EXPECT_EQ(Eval("pl.GetLayerOrder(pl.CreateLayer(\"\", \"kid\", 5, ::title.b))"), "4");
    EXPECT_EQ(Eval("::title.b.GetChildCount()"), "2");
    // Every way of making a layer returns its own instance: the one in the environment and under
    // its parent, with the layout's member ("GetChild" alone makes a new instance).
    ASSERT_EQ(Exec("::made <- [pl.CreateLayer(\"SpriteLayout\", \"own\", 0, ::title.b),"
                   " pl.CreateLayer2D(\"sprite\", false), pl.CreateLayerString(\"text\", false)];"),
              "");
    // GetChild makes a new instance on each call, so it never equals the stored one, while the
    // environment slot and the parent's slot both return the layer's own instance.
    EXPECT_EQ(Eval("::made[0] == ::title.own && ::made[0] == ::title.b.own && ::made[0] != ::title.b.GetChild(2)"),
              "true");
    EXPECT_EQ(Eval("::made[1] == ::title.sprite && ::made[2] == ::title.text"), "true");
    EXPECT_EQ(Eval("typeof ::made[0].layout + typeof ::made[1].layout + typeof ::made[2].layout"),
              "Act::SpriteLayoutAct::SpriteLayoutAct::StringLayout");
    // Dropping the array releases the script's references to the made layers.
    ASSERT_EQ(Exec("::made = null;"), "");
    const int count = static_cast<int>(player_->GetStageAct()->layers.size());
    // A class that is no layout class yields null and adds no layer, as the count check after the
    // loop shows.
    for (const char* cls : {"Nope", "ImageResource", "KeyFrame"}) {
        EXPECT_EQ(Eval(std::string("pl.CreateLayer(\"") + cls + "\", \"x\", 0, null)"), "null") << cls;
    }
    EXPECT_EQ(static_cast<int>(player_->GetStageAct()->layers.size()), count);
    // Three arguments instead of four raise this error rather than returning null.
    EXPECT_EQ(Eval("pl.CreateLayer(\"\", \"x\", 0)"), "error: Faild to create layer. Invalid arguments.");
}

TEST_F(PlayerTest, ScriptSetLayerOrderMovesAndReparents) {
    Build(ActJson(LayerJson("a", 1, 0, 100) + "," + LayerJson("b", 2, 0, 100) + "," + LayerJson("c", 3, 0, 100)));
    Stage();
    // Order 0 with no parent moves c to the top level, first in order.
    ASSERT_EQ(Exec("::pl <- ::title.pl; pl.SetLayerOrder(::title.c, 0, null);"), "");
    EXPECT_EQ(Eval("pl.GetLayerOrder(::title.c)"), "0");
    // Below a: right after it, and a child from then on.
    ASSERT_EQ(Exec("pl.SetLayerOrder(::title.b, 9, ::title.a);"), "");
    EXPECT_EQ(Eval("pl.GetLayerOrder(::title.b) - pl.GetLayerOrder(::title.a)"), "1");
    EXPECT_EQ(Eval("::title.a.GetChildCount()"), "1");
    // Both calls need only run without raising an error.
    ASSERT_EQ(Exec("pl.DrawLine(0, 0, 5, 5, 0xFFFFFFFF); pl.SetBltOrder(3);"), "");
    // Swapping a layer with itself returns false.
    EXPECT_EQ(Eval("pl.SwapLayer(0, 0)"), "false");
}

// A script's places read SOURCE:LINE: the act file names the global script, the act file and the
// layer's names from the top name a layer's script.
TEST_F(PlayerTest, ScriptsCompileUnderTheActFileAndTheirLayersNames) {
    Build(ActJson(LayerJson("menu", 1, 0, 100, "function Update() {}") + "," +
                      LayerJson("item", 2, 0, 100, "function Update() {}", 1),
                  "function Update() {}"));
    Stage();
    const std::string file = dir_.Path("act/test.act");
    EXPECT_EQ(Eval("::title.global.Update.getinfos().src"), file);
    EXPECT_EQ(Eval("::title.menu.script.Update.getinfos().src"), file + "/menu");
    EXPECT_EQ(Eval("::title.menu.item.script.Update.getinfos().src"), file + "/menu/item");
    // Layer index 1 is item, b's… item, the child of menu, so its origin names the path menu/item.
    EXPECT_EQ(player_->GetLayer(1)->GetScriptOrigin().owner, "the act layer \"menu/item\" in " + file);
    EXPECT_EQ(doc_->GetScriptOrigin().owner, "the act \"title\" in " + file);
}

TEST_F(PlayerTest, AutostartStagesTheNewPlayer) {
    // With autostart on, Build alone stages the player, without the test calling Initialize or
    // BeginStage.
    Build(ActJson(LayerJson("a", 1, 0, 100), "", R"(, "autostart": true)"));
    EXPECT_TRUE(player_->IsStaging());
    EXPECT_EQ(Eval("::title.pl.IsActive()"), "true");
}

TEST_F(PlayerTest, ScriptCreateResourceTakesResourcesOnly) {
    Build(ActJson(""));
    Stage();
    ASSERT_EQ(Exec("::pl <- ::title.pl;"), "");
    EXPECT_EQ(Eval("pl.CreateResource(\"SpriteLayout\")"), "null");  // released again (ASan sees leaks)
    EXPECT_EQ(Eval("pl.CreateResource(\"Nope\")"), "null");
    // The failed calls added nothing: only the act's image resource is there.
    EXPECT_EQ(player_->GetStageAct()->resources.size(), 1u);
    EXPECT_EQ(Eval("typeof pl.CreateResource(\"RenderTarget\")"), "Act::RenderTarget");
    EXPECT_EQ(player_->GetStageAct()->resources.size(), 2u);
    // The new resource takes id 2, one past the image's id 1.
    EXPECT_EQ(player_->GetStageAct()->resources[1]->resourceID, 2);
    EXPECT_EQ(Eval("pl.CreateResource()"), "error: Faild to create resource. Invalid arguments.");
}

TEST_F(PlayerTest, ActPropertiesAreNullWhileStopped) {
    Build(ActJson("", "", R"(, "marginLeft": 7)"));
    ASSERT_EQ(player_->Initialize(vm_, nullptr, false), S_OK);
    ASSERT_EQ(Exec("::pl <- ::title.pl;"), "");
    // Before BeginStage there is no stage act, so its properties read null and the write below is
    // dropped, leaving doc_ at 7.
    EXPECT_EQ(Eval("pl.marginLeft"), "null");
    EXPECT_EQ(Eval("pl.stName"), "null");
    ASSERT_EQ(Exec("pl.marginLeft = 3;"), "");
    EXPECT_EQ(doc_->marginLeft, 7);
    EXPECT_EQ(Eval("pl.staging"), "false");
    ASSERT_EQ(player_->BeginStage(0), S_OK);
    EXPECT_EQ(Eval("pl.marginLeft"), "7");
    EXPECT_EQ(Eval("pl.stName"), "title");
    // Writes go to the stage act, which is a copy: doc_ keeps its own value 7.
    ASSERT_EQ(Exec("pl.marginLeft = 3; pl.offsetX = 1.5;"), "");
    EXPECT_EQ(player_->GetStageAct()->marginLeft, 3);
    EXPECT_EQ(player_->GetStageAct()->offsetX, 1.5f);
    EXPECT_EQ(doc_->marginLeft, 7);
    EXPECT_EQ(Eval("pl.staging && pl.IsActive()"), "true");
    EXPECT_EQ(Eval("pl.GetCurrentFrame()"), "0");
}

TEST_F(PlayerTest, NamedEnvironmentsRefuseCollisionsAndEmptyNames) {
    Build(ActJson(""));
    ASSERT_EQ(player_->Initialize(vm_, nullptr, false), S_OK);
    // A second controller on the same document makes a player whose act is also named "title".
    Act::ActController second(doc_.get());
    std::unique_ptr<Act::Player> other = second.CreatePlayer(nullptr);
    // The root slot "title" is taken, so this Initialize fails and leaves the first player's slot
    // as it was.
    EXPECT_EQ(other->Initialize(vm_, nullptr, false), E_FAIL);
    EXPECT_EQ(Eval("::title.pl.GetCurrentTime()"), "0");  // the slot was left alone
    doc_->stName = "";
    // An unnamed act with no table given has no slot to use, so Initialize fails.
    EXPECT_EQ(other->Initialize(vm_, nullptr, false), E_FAIL);
    // Unnamed: the table itself becomes the environment.
    ASSERT_EQ(Exec("::own <- {};"), "");
    Sqrat::Object own = Sqrat::RootTable(vm_).GetSlot("own");
    EXPECT_EQ(other->Initialize(vm_, &own, false), S_OK);
    EXPECT_EQ(Eval("typeof ::own.global + typeof ::own.resource + typeof ::own.player"), "tabletableAct::Player");
    other.reset();
}

TEST_F(PlayerTest, ReferenceCountFollowsTheScriptAndDeadPlayersRaise) {
    Build(ActJson(LayerJson("a", 1, 0, 100)));
    Stage();
    // The count follows script references to the environment table: ::keep raises it to 1, but
    // ::p, which holds only the player instance, does not, so it is 0 again once ::keep is
    // cleared.
    EXPECT_EQ(player_->GetEnvReferenceCount(), 0);
    ASSERT_EQ(Exec("::keep <- ::title; ::p <- ::title.pl;"), "");
    EXPECT_EQ(player_->GetEnvReferenceCount(), 1);
    ASSERT_EQ(Exec("::keep = null;"), "");
    EXPECT_EQ(player_->GetEnvReferenceCount(), 0);
    player_.reset();
    // The instance in ::p outlives the player, and calling through it raises an error that says
    // the object was released.
    EXPECT_NE(Eval("::p.GetCurrentTime()").find("released"), std::string::npos);
    EXPECT_EQ(Eval("::title.len()"), "0");  // cleared with the player
}

}  // namespace
