// The effect module in a game VM on the recording device: start-up and shutdown, the table
// "effect" as scripts use it, the recorded draw ranges replayed by command slots, "EffectActor"
// and the effect camera. Effects are SHINE records drawn by the test task (it counts its draws).
#include "effects/bridge/effect_bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/core/script_host.h"
#include "app/core/system.h"
#include "app/core/value_classes.h"
#include "effects/bridge/bridge_state.h"
#include "effects/bridge/effect_actor.h"
#include "effects/core/effect_manager.h"
#include "effects/core/task.h"
#include "effects/graphics/graphics.h"
#include "effects/tests/effect_harness.h"
#include "engine/scene/actor2d_classes.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/camera.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/renderer_manager.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "framework/d3d9_device_context.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "framework/tests/recording_device_fixture.h"
#include "framework/tests/temp_dir.h"
#include "script/sqrat/sqrat.h"
#include "tools/writers/effect_writer.h"
#include "tools/writers/image_writers.h"

namespace Varnok {
namespace {

using qvtest::TestTask;

// Each test gets a 1280×720 recording device and a game VM with "varnok" and its classes, a
// renderer, and "varnok.effect" holding a module with one processor whose trace fills steps_.
class EffectBridgeTest : public qvtest::RecordingDeviceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));
        ZQ4::g_DeviceContext->ResetStateCache();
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
        Sqrat::Table effect(game_);
        // The table is bound inside "varnok" before the module fills it, so scripts reach it as
        // varnok.effect.
        varnok.Bind("effect", effect);
        EffectModuleOptions options;
        options.processors = 1;
        options.trace = [this](const char* step) { steps_.push_back(step); };
        // A second InitEffectModule call would keep this module, so each test starts from one
        // fresh start-up.
        ASSERT_TRUE(InitEffectModule(effect, options));
    }
    void TearDown() override {
        // The module goes down first, while the renderer and its slots still exist; the renderer
        // is released next and the VM is closed last.
        ShutdownEffectModule();
        renderer_.reset();
        sq_close(game_);
        ResetActorClassRegistrations();
        StopRecordingDevice();
    }

    // Runs source with check(condition, what) collecting failures; "" or the script's error.
    std::string Run(const std::string& source) {
        // The prelude gives every script a "check" that collects failures in ::failures and a
        // local alias "effect".
        const std::string prelude =
            "::failures <- [];\n"
            "function check(c, what) { if (!c) ::failures.append(what); }\n"
            "local effect = varnok.effect;\n";
        Sqrat::Script script(game_);
        std::string error;
        if (!script.CompileString(prelude + source, error, "test.nut")) return "compile: " + error;
        const bool ran = script.Run(error);
        // Failures are collected even when the script stopped with an error, so checks that ran
        // before the error are still reported.
        Sqrat::Array failures(Sqrat::RootTable(game_).GetSlot("failures"));
        for (SQInteger i = 0; i < failures.GetSize(); ++i) {
            std::string what;
            failures.GetValue(i, what);
            ADD_FAILURE() << what;
        }
        return ran ? "" : error;
    }
    // An effect file of the records that build adds, written into the test's folder.
    std::string WriteEffect(const std::string& name, const std::function<void(qvtools::EffectFile&)>& build) {
        qvtools::EffectFile file;
        build(file);
        const auto bytes = qvtools::WriteEffectFile(file);
        // The file is written into the test's package folder, and the returned path is what
        // scripts pass to LoadEffect.
        dir_.Write(name, std::string(bytes.begin(), bytes.end()));
        return dir_.Path(name);
    }
    // One endless SHINE with the given delay.
    std::string WriteShine(const std::string& name, double delay = 0) {
        // The SHINE record's "hold" is -1 and its "startDelay" is the given delay; later tests
        // read the delay back to tell one file's group from another's.
        return WriteEffect(name, [delay](qvtools::EffectFile& f) {
            auto& record = f.Add("SHINE")->record;
            qvtest::SetField(record, "hold", -1);
            qvtest::SetField(record, "startDelay", delay);
        });
    }
    template <class T>
    T* RootInstance(const char* name) {
        return testing::RootInstance<T>(game_, name);
    }
    // Script text: an endless SHINE loaded as effect 1, and the command slot ::s.
    std::string ShineAndSlot() {
        return "effect.LoadEffect(\"" + WriteShine("a.eft") +
               "\", 1); ::s <- varnok.renderer.CreateCommandSlot(\"s\");";
    }
    static std::vector<TestTask*> Tasks(const Kv::cEftGroup* group) {
        std::vector<TestTask*> out;
        // Each task is cast to TestTask, the kind that kinds_ installs for these records, which
        // counts its updates and draws.
        for (Kv::tEftBase* t : group->tasks) out.push_back(static_cast<TestTask*>(t));
        return out;
    }
    static const std::vector<Kv::cEftGroup*>& Groups() { return Kv::sEffect::Instance()->Groups(); }
    static int Renders(const Kv::cEftGroup* group) {
        int n = 0;
        for (TestTask* t : Tasks(group)) n += t->renders;
        return n;
    }

    // kinds_ is kept for the fixture's whole life, so every group these tests start is built from
    // TestTasks.
    qvtest::ScopedTestKinds kinds_;
    qvtest::PackageFolder dir_;
    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> renderer_;
    std::vector<std::string> steps_;
};

TEST_F(EffectBridgeTest, StartsAndStopsInOrder) {
    // The step names must come in exactly the order InitEffectModule traces them.
    EXPECT_EQ(steps_, (std::vector<std::string>{"bramix", "core", "managers", "effect manager", "hooks",
                                                "functions", "pre-render", "camera", "actor class"}));
    EXPECT_EQ(Run(R"(
        foreach (f in ["LoadTexture", "LoadEffect", "Create", "CreateActor", "Clear", "SetCamera", "Update"])
            check(typeof effect[f] == "function", f);
        check(typeof effect.EffectActor == "class", "EffectActor");
    )"),
              "");
    Kv::tCamera* camera = EffectCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(Kv::sCamera::Instance()->Current(), camera);
    EXPECT_FLOAT_EQ(camera->fov, 60.0f);
    EXPECT_FLOAT_EQ(camera->eye.z, 500.0f);
    EXPECT_FLOAT_EQ(camera->nearPlane, 10.0f);
    EXPECT_FLOAT_EQ(camera->farPlane, 10000.0f);
    // Without a bound engine camera, frames leave the start-up perspective alone.
    const ZQ4::MATRIX view = camera->View();
    EXPECT_EQ(Run("effect.Update(); effect.Update();"), "");
    EXPECT_EQ(std::memcmp(&view, &camera->View(), sizeof view), 0);

    steps_.clear();
    // The module is shut down inside the test so the shutdown trace can be checked; the fixture's
    // own shutdown then does nothing.
    ShutdownEffectModule();
    EXPECT_EQ(steps_, (std::vector<std::string>{"groups killed", "textures", "effects", "camera",
                                                "effect manager", "managers", "core", "bramix"}));
    // After shutdown, the library's singletons and the effect camera are all gone.
    EXPECT_EQ(Kv::sEffect::Instance(), nullptr);
    EXPECT_EQ(Kv::sGraphics::Instance(), nullptr);
    EXPECT_EQ(Kv::sTask::Instance(), nullptr);
    EXPECT_EQ(EffectCamera(), nullptr);
}

TEST_F(EffectBridgeTest, SlotsReplayTheLastUpdatesDrawsPerGroup) {
    const std::string a = WriteShine("a.eft");
    ASSERT_EQ(Run("check(effect.LoadEffect(\"" + a +
                  "\", 1), \"a\");"
                  "::s1 <- varnok.renderer.CreateCommandSlot(\"one\");"
                  "::s2 <- varnok.renderer.CreateCommandSlot(\"two\");"
                  "::s3 <- varnok.renderer.CreateCommandSlot(\"three\");"
                  "effect.Create(1, varnok.Vector3(), null, s1, 0);"
                  "effect.Create(1, varnok.Vector3(), null, s2, 0);"
                  "effect.Create(1, varnok.Vector3(), null, s3, 0);"
                  "effect.Create(99, varnok.Vector3(), null, s3, 0);"),  // not loaded: nothing
              "");
    ASSERT_EQ(Groups().size(), 3u);
    Kv::cEftGroup* g1 = Groups()[0];
    Kv::cEftGroup* g2 = Groups()[1];
    Kv::cEftGroup* g3 = Groups()[2];
    // The third group's tasks are hidden: they record nothing.
    g3->frameCallback.keepFlags = 1;
    // The third group is hidden: its frame callback still clears its range end, but its tasks
    // record no draws.
    g3->flags = Kv::kEffectHide;
    // Two updates before one render: only the second one's entries run; every task took two steps.
    ASSERT_EQ(Run("effect.Update(); effect.Update(); s1.Execute();"), "");
    EXPECT_EQ(Renders(g1), 1);
    EXPECT_EQ(Renders(g2), 0);
    EXPECT_EQ(Tasks(g1)[0]->updateCount, 2u);
    EXPECT_EQ(EffectDrawEntryCount(), 2u);
    // A render without an update repeats the entries; the hidden group's range is empty.
    ASSERT_EQ(Run("s1.Execute(); s2.Execute(); s3.Execute();"), "");
    // Executing a slot again without an Update replays the same recorded entries.
    EXPECT_EQ(Renders(g1), 2);
    EXPECT_EQ(Renders(g2), 1);
    EXPECT_EQ(Renders(g3), 0);
    // A frame without "Update": nothing advances.
    EXPECT_EQ(Tasks(g1)[0]->updateCount, 2u);
    // "Clear" ends them all; their slots then draw nothing and lose their connections.
    ASSERT_EQ(Run("effect.Clear(); for (local i = 0; i < 4; ++i) effect.Update(); s1.Execute();"), "");
    EXPECT_TRUE(Groups().empty());
    EXPECT_EQ(renderer_->FindSlot("one")->ConnectionCount(), 0u);
}

TEST_F(EffectBridgeTest, TheDrawListGrowsAndStopsWhereRangesEnd) {
    ASSERT_EQ(Run(ShineAndSlot() + "effect.Create(1, varnok.Vector3(), null, s, 0); effect.Update();"), "");
    TestTask* task = Tasks(Groups()[0])[0];
    // Past the first 512 entries the list grows; past 65535 a range could not say where it ends.
    static int draws = 0;
    const Kv::DrawFunction count = [](void*) { ++draws; };
    // The hook is called directly with the group's task, so each call extends the same range:
    // currentGroup is still that group.
    for (int i = 0; i < 70000; ++i) Kv::sGraphics::Instance()->drawHook(0, 0, 0, count, task);
    // The frame recorded 1 entry, so 65534 of the 70000 calls are accepted and the rest are
    // dropped, giving 65535.
    EXPECT_EQ(EffectDrawEntryCount(), 65535u);
    const int before = task->renders;
    ASSERT_EQ(Run("s.Execute();"), "");
    // Replaying the range draws the task's own entry once and the counting function 65534 times.
    EXPECT_EQ(task->renders, before + 1);  // the entry the frame recorded
    EXPECT_EQ(draws, 65534);
}

TEST_F(EffectBridgeTest, CreatePlacesAndTurnsTheEffect) {
    ASSERT_EQ(Run(ShineAndSlot() + "local p = varnok.Vector3(); p.x = 1; p.y = 2; p.z = 3;"
                                   "local r = varnok.Vector3(); r.x = 3.14159265;"
                                   "effect.Create(1, p, null, s, 0); effect.Create(1, p, r, s, 0);"),
              "");
    ASSERT_EQ(Groups().size(), 2u);
    const Kv::cAttachmentRot& plain = Groups()[0]->attachment;
    EXPECT_EQ(plain.offset.x, 1.0f);
    EXPECT_EQ(plain.offset.z, 3.0f);
    EXPECT_EQ(plain.rotation.x, 0.0f);
    EXPECT_EQ(plain.followed, nullptr);
    // π radians times kDegreesPerRadian gives about 180 degrees on x; y stays 0.
    EXPECT_NEAR(Groups()[1]->attachment.rotation.x, 180.0f, 1e-4f);
    EXPECT_EQ(Groups()[1]->attachment.rotation.y, 0.0f);
}

TEST_F(EffectBridgeTest, ArgumentsAreCountedAndClassChecked) {
    ASSERT_EQ(Run(ShineAndSlot()), "");
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"effect.Create(1, varnok.Vector3(), null, s)", "wrong number of parameters"},
        {"effect.LoadEffect(\"x\")", "wrong number of parameters"},
        {"effect.Update(1)", "wrong number of parameters"},
        {"effect.Create(\"one\", varnok.Vector3(), null, s, 0)", "wrong type"},
        {"effect.Create(1, varnok.Vector3(), null, varnok.Rect(), 0)", "wrong type"},
        {"effect.Create(1, {x = 1, y = 2, z = 3}, null, s, 0)", "wrong type"},
        {"effect.Create(1, null, null, s, 0)", "wrong type"},
        {"effect.Create(1, varnok.Vector3(), varnok.Matrix(), s, 0)", "wrong type"},
        {"effect.CreateActor(1, s)", "wrong type"},
        {"effect.SetCamera(s)", "wrong type"},
        {"effect.CreateActor(1, varnok.Vector3()).ConnectRenderSlot(varnok.Rect(), 0)", "wrong type"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(std::string(c.call) + ";");
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    // Integers also take floats and bools.
    EXPECT_EQ(Run("effect.Create(1.0, varnok.Vector3(), null, s, true);"), "");
}

TEST_F(EffectBridgeTest, LoadEffectReplacesOnlyOnSuccess) {
    const std::string a = WriteShine("a.eft");
    const std::string late = WriteShine("late.eft", 7);
    const std::string bad = WriteEffect("bad.eft", [](qvtools::EffectFile& f) {
        f.Add("SHINE");
        // An unknown record kind makes the parse fail, so LoadEffect refuses the file and id 1
        // keeps the late resource.
        f.entries.back().rawKind = 11;  // no such kind
    });
    ASSERT_EQ(Run("check(effect.LoadEffect(\"" + a +
                  "\", 1), \"first\");"
                  "::s <- varnok.renderer.CreateCommandSlot(\"s\");"
                  "effect.Create(1, varnok.Vector3(), null, s, 0); effect.Update();"
                  // Replacing the resource of a running effect: the effect keeps its records.
                  "check(effect.LoadEffect(\"" +
                  late +
                  "\", 1), \"replaced\");"
                  "check(!effect.LoadEffect(\"" +
                  bad +
                  "\", 1), \"refused\");"
                  "check(!effect.LoadEffect(\"" +
                  dir_.Path("missing.eft") +
                  "\", 1), \"missing\");"
                  "effect.Update(); s.Execute();"
                  "effect.Create(1, varnok.Vector3(), null, s, 0);"),
              "");
    ASSERT_EQ(Groups().size(), 2u);
    // The first group was started before the replacements and still renders once.
    EXPECT_EQ(Renders(Groups()[0]), 1);
    // The second group came from the replacing resource (delay 7), not from the refused file.
    EXPECT_EQ(Tasks(Groups()[1])[0]->GetParams()->S16(164), 7);  // the start delay
}

TEST_F(EffectBridgeTest, ActorsFollowAndKeepWorkingAfterTheirGroup) {
    const std::string a = WriteShine("a.eft");
    const std::string none =
        WriteEffect("none.eft", [](qvtools::EffectFile& f) { f.Add("SHINE")->record.SetU32(4, 1); });
    EXPECT_EQ(Run("effect.LoadEffect(\"" + a + "\", 1); effect.LoadEffect(\"" + none + "\", 2);" + R"(
        ::s1 <- varnok.renderer.CreateCommandSlot("one");
        ::s2 <- varnok.renderer.CreateCommandSlot("two");
        local p = varnok.Vector3(); p.x = 10; p.y = 20; p.z = 30;
        ::actor <- effect.CreateActor(1, p);
        check(actor instanceof effect.EffectActor, "an actor");
        check(actor.x == 10 && actor.y == 20 && actor.z == 30, "position");
        check(effect.CreateActor(99, p) == null, "not loaded");
        ::bare <- effect.CreateActor(2, p);
        check(bare != null, "all entries disabled: an actor without a group");
        bare.Release(); bare.FadeOut(); bare.ConnectRenderSlot(s1, 0);
        actor.ConnectRenderSlot(s1, 0);
        actor.ConnectRenderSlot(s2, 0);
        effect.Update();
        s1.Execute(); s2.Execute();
    )"),
              "");
    ASSERT_EQ(Groups().size(), 1u);
    Kv::cEftGroup* group = Groups()[0];
    // The actor is reached through the group's link, which holds a shared reference to it.
    auto* actor = static_cast<KvActor*>(static_cast<EffectLink*>(group->user)->actor.get());
    EXPECT_EQ(actor->Group(), group);
    EXPECT_EQ(actor->world.m[3][0], 10.0f);
    EXPECT_EQ(actor->world.m[3][2], 30.0f);
    EXPECT_EQ(group->attachment.followed, &actor->world);
    // Connecting to s2 dropped the connection to s1, so only s2's execute drew the group.
    EXPECT_EQ(Renders(group), 1);  // the second connection replaced the first
    EXPECT_EQ(renderer_->FindSlot("one")->ConnectionCount(), 0u);

    // Mode 0 moves with x; a controller parent puts the effect at the controller (plus the
    // offset) and the properties report it; rotation follows only with the flag.
    EXPECT_EQ(Run(R"(
        actor.x = 50; effect.Update();
        ::c <- varnok.AnimationController2D();
        local m = varnok.Matrix(); m.SetRotation(0, 0, 1.5707963); m.Translate(100, 200, 0);
        c.SetWorldTransform(m);
        actor.SetParent(c, 5, 6, false); effect.Update();
        check(actor.x == 105 && actor.y == 206 && actor.z == 0, "position follow: " + actor.x + " " + actor.y);
        actor.x = 1; effect.Update();
        check(actor.x == 105, "the parent decides");
    )"),
              "");
    // In position-only mode the world matrix has no rotation.
    EXPECT_FLOAT_EQ(actor->world.m[0][0], 1.0f);
    // In transform mode the offset (5, 0) turns with the controller to (0, 5), which gives (100,
    // 205).
    EXPECT_EQ(Run(R"(
        actor.SetParent(c, 5, 0, true); effect.Update();
        check(fabs(actor.x - 100) < 1e-3 && fabs(actor.y - 205) < 1e-3, "transform follow: " + actor.x + " " + actor.y);
    )"),
              "");
    // The effect's world matrix carries the controller's 90° rotation.
    EXPECT_NEAR(actor->world.m[0][1], 1.0f, 1e-6f);  // turned with the controller
    // An "Actor2D" parent: its controller is followed.
    EXPECT_EQ(Run(R"(
        local m = varnok.Actor2DManager(); m.Init(varnok.Actor2DGroup());
        ::a2d <- m.CreateAnimationController2D();
        local w = varnok.Matrix(); w.SetTranslation(-30, 40, 9);
        a2d.anime.SetWorldTransform(w);
        actor.SetParent(a2d, 1, 2, false); effect.Update();
        check(actor.x == -29 && actor.y == 42 && actor.z == 0, "actor's controller: " + actor.x + " " + actor.y);
    )"),
              "");
    const ZQ4::MATRIX kept = actor->world;
    // A parent that is no actor or controller: the effect stops where it is.
    EXPECT_EQ(Run("actor.SetParent(s1, 0, 0, false); actor.x = 3; effect.Update();"
                  "actor.SetParent(varnok.Actor2D(), 0, 0, false); effect.Update();"),
              "");
    EXPECT_EQ(std::memcmp(&kept, &actor->world, sizeof kept), 0);

    // The group ends; the script's actor stays usable.
    EXPECT_EQ(Run(R"(
        actor.Release();
        for (local i = 0; i < 4; ++i) effect.Update();
        actor.Release(); actor.FadeOut(); actor.ConnectRenderSlot(s1, 0);
        actor.x = 7; check(actor.x == 7, "properties still work");
        s2.Execute();
    )"),
              "");
    EXPECT_TRUE(Groups().empty());
    EXPECT_EQ(renderer_->FindSlot("two")->ConnectionCount(), 0u);
}

TEST_F(EffectBridgeTest, ActorAndGroupGoInEitherOrder) {
    // The script drops the actor first: the running group keeps it until it ends.
    EXPECT_EQ(Run(ShineAndSlot() +
                  "::actor <- effect.CreateActor(1, varnok.Vector3()); actor.ConnectRenderSlot(s, 0);"
                  "effect.Update(); ::actor = null; effect.Update(); s.Execute();"
                  "effect.Clear(); for (local i = 0; i < 4; ++i) effect.Update(); s.Execute();"),
              "");
    EXPECT_TRUE(Groups().empty());
    // The group ends first, then the script drops the actor.
    EXPECT_EQ(Run("::actor <- effect.CreateActor(1, varnok.Vector3()); effect.Update(); effect.Update();"
                  "actor.FadeOut();"),
              "");
    ASSERT_EQ(Groups().size(), 1u);
    // FadeOut reached the group's task while the script still held the actor.
    EXPECT_EQ(Tasks(Groups()[0])[0]->fadeState, Kv::kFadeOutPhase);
    EXPECT_EQ(Run("actor.Release(); for (local i = 0; i < 4; ++i) effect.Update();"), "");
    EXPECT_TRUE(Groups().empty());
    EXPECT_EQ(Run("::actor = null; ::kept <- effect.CreateActor(1, varnok.Vector3()); effect.Update();"), "");
    // Shutdown with a running effect: the actor loses its group, the script still holds it.
    auto* kept = RootInstance<KvActor>("kept");
    ASSERT_NE(kept->Group(), nullptr);
    // Shutdown ends the running group, and the end callback clears the actor's group while the
    // script's reference keeps the actor itself.
    ShutdownEffectModule();
    EXPECT_EQ(kept->Group(), nullptr);
}

TEST_F(EffectBridgeTest, TheEffectCameraFollowsTheBoundEngineCamera) {
    // cam.left = 100 gives the engine camera a view that is not the identity, so the copy into the
    // effect camera can be seen.
    ASSERT_EQ(Run("::cam <- varnok.Camera2D(); cam.left = 100; cam.UpdateViewProjectionMatrix();"
                  "effect.SetCamera(cam); effect.Update();"),
              "");
    auto* engine = RootInstance<Camera>("cam");
    Kv::tCamera* camera = EffectCamera();
    const ZQ4::MATRIX flip = ZQ4::MatrixScaling(1, -1, 1);
    const ZQ4::MATRIX view = ZQ4::MatrixMultiply(*engine->ViewMatrix(), flip);
    const ZQ4::MATRIX projection = ZQ4::MatrixMultiply(flip, *engine->ProjectionMatrix());
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(camera->View().m[i / 4][i % 4], view.m[i / 4][i % 4]) << i;
        EXPECT_FLOAT_EQ(camera->Projection().m[i / 4][i % 4], projection.m[i / 4][i % 4]) << i;
        // The two flips cancel, so the effect camera's view-projection matches the engine camera's
        // to within 1e-5.
        EXPECT_NEAR(camera->ViewProjection().m[i / 4][i % 4], engine->ViewProjectionMatrix()->m[i / 4][i % 4],
                    1e-5f);
    }
    EXPECT_FLOAT_EQ(camera->fov, 60.0f);  // the placement is not touched
    // Gone: the effect camera keeps the last matrices.
    ASSERT_EQ(Run("::cam = null; effect.Update();"), "");
    EXPECT_FLOAT_EQ(camera->View().m[3][0], view.m[3][0]);
}

// The module inside the engine object: its hook on the render manager's pre-render signal
// rewinds the effects' temporary arenas at the start of every frame.
class EffectPreRenderTest : public qvtest::RecordingDeviceFixture {};

// This test builds a full engine object, so InitEffectModule finds it through the VM and connects
// its hook to the pre-render signal.
TEST_F(EffectPreRenderTest, EveryFrameRewindsTheArenas) {
    ASSERT_TRUE(StartRecordingDevice(64, 64));
    qvtest::TempDir dir;
    dir.Write("render.nut", "function Render() {}");
    HSQUIRRELVM vm = CreateScriptVM();
    std::shared_ptr<System> system = System::Create();
    {  // the script objects go before the VM
        Sqrat::Table varnok(vm);
        Sqrat::RootTable(vm).Bind("varnok", varnok);
        system->RegisterScriptAPI(varnok);
        Renderer::InstallRenderer();
        ASSERT_TRUE(system->CreateRenderer(varnok));
        Sqrat::Table effect(vm);
        varnok.Bind("effect", effect);
        EffectModuleOptions options;
        options.processors = 1;
        InitEffectModule(effect, options);
        Sqrat::Script script(vm);
        std::string error;
        ASSERT_TRUE(script.CompileString("varnok.renderer.CompileFile(\"" + dir.Path("render.nut") +
                                             "\"); varnok.renderer.SetRenderFunction(\"Render\");",
                                         error, "test.nut"))
            << error;
        ASSERT_TRUE(script.Run(error)) << error;

        // 64 bytes are taken from the vertex arena so the rewind during Render can be seen as the
        // offset returning to 0.
        Bramix::TemporaryAlloc(Bramix::VertexArena(), 64);
        EXPECT_EQ(Bramix::VertexArena().offset, 64u);
        system->Render();
        EXPECT_EQ(Bramix::VertexArena().offset, 0u);
        // The module is shut down before the system; the hook stays connected but does nothing
        // without a running module.
        ShutdownEffectModule();
    }
    system->Shutdown();
    system->CloseVM(vm);
    system.reset();
    StopRecordingDevice();
}

// --- effect textures ---------------------------------------------------------------------------

class EffectTextureTest : public EffectBridgeTest {
protected:
    // The first pixel's red value and the size let tests tell loaded textures apart; the PNG is
    // wrapped in the effect texture header.
    static std::string Texture(std::uint8_t red, std::uint32_t size = 2) {
        qvtools::PngSpec png;
        png.width = png.height = size;
        png.pixels.assign(3 * size * size, 0);
        png.pixels[0] = red;
        const auto bytes = qvtools::WriteEffectTexture(qvtools::WritePNG(png));
        return {bytes.begin(), bytes.end()};
    }
    static const Bramix::CFileTexture* Find(const std::string& name) {
        return Kv::sEffect::Instance()->textureHook(Kv::TextureIdFromName(name));
    }
    // The files are packed into one package, mounted with the development key and made the package
    // set, so LoadTexture lists them.
    void Mount(const std::vector<qvtools::PackageFile>& files) {
        dir_.Pack("qavrin.pak", files);
        const auto key = qvtest::DevPublicKey();
        ASSERT_TRUE(set_.Mount("qavrin.pak", &key));
        ZQ4::SetPackageSet(&set_);
    }
    void TearDown() override {
        // The package set is cleared before the base teardown, since set_ is destroyed with the
        // fixture.
        ZQ4::SetPackageSet(nullptr);
        EffectBridgeTest::TearDown();
    }
    static qvtools::PackageFile File(const std::string& path, const std::string& data) {
        return {path, qvtest::Bytes(data)};
    }

    ZQ4::PackageSet set_;
};

TEST_F(EffectTextureTest, LoadsTheListedFilesWhoseHeaderFits) {
    std::string past = Texture(1);
    past[16] = static_cast<char>(past.size() - 15);  // 16 + L one past the end
    // short.tex is smaller than a header and past.tex has a header that points past its end, so
    // neither loads. FB and RS are loaded too, but their ids are ones the hook refuses.
    Mount({File("data/efx/glow.tex", Texture(200)), File("data/efx/spark.tex", Texture(100)),
           File("data/efx2/GLOW.TEX", Texture(50, 4)), File("data/efx/short.tex", std::string(31, '\0')),
           File("data/efx/past.tex", past), File("data/efx/FB", Texture(9)),
           File("data/efx/RS", Texture(9))});
    dir_.Write("loose/a.tex", Texture(1));
    // LoadTexture returns false for a package folder that loaded textures and for a folder that
    // exists only on disk alike.
    EXPECT_EQ(Run("check(!effect.LoadTexture(\"data/efx\", \"fx\"), \"false\");"
                  "check(!effect.LoadTexture(\"loose\", \"loose\"), \"false\");"),
              "");
    const Bramix::CFileTexture* glow = Find("fx/glow.tex");
    ASSERT_NE(glow, nullptr);
    ASSERT_NE(glow->texture, nullptr);
    EXPECT_EQ(glow->texture->GetImageWidth(), 2u);
    EXPECT_NE(Find("fx/spark.tex"), nullptr);
    // Names differing only in case give one id: the later load replaces the texture.
    EXPECT_EQ(Run("effect.LoadTexture(\"data/efx2\", \"FX\");"), "");
    EXPECT_EQ(Find("fx/glow.tex")->texture->GetImageWidth(), 4u);
    glow = Find("fx/glow.tex");
    EXPECT_EQ(Find("fx/short.tex"), nullptr);
    EXPECT_EQ(Find("fx/past.tex"), nullptr);
    EXPECT_EQ(Find("loose/a.tex"), nullptr);  // a folder only on disk is not listed
    // The screen textures' ids never find a loaded texture.
    EXPECT_EQ(Kv::TextureIdFromName("FB"), 1u);
    EXPECT_EQ(Kv::TextureIdFromName("RS"), 2u);
    for (std::uint32_t id : {0u, 1u, 2u}) EXPECT_EQ(Kv::sEffect::Instance()->textureHook(id), nullptr) << id;
    // A loaded texture is what a task draws with.
    const std::string a = WriteEffect("a.eft", [](qvtools::EffectFile& f) {
        auto& record = f.Add("SHINE")->record;
        qvtest::SetField(record, "hold", -1);
        EXPECT_EQ(qvtools::SetEffectTexture(f, record, 1, "fx/glow.tex"), "");
    });
    ZQ4::SetPackageSet(nullptr);  // the effect file is a loose file of the test
    ASSERT_EQ(Run("effect.LoadEffect(\"" + a +
                  "\", 1); ::s <- varnok.renderer.CreateCommandSlot(\"s\");"
                  "effect.Create(1, varnok.Vector3(), null, s, 0); effect.Update(); effect.Update();"),
              "");
    TestTask* task = Tasks(Groups()[0])[0];
    task->ResolveTextures();
    // The task resolves its texture name through the hook to the very object that Find returned.
    EXPECT_EQ(task->textures[0], glow);
}

}  // namespace
}  // namespace Varnok
