// The script classes "Actor2D", "Actor2DGroup", "Actor2DManager", "Actor2DProcGroup" and "Sensor":
// creation of every kind through the manager, the class-level binders, argument-count choices,
// guards of script-made actors, errors of update functions leaving the group's update, callbacks
// and tasks, and the script side of processing groups and sensors.
#include "engine/scene/actor2d_classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/actor2d_manager.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/renderer_manager.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

// Fixture that gives each test its own script VM with a "varnok" table bound at the root, holding
// the value, camera, animation controller, actor and renderer classes; TearDown undoes SetUp so no
// script state carries from one test to the next.
class Actor2DClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The VM handle is stored in game_ and used by Run and by the tests that read root slots
        // after a run.
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        // The table is bound into the root before the classes are registered into it, so scripts
        // reach every class as varnok.Name.
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        InstallAnimationControllers();
        InstallActor2DClasses();
        RegisterActorClasses(varnok);
        renderer_ = std::make_shared<Renderer::Manager>();
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs its script
        // without the renderer classes registered.
        ASSERT_TRUE(renderer_->RegisterRenderer(varnok));
    }
    // Releases the renderer, then closes the VM, then resets the actor class registrations so the
    // next fixture's SetUp starts from none.
    void TearDown() override {
        renderer_.reset();
        sq_close(game_);
        ResetActorClassRegistrations();
    }

    // Runs source with check(condition, what) collecting failures.
    void Run(const std::string& source) {
        // check only appends to ::failures and never throws, so a script runs to its end after a
        // failed check and every failed check is reported, not just the first.
        const std::string prelude =
            "::failures <- [];\n"
            "function check(c, what) { if (!c) ::failures.append(what); }\n";
        // The script is compiled under the name "test.nut", so compile and run errors streamed
        // into the assertions point at that name.
        Sqrat::Script script(game_);
        std::string error;
        // ASSERT_TRUE in this void helper returns from Run only, not from the test; the calling
        // test goes on after a compile or run error, with the failure recorded.
        ASSERT_TRUE(script.CompileString(prelude + source, error, "test.nut")) << error;
        // When the script raises an uncaught error, Run stops here and the ::failures gathered so
        // far are not reported, only the error text.
        ASSERT_TRUE(script.Run(error)) << error;
        // Each collected message becomes its own non-fatal gtest failure; with no failed checks
        // the array is empty and the loop adds nothing.
        Sqrat::Array failures(Sqrat::RootTable(game_).GetSlot("failures"));
        for (SQInteger i = 0; i < failures.GetSize(); ++i) {
            std::string what;
            failures.GetValue(i, what);
            ADD_FAILURE() << what;
        }
    }

    // Null until SetUp creates the VM; TearDown closes it with sq_close.
    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> renderer_;
};

// The manager adds actors to a group only after Init(group), and GetSize counts them only after
// Refresh, so the actor made before Init stays out and the count goes 0, then 5, then 6 for the
// child made through an actor. Init with a Camera2D clears the group, so only the one actor made
// afterwards remains; the expected count of 7 follows from that.
TEST_F(Actor2DClassesTest, ManagerCreatesEveryKindIntoItsGroup) {
    Run(R"(
        local m = varnok.Actor2DManager();
        local g = varnok.Actor2DGroup();
        local loose = m.CreateActor2D(1.0, 2.0, 1.0, null, null);
        check(loose.anime == null, "CreateActor2D leaves anime null");
        m.Init(g);
        local trim = m.CreateActor2DTrim(3, 4, -1, function(arg) { this.vx = arg; }, 7);
        local dynamic = m.CreateActor2DDynamic(0, 0, 1, null, null);
        local trail = m.CreateActor2DTrail(0, 0, 1, null, null);
        local stencil = m.CreateActor2DStencil(0, 0, 1, null, null);
        local mesh = m.CreateActor3D(0, 0, 1, null, null);
        check(trim.vx == 7 && trim.x == 3 && trim.direction == -1, "init function and placement");
        check(trim.anime.getclass() == dynamic.anime.getclass(), "Trim and Dynamic make the same class");
        check(trim.anime instanceof varnok.AnimationControllerDynamic, "dynamic controller");
        check(trail.anime instanceof varnok.AnimationControllerTrail, "trail controller");
        check(stencil.anime instanceof varnok.AnimationControllerStencil, "stencil controller");
        check(mesh.anime == null, "CreateActor3D leaves anime null");
        check(g.GetSize() == 0, "GetSize before Refresh");
        g.Refresh();
        check(g.GetSize() == 5, "five in the group, not the one made before Init");
        local child = trim.CreateActor2D(0, 0, 1, null, null);
        g.Refresh();
        check(g.GetSize() == 6, "an actor's CreateActor2D uses its manager");
        local fitted = m.CreateAnimationController2D();
        check(fitted instanceof varnok.Actor2D && fitted.anime instanceof varnok.AnimationController2D,
              "CreateAnimationController2D gives the actor with its controller");
        m.Init(varnok.Camera2D());
        m.CreateActor2D(0, 0, 1, null, null);
        g.Refresh();
        check(g.GetSize() == 7, "Init with another class clears the group");
        check(m.GetGlobalAnimation(0) == null && m.GetGlobalAnimation(-1) == null, "no global animations");
        check(m.LoadMotionData(5) == true && m.LoadBMBinary(1, "x") == false, "fixed results");
        check(m.LoadAnimationData("missing.take", null) == false, "a missing file");
        m.Update();
    )");
}

// BindFrameValue with 24 and BindTakeValue with 2 are out of range and add no property, so reading
// them throws; BindFrameValue with 0 adds value0, which the earlier instance a already shows,
// since the binding is class-level. Warp takes two or three arguments, only the third changing z,
// and one argument raises "wrong number of parameters". An actor built directly with
// varnok.Actor2D() has no manager, group or controller, and every call on it does nothing or
// returns false, 0 or null.
TEST_F(Actor2DClassesTest, ActorEntries) {
    Run(R"(
        local m = varnok.Actor2DManager();
        local a = m.CreateActor2D(1, 2, 1, null, null);
        varnok.Actor2D.BindFrameValue("value24", 24);
        varnok.Actor2D.BindTakeValue("take2", 2);
        varnok.Actor2D.BindFrameValue("value0", 0);
        local threw = false;
        try { local v = a.value24; } catch (e) { threw = true; }
        check(threw, "BindFrameValue 24 adds nothing");
        threw = false;
        try { local v = a.take2; } catch (e) { threw = true; }
        check(threw, "BindTakeValue 2 adds nothing");
        check(a.value0 == 0, "a bound property on an earlier instance");

        a.z = 5;
        a.Warp(10, 20);
        check(a.z == 5 && a.x == 10 && a.y == 20, "Warp with two keeps z");
        a.Warp(10, 20, 3);
        check(a.z == 3, "Warp with three sets z");

        local v = varnok.Vector3();
        v.z = 9;
        a.GetPoint(0, v);
        check(v.x == 10 && v.y == 20 && v.z == 9, "GetPoint writes x and y only");
        check(a.point0_x == 10 && a.point0_y == 20, "point properties");

        a.SetParent(5, 1, 1);  // not an actor: detached, no error
        a.SetUpdateFunction(function() { return false; });
        a.Update();
        a.SetUpdateFunction(null);
        a.alpha = 0.5;
        check(a.alpha == 0.5 && a.filter == 1, "controller properties");
        a.SetMotion(1, 0);
        a.SetPriority(3);
        check(a.priority == 3, "SetPriority");

        local bare = varnok.Actor2D();  // no manager, group, world or controller
        bare.Warp(1, 2);
        bare.Update();
        bare.Release();
        check(bare.SetMotion(1, 0) == false && bare.alpha == 0 && bare.CreateActor2D(0, 0, 1, null, null) == null,
              "a script-made actor does nothing");
        threw = false;
        try { a.Warp(1); } catch (e) { threw = e == "wrong number of parameters"; }
        check(threw, "Warp with one argument");
    )");
}

// With update type 1, Update moves a by vx (0 + 2 = 2) and calls the move callback once. An update
// function that throws, or one that declares a parameter, makes the group's Update raise that
// error. A released actor is dropped at the next Update, leaving one of the two.
TEST_F(Actor2DClassesTest, UpdateErrorsLeaveTheGroupUpdateAndCallbacksRun) {
    Run(R"(
        local m = varnok.Actor2DManager();
        local g = varnok.Actor2DGroup();
        m.Init(g);
        local a = m.CreateActor2D(0, 0, 1, null, null);
        local b = m.CreateActor2D(0, 0, 1, null, null);
        ::moved <- 0;
        g.SetMoveCallbackFunction(function() { ::moved += 1; });
        a.vx = 2;
        g.Update();
        check(::moved == 1 && a.x == 2, "type 1 moves and calls the move function");
        a.SetUpdateFunction(function() { throw "boom"; });
        local error = null;
        try { g.Update(); } catch (e) { error = e; }
        check(error == "boom", "the update function's error leaves the group's Update");
        a.SetUpdateFunction(function(extra) { return true; });
        error = null;
        try { g.Update(); } catch (e) { error = e; }
        check(error == "wrong number of parameters", "an update function taking a parameter");
        a.SetUpdateFunction(null);
        a.Release();
        g.Update();
        check(g.GetSize() == 1, "a released actor is dropped");
        g.Clear(-1);
        check(g.GetSize() == 0, "Clear");
        g.SetUpdateType(0);
        g.Update();
        g.SetWorld(5);
        g.SetCamera(null);
    )");
}

// An actor whose update function raises stops its group's step where it stands: the actors after
// it are not updated, and with types 1 and 2 (moves after all updates) no actor moves at all.
TEST_F(Actor2DClassesTest, ARaisingActorHoldsItsGroupStill) {
    // One run per update type of the group.
    struct Case {
        int type;
        // expected packs the letters of the actors whose update function ran, then the integer x
        // of a, b and c, each after a space.
        const char* expected;  // updated actors, then each actor's x after one step
    };
    // Actors a, b and c have vx 1 and b throws. Type 0 moves each actor as it is updated, so a
    // reaches x = 1, b throws, and c is neither updated nor moved: "ab 1 0 0". Types 1 and 2 move
    // only after every update has run, so b's throw leaves all three at 0: "ab 0 0 0".
    const Case cases[] = {
        {0, "ab 1 0 0"},
        {1, "ab 0 0 0"},
        {2, "ab 0 0 0"},
    };
    // All three cases run in the same VM; each script rebinds ::ran and ::result with <-, so no
    // case reads the one before's values.
    for (const Case& c : cases) {
        // The type number is spliced into the script text. Priorities 0, 1 and 2 are given in
        // creation order, and the expected "ab" takes a to be updated before b.
        Run(R"(
            local m = varnok.Actor2DManager();
            local g = varnok.Actor2DGroup();
            m.Init(g);
            g.SetUpdateType()" + std::to_string(c.type) + R"();
            ::ran <- "";
            local actors = [];
            foreach (i, name in ["a", "b", "c"]) {
                local actor = m.CreateActor2D(0, 0, 1, null, null);
                actor.vx = 1;
                actor.SetPriority(i);
                actors.append(actor);
            }
            actors[0].SetUpdateFunction(function() { ::ran += "a"; return true; });
            actors[1].SetUpdateFunction(function() { ::ran += "b"; throw "boom"; });
            actors[2].SetUpdateFunction(function() { ::ran += "c"; return true; });
            local error = null;
            try { g.Update(); } catch (e) { error = e; }
            check(error == "boom", "the error leaves the group's Update");
            ::result <- ::ran;
            foreach (actor in actors) ::result += " " + actor.x.tointeger();
        )");
        std::string result;
        // ::result is read from the root table after the script has finished and compared as a
        // string.
        Sqrat::RootTable(game_).GetValue("result", result);
        EXPECT_EQ(result, c.expected) << "type " << c.type;
    }
}

// Frames in which each callback ran: ::log.name is the list of frame numbers.
constexpr const char* kFramePrelude = R"(
    ::frame <- 0;
    ::log <- {};
    function note(name) { if (!(name in ::log)) ::log[name] <- []; ::log[name].append(::frame); }
    function ran(name) { return name in ::log ? ::log[name] : []; }
    function same(a, b) {
        if (a.len() != b.len()) return false;
        foreach (i, v in a) if (v != b[i]) return false;
        return true;
    }
    function frames(actor, n) { for (local i = 0; i < n; ++i) { ::frame += 1; actor.Update(); } }
)";

// frames() bumps ::frame before each Update, so the first step is frame 1. With threshold 5.0, vx
// 5.0 fires for both flags, while vx 4.9 fires only when the flag is false; a NaN threshold or vx
// never fires. Over eight frames, a count of 3 runs on frames 1–3, a count of 0 never runs,
// waiting 3 runs from frame 4 on, and repeat 3 runs on frames 1, 4 and 7. A closure that returns
// nothing runs once. Task ids go up by one per call across both actors. On screen: x = -10 is
// inside a 0..100 camera with margin 16 but outside with margin 0. An actor with no group, or
// whose group has no camera, counts as not inside.
TEST_F(Actor2DClassesTest, CallbacksFireByTheirConditions) {
    Run(std::string(kFramePrelude) + R"(
        local m = varnok.Actor2DManager();
        local g = varnok.Actor2DGroup();
        m.Init(g);
        local a = m.CreateActor2D(0, 0, 1, null, null);
        local b = m.CreateActor2D(0, 0, 1, null, null);

        local id0 = a.SetTaskAddSpeed(0, 0);
        local id1 = b.SetTaskAddSpeed(0, 0);
        local id2 = a.SetCallbackCount(function() {}, 0, true);
        check(id1 == id0 + 1 && id2 == id0 + 2, "ids count across actors in call order");
        a.ClearTask();
        b.ClearTask();

        // vx, flag, whether the callback runs
        foreach (c in [[5.0, true, true], [5.0, false, true], [4.9, true, false], [4.9, false, true]]) {
            a.ClearTask();
            a.vx = c[0];
            ::log = {};
            a.SetCallbackSpeedX(function() { note("speed"); return false; }, 5.0, c[1]);
            frames(a, 2);
            check(ran("speed").len() == (c[2] ? 2 : 0), "speed threshold " + c[0] + " " + c[1]);
        }
        // NaN on either side never fires: threshold, value, both flags
        local nan = 1.0 % 0;
        foreach (c in [[nan, 5.0, true], [nan, 5.0, false], [5.0, nan, true], [5.0, nan, false]]) {
            a.ClearTask();
            a.vx = c[1];
            ::log = {};
            a.SetCallbackSpeedX(function() { note("nan"); return false; }, c[0], c[2]);
            frames(a, 2);
            check(ran("nan").len() == 0, "NaN threshold " + c[0] + " vx " + c[1] + " " + c[2]);
        }
        a.ClearTask();
        a.vx = 0;

        ::log = {};
        ::frame = 0;
        a.SetCallbackRotationZ(function() { note("nothing"); }, 0.0, true);
        a.SetCallbackCount(function() { note("count3"); return false; }, 3, true);
        a.SetCallbackCount(function() { note("count0"); }, 0, true);
        a.SetCallbackCount(function() { note("wait3"); return false; }, 3, false);
        a.SetCallbackCount(function() { note("wait0"); return false; }, 0, false);
        a.SetCallbackRepeat(function() { note("repeat3"); return false; }, 3);
        a.SetCallbackRepeat(function() { note("repeat0"); return false; }, 0);
        a.SetCallbackColorA(function() { note("alpha"); return this == a; }, 1.0, true);
        frames(a, 8);
        check(same(ran("nothing"), [1]), "a closure returning nothing runs once");
        check(same(ran("count3"), [1, 2, 3]), "count 3 then stop");
        check(same(ran("count0"), []), "count 0 goes without calling");
        check(same(ran("wait3"), [4, 5, 6, 7, 8]), "wait 3 then every frame");
        check(same(ran("wait0"), [1, 2, 3, 4, 5, 6, 7, 8]), "wait 0: every frame from the first");
        check(same(ran("repeat3"), [1, 4, 7]), "repeat 3");
        check(same(ran("repeat0"), [1]), "a period below 1 fires once");
        check(same(ran("alpha"), [1]), "colour threshold with the actor as this");
        a.ClearTask();

        // On screen against the group camera, margin 16.
        local cam = varnok.Camera2D();
        cam.left = 0; cam.top = 0; cam.right = 100; cam.bottom = 100;
        g.SetCamera(cam);
        a.x = -10; a.y = 50;
        ::log = {};
        local env = { name = "env" };
        a.SetCallbackOnScreen(function() { note("in16"); return false; }, 16.0, true);
        a.SetCallbackOnScreen(function() { note("out16"); return false; }, 16.0, false);
        a.SetCallbackOnScreenEx(function() { note(this.name); return false; }, 0.0, false, env);
        env = null;  // held by the callback
        local loose = varnok.Actor2D();
        loose.SetCallbackOnScreen(function() { note("loose in"); return false; }, 1000.0, true);
        loose.SetCallbackOnScreen(function() { note("loose out"); return false; }, 1000.0, false);
        frames(a, 1);
        frames(loose, 1);
        check(ran("in16").len() == 1 && ran("out16").len() == 0, "10 left of the camera is inside with margin 16");
        check(ran("env").len() == 1, "Ex: outside with margin 0, the given environment as this");
        check(ran("loose in").len() == 0 && ran("loose out").len() == 1, "no group: not inside");
        local m2 = varnok.Actor2DManager();
        m2.Init(varnok.Actor2DGroup());
        local unseen = m2.CreateActor2D(50, 50, 1, null, null);
        unseen.SetCallbackOnScreen(function() { note("no camera in"); return false; }, 1000.0, true);
        unseen.SetCallbackOnScreen(function() { note("no camera out"); return false; }, 1000.0, false);
        frames(unseen, 1);
        check(ran("no camera in").len() == 0 && ran("no camera out").len() == 1,
              "a group without a camera: not inside");
        a.ClearTask();
    )");
}

// After two frames, speed is 1·2 = 2 and -2·2 = -4. Scaling starts at 1, so it ends at 1 + 0.5·2 =
// 2 and 1 + 0.25·2 = 1.5, and rotation ends at 0.2, 0.4 and 0.6. For colour, alpha goes 0.5 +
// 0.1·4 = 0.9 while red goes 0.05 - 0.1, clamped to 0. Three more frames would give 1.2, but alpha
// holds at 1.0. Auto rotation gives rz 0 when moving left with direction -1, and PI/2 for vy = 1
// with direction 1. Each reflection callback takes the next id, even with a null target. Clearing
// an empty task list, or removing an unknown id, does nothing.
TEST_F(Actor2DClassesTest, TasksChangeTheActorEveryFrame) {
    Run(std::string(kFramePrelude) + R"(
        local m = varnok.Actor2DManager();
        local g = varnok.Actor2DGroup();
        m.Init(g);
        local a = m.CreateActor2D(0, 0, 1, null, null);
        a.SetTaskAddSpeed(1, -2);
        a.SetTaskAddScaling(0.5, 0.25);
        a.SetTaskAddRotation(0.1, 0.2, 0.3);
        frames(a, 2);
        check(a.vx == 2 && a.vy == -4 && a.sx == 2 && a.sy == 1.5, "speed and scaling");
        check(fabs(a.rx - 0.2) < 1e-6 && fabs(a.ry - 0.4) < 1e-6 && fabs(a.rz - 0.6) < 1e-6, "rotation");
        a.ClearTask();
        a.ClearTask();  // empty: nothing
        a.RemoveTask(-12345);

        a.alpha = 0.5;
        a.red = 0.05;
        a.SetTaskAddColor(0.1, -0.1, 0, 0);
        frames(a, 4);
        check(fabs(a.alpha - 0.9) < 1e-5 && a.red == 0, "colour: alpha first, clamped at 0");
        frames(a, 3);
        check(a.alpha == 1.0, "alpha stays at 1.0");
        a.ClearTask();
        check(varnok.Actor2D().SetTaskAddColor(0.1, 0, 0, 0) == -1, "no controller: -1");

        a.direction = -1;
        a.vx = -1; a.vy = 0;
        a.SetTaskAutoRotation();
        frames(a, 1);
        check(a.rz == 0, "auto rotation with direction -1");
        a.direction = 1;
        a.vx = 0; a.vy = 1;
        frames(a, 1);
        check(fabs(a.rz - PI / 2) < 1e-6, "auto rotation upwards");
        a.ClearTask();
        a.SetTaskAutoCollisionUpdate();
        frames(a, 1);

        local id = a.SetCallbackReflection(function() { note("bounce"); }, 5, 0.0);
        check(id >= 0 && a.SetCallbackReflection(null, null, 0.0) == id + 1, "a target takes an id");
        a.RemoveTask(id);
        frames(a, 1);  // no world: no bounce
        check(ran("bounce").len() == 0, "nothing to bounce off");
    )");
}

// On frame 1 the first entry removes itself and the second before the second runs, so the second
// never runs and the third runs on both frames. A throwing entry stops the walk and leaves Update
// with its error, but it stays in the list. It raises again on frame 2, while entries after it
// never run, and a non-callable value raises too. In the nested case, the inner Update ends the
// count-1 outer entry, and the next entry runs three times: in the inner walk and the outer walk
// of frame 1, then on frame 2.
TEST_F(Actor2DClassesTest, RemovalsAndErrorsDuringTheWalk) {
    Run(std::string(kFramePrelude) + R"(
        local m = varnok.Actor2DManager();
        local g = varnok.Actor2DGroup();
        m.Init(g);
        local a = m.CreateActor2D(0, 0, 1, null, null);
        ::ids <- [];
        ::ids.append(a.SetCallbackCount(function() {
            note("first");
            this.RemoveTask(::ids[0]);
            this.RemoveTask(::ids[1]);
            return false;
        }, 5, true));
        ::ids.append(a.SetCallbackCount(function() { note("second"); return false; }, 5, true));
        a.SetCallbackCount(function() { note("third"); return false; }, 5, true);
        frames(a, 2);
        check(same(ran("first"), [1]) && same(ran("second"), []) && same(ran("third"), [1, 2]),
              "a callback removing itself and the next");
        a.ClearTask();

        ::log = {};
        ::frame = 0;
        a.SetCallbackCount(function() { note("before"); return false; }, 5, true);
        a.SetCallbackCount(function() { throw "boom"; }, 5, true);
        a.SetCallbackCount(function() { note("after"); return false; }, 5, true);
        a.SetCallbackCount(5, 5, true);
        local errors = [];
        for (local i = 0; i < 2; ++i) {
            ::frame += 1;
            try { a.Update(); } catch (e) { errors.append(e); }
        }
        check(errors.len() == 2 && errors[0] == "boom" && errors[1] == "boom", "the error leaves Update, entry kept");
        check(same(ran("before"), [1, 2]) && ran("after").len() == 0, "later entries wait");
        a.ClearTask();
        a.SetCallbackCount(5, 5, true);
        local threw = false;
        try { a.Update(); } catch (e) { threw = true; }
        check(threw, "a value that is not callable raises");
        a.ClearTask();

        // A callback running its own actor's Update: the inner walk ends the entry, the outer walk
        // is still inside it.
        ::log = {};
        ::frame = 0;
        a.SetCallbackCount(function() { note("outer"); this.Update(); return false; }, 1, true);
        a.SetCallbackCount(function() { note("next"); return false; }, 5, true);
        frames(a, 2);
        check(same(ran("outer"), [1]), "the entry ran once and went");
        check(ran("next").len() == 3, "the next entry ran in the nested walk, the outer one and the next frame");
    )");
}

// Only a and b are living members, since the third actor has no reference kept. Foreach(f, 1, 2)
// gives a 1·100 + 1·10 + 2 = 112 and b 212. With twelve extras, the ten-parameter function gets 10
// as a10 for each of the two members, adding up to 20, and the extra values beyond ten are not
// passed. Each outer call adds its actor again while a walk runs over the members it began with,
// so the inner walks see 2, then 3 members (5 in all). Afterwards four members remain, so an actor
// added again is kept as a duplicate. A throwing function is logged, not raised, and after Clear,
// Move changes nothing.
TEST_F(Actor2DClassesTest, ProcessingGroupForeach) {
    Run(R"(
        local m = varnok.Actor2DManager();
        local a = m.CreateActor2D(1, 0, 1, null, null);
        local b = m.CreateActor2D(2, 0, 1, null, null);
        local p = varnok.Actor2DProcGroup();
        p.Add(a);
        p.Add(b);
        p.Add(m.CreateActor2D(3, 0, 1, null, null));  // gone at once: skipped
        local threw = false;
        try { p.Add(5); } catch (e) { threw = true; }
        check(threw, "Add takes only actors");

        ::seen <- [];
        p.Foreach(function(x, y) { ::seen.append(this.x * 100 + x * 10 + y); }, 1, 2);
        check(::seen.len() == 2 && ::seen[0] == 112 && ::seen[1] == 212, "Foreach(f, 1, 2) on each living member");

        ::count <- 0;
        p.Foreach(function(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10) { ::count += a10; },
                  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
        check(::count == 20, "twelve extras pass ten");

        p.Foreach(function() { throw "boom"; });  // logged, not raised

        ::nested <- 0;
        p.Foreach(function() {
            p.Foreach(function() { ::nested += 1; });
            p.Add(this);  // the walk goes over the members it began with
        });
        check(::nested == 5, "nested Foreach: 2 members, then 3 after the first Add");
        ::seen = [];
        p.Foreach(function() { ::seen.append(this.x); });
        check(::seen.len() == 4, "the added members are there afterwards");
        p.Clear();
        p.Move(1, 1);
        check(a.x == 1, "a cleared group moves nothing");
    )");
}

// Init with a number sets no centre, so Update sums nothing. Other, added before Init(centre,
// ...), still counts afterwards, giving outer sector 0 its 3, while the string "x" adds nothing.
// Indices outside 0 to 7 read 0. Facing -1 moves other's sum from sector 0 to sector 4. Sums keep
// their last values until the next Update, which counts nothing for an actor that is gone.
TEST_F(Actor2DClassesTest, SensorTakesActorsOnly) {
    Run(R"(
        local s = varnok.Sensor();
        local centre = varnok.Actor2D();
        local other = varnok.Actor2D();
        other.x = 50;
        s.Init(5, 1, 2, 3);
        s.Add(other, 0, 0, 10, 3);
        s.Update();
        check(s.GetCenter() == 0 && s.GetOuter(0) == 0, "Init with a number sets no centre");
        s.Init(centre, 5, 30, 100);
        s.Add("x", 0, 0, 100, 9);
        s.Update();
        check(s.GetOuter(0) == 3 && s.GetInner(0) == 0 && s.GetCenter() == 0, "outer 0 only");
        check(s.GetInner(-1) == 0 && s.GetOuter(8) == 0, "indices outside 0 .. 7");
        centre.direction = -1;
        s.Update();
        check(s.GetOuter(4) == 3 && s.GetOuter(0) == 0, "facing -1 gives sector 4");
        other = null;
        check(s.GetOuter(4) == 3, "sums stay until the next Update");
        s.Update();
        check(s.GetOuter(4) == 0, "a gone actor adds nothing");
    )");
}

}  // namespace
}  // namespace Varnok
