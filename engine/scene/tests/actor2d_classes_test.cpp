// The script classes "Actor2D", "Actor2DGroup" and "Actor2DManager": creation of every kind
// through the manager, the class-level binders, argument-count choices, guards of script-made
// actors, and errors of update functions leaving the group's update.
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

class Actor2DClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        InstallAnimationControllers();
        InstallActor2DClasses();
        RegisterActorClasses(varnok);
        renderer_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(renderer_->RegisterRenderer(varnok));
    }
    void TearDown() override {
        renderer_.reset();
        sq_close(game_);
        ResetActorClassRegistrations();
    }

    // Runs source with check(condition, what) collecting failures.
    void Run(const std::string& source) {
        const std::string prelude =
            "::failures <- [];\n"
            "function check(c, what) { if (!c) ::failures.append(what); }\n";
        Sqrat::Script script(game_);
        std::string error;
        ASSERT_TRUE(script.CompileString(prelude + source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
        Sqrat::Array failures(Sqrat::RootTable(game_).GetSlot("failures"));
        for (SQInteger i = 0; i < failures.GetSize(); ++i) {
            std::string what;
            failures.GetValue(i, what);
            ADD_FAILURE() << what;
        }
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> renderer_;
};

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

}  // namespace
}  // namespace Varnok
