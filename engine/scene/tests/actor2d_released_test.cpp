// A released "Actor2D": every entry of the class called on it after "Release" (still in its
// group's list, then dropped by the group's Refresh), and then the group, the processing group,
// the sensor and the controller driven on after the script dropped its last variable. Nothing may
// reach freed memory (the tests run under ASan), a released actor never returns to the world or
// its group, and nothing native keeps it alive once its instance is gone.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_classes.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/actor2d_manager.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/renderer_manager.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "engine/scene/world2d.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

using testing::BoxAt;
using testing::Frame;
using testing::Motion;
using testing::TakeFile;

// Motion 1: a take of two short key frames (it ends after a few updates), each with a world box
// and a contact box on the actor's position, and a point.
qvtools::TakeFileSpec TouchingSet() {
    qvtools::TakeSpec take;
    take.loop = 0;
    for (int i = 0; i < 2; ++i) {
        qvtools::TakeKeyFrameSpec k = Frame(1);
        k.boxes = {{{BoxAt(0, 0, 8, 8)}, {BoxAt(0, 0, 8, 8)}, {BoxAt(0, 0, 8, 8)}}};
        k.points = {{3, 4}};
        take.keyFrames.push_back(k);
    }
    return TakeFile({Motion(1, take)});
}

class Actor2DReleasedTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm_ = CreateScriptVM();
        Sqrat::Table varnok(vm_);
        Sqrat::RootTable(vm_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        InstallAnimationControllers();
        InstallActor2DClasses();
        RegisterActorClasses(varnok);
        renderer_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(renderer_->RegisterRenderer(varnok));
        world_->Init(-1000, -1000, 0, 1000, 1000, 0);
    }
    void TearDown() override {
        renderer_.reset();
        sq_close(vm_);
        ResetActorClassRegistrations();
    }

    // Compiles and runs source; false (with the error added as a failure) when it fails.
    bool Run(const std::string& source, const std::string& what) {
        Sqrat::Script script(vm_);
        std::string error;
        if (!script.CompileString(source, error, "released.nut") || !script.Run(error)) {
            ADD_FAILURE() << what << ": " << error;
            return false;
        }
        return true;
    }

    // ::m (a manager whose 2D set plays the touching set), ::g (its group, in the world), ::a and
    // ::b (two actors touching each other), ::p (a processing group of both), ::s (a sensor
    // centred on b with a as a member), ::keep (a's controller instance), ::drive() (every native
    // path that reaches actors: the group's update and contact cache, the processing group, the
    // sensor, and a's controller run to the end of its take).
    void MakeScene() {
        ASSERT_TRUE(Run(R"(
            ::m <- varnok.Actor2DManager();
            ::g <- varnok.Actor2DGroup();
            m.Init(g);
        )", "scene"));
        testing::FixedTextures textures;
        AnimationData2D data;
        ASSERT_TRUE(ReadTakeFile(qvtools::WriteTakeFile(TouchingSet()), "data/take.bin", nullptr, data, &textures));
        testing::RootInstance<Actor2DManager>(vm_, "m")->GetSet2D()->Append(data);
        testing::RootInstance<Actor2DGroup>(vm_, "g")->SetWorld(world_);
        ASSERT_TRUE(Run(R"(
            function touching(x) {
                local actor = m.CreateActor2DTrim(x, 0, 1, null, null);
                actor.SetMotion(1, 0);
                actor.callbackGroup = 1;
                actor.callbackMask = 1;
                actor.Warp(x, 0);
                return actor;
            }
            ::a <- touching(0);
            ::b <- touching(4);
            ::keep <- a.anime;
            ::p <- varnok.Actor2DProcGroup();
            p.Add(a);
            p.Add(b);
            ::s <- varnok.Sensor();
            s.Init(b, 5, 30, 100);
            s.Add(a, 0, 0, 10, 1);
            ::pairs <- 0;
            ::calls <- 0;
            ::env <- {};
            function drive(recache) {
                g.ContactTest(-1, -1, function(x, y, points) { ::pairs += 1; local v = x.x + y.x; });
                p.Foreach(function() { local v = this.x; });
                p.Move(1, 0);
                s.Update();
                for (local i = 0; i < 4; ++i) keep.Update();
                keep.SetMotion(1, 0);
                g.Update();
                if (recache) g.CacheContactTest();
            }
            g.Refresh();
            g.CacheContactTest();
        )", "actors"));
        actor_ = ActorAt("a");
        ASSERT_NE(actor_.lock(), nullptr);
        ASSERT_TRUE(actor_.lock()->contactFlag) << "the scene has a contact";
    }

    std::weak_ptr<Actor2D> ActorAt(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(vm_).GetSlot(name);
        sq_pushobject(vm_, o.GetObject());
        std::weak_ptr<Actor2D> actor = GetActor2DOf(vm_, -1);
        sq_pop(vm_, 1);
        return actor;
    }

    HSQUIRRELVM vm_ = nullptr;
    std::shared_ptr<Renderer::Manager> renderer_;
    std::shared_ptr<World2D> world_ = std::make_shared<World2D>();
    std::weak_ptr<Actor2D> actor_;
};

// The reported case: a contact cached, then the actor released, dropped by the group and by the
// script, and the processing group's Foreach reaching for its instance.
TEST_F(Actor2DReleasedTest, ForeachAfterTheCachedActorsInstanceIsGone) {
    MakeScene();
    ASSERT_TRUE(Run(R"(
        a.Release();
        g.Refresh();
        ::a = null;
        ::seen <- 0;
        p.Foreach(function() { ::seen += 1; local v = this.x; });
    )", "foreach"));
    int seen = -1;
    Sqrat::RootTable(vm_).GetValue("seen", seen);
    EXPECT_EQ(seen, 1) << "only b is visited";
    EXPECT_EQ(actor_.lock(), nullptr) << "the contact cache does not keep the actor alive";
}

// Every entry of "Actor2D" (functions, properties and variables), one row each.
struct Row {
    const char* name;
    std::string call;  // on the released actor `a`; `b` is a live actor, `env` a table
};

// A threshold callback that holds at once (every watched value is at least -1000) and keeps
// running.
std::string Threshold(const char* name) {
    return std::string("a.") + name + "(function() { local v = this.x; return false; }, -1000, true); a.Update();";
}

// f.name(function, arguments, environment) with env, then with the actor itself.
std::string Ex(const char* name, const char* body, const char* arguments) {
    std::string call;
    for (const char* env : {"env", "a"}) {
        call += std::string("a.") + name + "(function() { ::calls += 1; local v = this; " + body + " }, " +
                arguments + env + "); ";
    }
    return call;
}

std::vector<Row> Rows() {
    std::vector<Row> rows = {
        {"BindTakeValue", "a.BindTakeValue(\"tv\", 0); local v = a.tv;"},
        {"BindFrameFlag", "a.BindFrameFlag(\"ff\", 1); local v = a.ff;"},
        {"BindFrameValue", "a.BindFrameValue(\"fv\", 3); local v = a.fv;"},
        {"Release", "a.Release();"},
        {"Update", "a.Update();"},
        {"SetUpdateFunction", "a.SetUpdateFunction(function() { ::calls += 1; local v = this.x; return true; }); a.Update();"},
        {"SetEndTakeCallbackFunction", "a.SetEndTakeCallbackFunction(function() { ::calls += 1; local v = this.x; });"},
        {"SetEndMotionCallbackFunction",
         "a.SetEndMotionCallbackFunction(function() { ::calls += 1; local v = this.x; });"},
        {"SetContactTestCallbackFunction",
         "a.SetContactTestCallbackFunction(function() { ::calls += 1; local v = this.x; });"},
        // Each "Ex" twin with a table, then with the actor itself as the environment.
        {"SetUpdateFunctionEx", Ex("SetUpdateFunctionEx", "return true;", "") + "a.Update();"},
        {"SetEndTakeCallbackFunctionEx", Ex("SetEndTakeCallbackFunctionEx", "", "")},
        {"SetEndMotionCallbackFunctionEx", Ex("SetEndMotionCallbackFunctionEx", "", "")},
        {"SetContactTestCallbackFunctionEx", Ex("SetContactTestCallbackFunctionEx", "", "")},
        {"SetCallbackSpeedX", Threshold("SetCallbackSpeedX")},
        {"SetCallbackSpeedY", Threshold("SetCallbackSpeedY")},
        {"SetCallbackScalingX", Threshold("SetCallbackScalingX")},
        {"SetCallbackScalingY", Threshold("SetCallbackScalingY")},
        {"SetCallbackRotationX", Threshold("SetCallbackRotationX")},
        {"SetCallbackRotationY", Threshold("SetCallbackRotationY")},
        {"SetCallbackRotationZ", Threshold("SetCallbackRotationZ")},
        {"SetCallbackColorA", Threshold("SetCallbackColorA")},
        {"SetCallbackColorR", Threshold("SetCallbackColorR")},
        {"SetCallbackColorG", Threshold("SetCallbackColorG")},
        {"SetCallbackColorB", Threshold("SetCallbackColorB")},
        {"SetCallbackOnScreen", "a.SetCallbackOnScreen(function() { local v = this.x; }, 1000, false); a.Update();"},
        {"SetCallbackOnScreenEx", Ex("SetCallbackOnScreenEx", "return false;", "1000, false, ") + "a.Update();"},
        {"SetCallbackReflection", "a.SetCallbackReflection(function() { local v = this.x; }, null, 0); a.Update();"},
        {"SetCallbackCount", "a.SetCallbackCount(function() { local v = this.x; return false; }, 1, false); a.Update();"},
        {"SetCallbackRepeat", "a.SetCallbackRepeat(function() { local v = this.x; return false; }, 1); a.Update();"},
        {"SetTaskAddSpeed", "a.SetTaskAddSpeed(1, 1); a.Update();"},
        {"SetTaskAddRotation", "a.SetTaskAddRotation(0.1, 0.1, 0.1); a.Update();"},
        {"SetTaskAddScaling", "a.SetTaskAddScaling(0.1, 0.1); a.Update();"},
        {"SetTaskAddColor", "a.SetTaskAddColor(0.1, 0, 0, 0); a.Update();"},
        {"SetTaskAutoRotation", "a.SetTaskAutoRotation(); a.Update();"},
        {"SetTaskAutoCollisionUpdate", "a.SetTaskAutoCollisionUpdate(); a.Update();"},
        {"RemoveTask", "a.RemoveTask(a.SetTaskAddSpeed(1, 1));"},
        {"ClearTask", "a.SetTaskAddSpeed(1, 1); a.ClearTask();"},
        {"CreateActor2D", "local n = a.CreateActor2D(0, 0, 1, null, null);"},
        {"CreateActor2DTrail", "local n = a.CreateActor2DTrail(0, 0, 1, null, null);"},
        {"CreateActor2DStencil", "local n = a.CreateActor2DStencil(0, 0, 1, null, null);"},
        {"CreateActor2DTrim", "local n = a.CreateActor2DTrim(0, 0, 1, null, null);"},
        {"CreateActor2DDynamic", "local n = a.CreateActor2DDynamic(0, 0, 1, null, null);"},
        {"CreateActor3D", "local n = a.CreateActor3D(0, 0, 1, null, null);"},
        {"ConnectRenderSlot", "a.ConnectRenderSlot(varnok.renderer.CreateCommandSlot(\"main\"), 0);"},
        {"SetParent", "a.SetParent(b, 5, 5); b.SetParent(a, 1, 1);"},
        {"SetMotion", "a.SetMotion(1, 0);"},
        {"SetTake", "a.SetTake(0);"},
        {"Warp", "a.Warp(2, 3); a.Warp(2, 3, 4);"},
        {"SetCollisionRotation", "a.SetCollisionRotation(0.1, 0.2, 0.3);"},
        {"SetCollisionScaling", "a.SetCollisionScaling(2, 2, 1);"},
        {"SetPriority", "a.SetPriority(3);"},
        {"GetPoint", "a.GetPoint(0, varnok.Vector3());"},
        {"GetPointLocal", "a.GetPointLocal(0, varnok.Vector3());"},
        // Reactivated by script: still out of the world.
        {"isActive", "a.isActive = true; a.Warp(0, 0); a.SetMotion(1, 0); a.Update(); a.isActive = a.isActive;"},
    };
    for (const char* name : {"point0_x", "point0_y", "point1_x", "point1_y", "point2_x", "point2_y", "motion",
                             "keyTake", "keyFrame"}) {
        rows.push_back({name, std::string("local v = a.") + name + ";"});
    }
    for (const char* name : {"frame", "animationSpeed", "alpha", "red", "green", "blue", "filter", "shader", "ox", "oy",
                             "sx", "sy", "rx", "ry", "rz", "priority", "group", "isVisible", "x", "y", "z",
                             "direction", "vx", "vy", "hitLeft", "hitRight", "hitTop", "hitBottom", "left", "top",
                             "right", "bottom", "collisionGroup", "collisionMask", "callbackGroup", "callbackMask"}) {
        rows.push_back({name, std::string("a.") + name + " = a." + name + ";"});
    }
    return rows;
}

TEST_F(Actor2DReleasedTest, EveryEntryOnAReleasedActorIsHarmless) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        MakeScene();
        if (::testing::Test::HasFatalFailure()) return;
        const std::string call = "{ " + row.call + " }\n";
        // Released, still in the group's list.
        if (!Run("a.Release();\n" + call + "drive(false);", "released")) continue;
        std::shared_ptr<Actor2D> a = actor_.lock();
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(a->released);
        EXPECT_EQ(a->RegisteredBoxCount(), 0u) << "a released actor stays out of the world";
        a.reset();
        // Dropped by the group.
        if (!Run("g.Refresh();\n" + call + "drive(false); g.Refresh();", "refreshed")) continue;
        a = actor_.lock();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->RegisteredBoxCount(), 0u) << "a released actor stays out of the world";
        EXPECT_TRUE(a->GetGroup() == nullptr) << "a dropped actor has no group";
        a.reset();
        // Dropped by the script: the instance goes, and with it the actor (the contact cache
        // made before the release still lists it).
        if (!Run("::a = null;\ndrive(false);", "dropped")) continue;
        EXPECT_EQ(actor_.lock(), nullptr) << "nothing keeps the actor alive";
        Run("drive(true); drive(false);", "dropped, cache remade");
        Run("::m = null; ::g = null; ::a = null; ::b = null; ::keep = null; ::p = null; ::s = null;", "end");
    }
}

// The table covers every function the class registers (a new entry needs a row).
TEST_F(Actor2DReleasedTest, TheTableCoversEveryFunction) {
    ASSERT_TRUE(Run(R"(
        ::names <- [];
        foreach (k, v in varnok.Actor2D) {
            local t = typeof v;
            // Not entries of the class's own: the constructor and the built-in weakref.
            if ((t == "function" || t == "native function") && k.slice(0, 1) != "_" && k != "constructor" &&
                k != "weakref")
                ::names.append(k);
        }
    )", "names"));
    std::set<std::string> rows;
    for (const Row& row : Rows()) rows.insert(row.name);
    Sqrat::Array names(Sqrat::RootTable(vm_).GetSlot("names"));
    ASSERT_GT(names.GetSize(), 40);
    for (SQInteger i = 0; i < names.GetSize(); ++i) {
        std::string name;
        names.GetValue(i, name);
        EXPECT_TRUE(rows.count(name) == 1) << name << " has no row";
    }
}

}  // namespace
}  // namespace Varnok
