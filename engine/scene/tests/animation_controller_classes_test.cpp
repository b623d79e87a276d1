// The controllers' script classes: their place in the actor registration, the shared entries and
// each class's own, playing a set from a script, argument errors, and the stencil partner.
#include "engine/scene/animation_controller_classes.h"

#include <gtest/gtest.h>

#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/renderer_manager.h"
#include "engine/scene/tests/controller_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {
namespace {

using testing::MakeSet;
using testing::Motion;
using testing::Take;
using testing::TakeFile;

// Each test gets a new script VM with the value, controller and actor classes bound under the
// global varnok table, a renderer manager, and a two-motion set that scripts can read as the
// global set.
class ControllerClassesTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        // The controllers are installed after the value classes and before the actor classes are
        // registered. The tests then read the controller classes from varnok, so this order is the
        // one they check.
        InstallAnimationControllers();
        RegisterActorClasses(varnok);
        manager_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(manager_->RegisterRenderer(varnok));
        // Motion 1 has two key frames and motion 2 has one. The tests pick them by these numbers,
        // and no motion 7 exists, so SetMotion(7, 0) has nothing to find.
        set_ = MakeSet(TakeFile({Motion(1, Take({2, 3})), Motion(2, Take({1}, true))}));
        // Stored in the root table, so a script reaches it as ::set.
        Sqrat::RootTable(game_).SetValue("set", set_);
    }
    void TearDown() override {
        // The manager is dropped while the VM it registered into is still open. The registrations
        // are reset after the VM closes so the next SetUp can register into its own new VM.
        manager_.reset();
        sq_close(game_);
        ResetActorClassRegistrations();
    }

    // A compile or runtime failure stops the test with the script's message. Runtime failures also
    // print the source.
    void Run(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error << "\n" << source;
    }
    // Returns an empty string on success, a compile error with a "compile: " prefix, or otherwise
    // the runtime error text. This lets a test match part of the message.
    std::string RunError(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        if (!script.CompileString(source, error, "test.nut")) return "compile: " + error;
        if (script.Run(error)) return "";
        return error;
    }
    // Pushes the global's object, reads the shared pointer the binding holds, and pops it so the
    // VM stack is left as it was. Callers assert on the result before using it.
    template <class T>
    std::shared_ptr<T> Native(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(game_).GetSlot(name);
        sq_pushobject(game_, o.GetObject());
        std::shared_ptr<T> out = Sqrat::GetSharedPtr<T>(game_, -1);
        sq_pop(game_, 1);
        return out;
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
    std::shared_ptr<AnimationSet2D> set_;
};

// radius0 writes the same value that center_x reads, and center_y the same one as radius1. Vertex
// colour floats are kept as bytes, so 0.5 reads back near 0.498 (127/255).
TEST_F(ControllerClassesTest, EveryClassStartsWithTheSharedEntriesAndAddsItsOwn) {
    Run(R"(
        function check(c, name) {
            foreach (k, v in {motion = 0, keyTake = 0, keyFrame = 0, frame = 0, frame_total = 0, speed = 100,
                              red = 1.0, green = 1.0, blue = 1.0, alpha = 1.0, filter = 1})
                if (c[k] != v) throw name + "." + k + " is " + c[k];
            foreach (f in ["Init", "ConnectRenderSlot", "DisconnectRenderSlot", "Update", "SetWorldTransform",
                           "SetMotion", "SetTake", "SetKeyFrame"])
                if (typeof c[f] != "function") throw name + "." + f + " missing";
        }
        check(varnok.AnimationController2D(), "2D");
        local s = varnok.AnimationControllerStencil(); check(s, "stencil");
        local d = varnok.AnimationControllerDynamic(); check(d, "dynamic");
        local t = varnok.AnimationControllerTrail(); check(t, "trail");
        if (varnok.AnimationControllerTrim != varnok.AnimationControllerDynamic) throw "trim and dynamic differ";
        if (s.stencil != null || s.is_write != false || s.is_equal != false) throw "stencil entries";
        if (t.width != 0 || t.length != 0) throw "trail entries";
        if (d.left != 0.0 || d.height != 0.0 || d.length != 0.0 || d.vertex_alpha1 != 1.0) throw "dynamic entries";
        d.radius0 = 3.0; d.center_y = 4.0;
        if (d.center_x != 3.0 || d.radius1 != 4.0) throw "shape value names";
        d.vertex_red0 = 0.5;
        d.vertex_blue1 = 1.5;
        if (fabs(d.vertex_red0 - 0.498) > 0.001) throw "vertex_red0 " + d.vertex_red0;
        dynamic <- d;
        if (varnok.AnimationController2D() instanceof varnok.AnimationControllerStencil) throw "related";
    )");
    // The native dynamic controller holds the script's writes. vertex_red0 = 0.5 became byte 127,
    // vertex_blue1 = 1.5 became 126, and radius0 = 3.0 is shape0.
    auto d = Native<AnimationControllerDynamic>("dynamic");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->colour0[0], 127);
    EXPECT_EQ(d->colour1[2], 126);
    EXPECT_EQ(d->shape0, 3.0f);
}

TEST_F(ControllerClassesTest, AScriptPlaysASet) {
    Run(R"(
        c <- varnok.AnimationController2D();
        c.Init(::set);
        if (c.SetMotion(7, 0)) throw "unknown motion";
        if (!c.SetMotion(1, 0)) throw "motion 1";
        if (c.frame_total != 500) throw "frame_total " + c.frame_total;
        c.Update(); c.Update();
        if (c.keyFrame != 1 || c.frame != 2) throw "after two updates " + c.keyFrame + " " + c.frame;
        c.frame = 0;
        if (c.keyFrame != 0) throw "frame 0";
        c.speed = 250; c.Update();
        if (c.keyFrame != 1) throw "speed";
        c.keyFrame = 0;  // the number only
        c.motion = 2;
        c.keyTake = 5;
        c.filter = 2; c.red = 0.5;
        local m = varnok.Matrix(); m.SetTranslation(3, 4, 0);
        c.SetWorldTransform(m);
        c.SetWorldTransform(varnok.D3DMatrix());
        c.SetWorldTransform(m);
    )");
    auto c = Native<AnimationController2D>("c");
    ASSERT_TRUE(c);
    // Writing keyFrame from the script changed only the number. The current key frame pointer is
    // still the second one of motion 1, where the speed-250 update left it.
    EXPECT_EQ(c->GetKeyFrame(), &set_->FindMotion(1)->keyFrames[1]) << "writing keyFrame moved nothing";
    EXPECT_EQ(c->GetCurrentTake(), set_->FindMotion(1));
    // motion and keyTake are plain fields: setting them from a script does not switch the take.
    // The take stays motion 1, as the line above checks.
    EXPECT_EQ(c->motion, 2);
    EXPECT_EQ(c->keyTake, 5);
    EXPECT_EQ(c->GetFilter(), 2);
    EXPECT_EQ(c->GetRed(), 0.5f);
    // The last transform set was the Matrix with translation (3, 4). It shows in row 3 of the
    // stored world matrix, which means the D3DMatrix set before it was replaced.
    EXPECT_EQ(c->GetWorldTransform()->m[3][0], 3.0f);
    EXPECT_EQ(c->GetWorldTransform()->m[3][1], 4.0f);

    Run(R"(
        varnok.renderer.CreateCommandSlot("main");
        c.ConnectRenderSlot(varnok.renderer.slot.main, 2);
    )");
    EXPECT_TRUE(c->IsConnected());
    Run("c.DisconnectRenderSlot();");
    EXPECT_FALSE(c->IsConnected());
}

// The messages come from the binding's parameter checks, not from the controller code. Only a
// substring is matched, so surrounding text may change.
TEST_F(ControllerClassesTest, ArgumentErrorsComeFromTheBinding) {
    Run("c <- varnok.AnimationControllerTrail();");
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"c.SetMotion(1)", "wrong number of parameters"},
        {"c.Update(1)", "wrong number of parameters"},
        {"c.SetWorldTransform()", "wrong number of parameters"},
        {"c.SetTake(\"x\")", "wrong type"},
        {"c.Init(5)", "wrong type"},
        {"c.Init(varnok.AnimationController2D())", "wrong type"},
        {"c.SetWorldTransform(5)", "wrong type"},
        {"c.ConnectRenderSlot(5, 0)", "wrong type"},
    };
    for (const auto& k : cases) {
        const std::string error = RunError(std::string(k.call) + ";");
        EXPECT_NE(error.find(k.error), std::string::npos) << k.call << ": " << error;
    }
    // A null set is accepted by Init. SetTake(0) on a controller with no set still runs without a
    // script error.
    EXPECT_EQ(RunError("c.Init(null); c.SetTake(0);"), "");
}

TEST_F(ControllerClassesTest, StencilPartnerIsAPlainControllerAnythingElseClearsIt) {
    Run(R"(
        s <- varnok.AnimationControllerStencil();
        mask <- varnok.AnimationController2D();
        s.stencil = mask;
    )");
    auto s = Native<AnimationControllerStencil>("s");
    auto mask = Native<AnimationController2D>("mask");
    ASSERT_TRUE(s && mask);
    // Assigning a plain 2D controller to the stencil entry sets the native partner to that same
    // object.
    EXPECT_EQ(s->GetPartner(), mask);
    for (const char* other : {"5", "null", "varnok.AnimationControllerStencil()", "varnok.Matrix()"}) {
        // The partner is restored before each assignment, so each failed check means that this
        // assignment cleared it.
        Run("s.stencil = mask;");
        Run(std::string("s.stencil = ") + other + ";");
        EXPECT_FALSE(s->GetPartner()) << other;
    }
    // The partner is not owned.
    mask.reset();
    // The test's own reference is gone by now. Once the script drops its global, nothing holds the
    // controller, and the expired partner reads as empty.
    Run("s.stencil = mask; mask = null;");
    EXPECT_FALSE(s->GetPartner());

    Run("plain <- varnok.AnimationController2D(); trail <- varnok.AnimationControllerTrail();");
    for (const char* name : {"plain", "trail"}) {
        Sqrat::Object o = Sqrat::RootTable(game_).GetSlot(name);
        sq_pushobject(game_, o.GetObject());
        // Both helpers accept the plain 2D controller and reject the trail controller. The pop
        // that follows restores the stack after each check.
        EXPECT_EQ(IsAnimationController2DInstance(game_, -1), std::string(name) == "plain") << name;
        EXPECT_EQ(static_cast<bool>(GetAnimationControllerOf(game_, -1)), std::string(name) == "plain")
            << name;
        sq_pop(game_, 1);
    }
}

}  // namespace
}  // namespace Varnok
