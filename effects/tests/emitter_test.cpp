// The emitter base on a test emitter kind: the emission schedule, primitives and their jobs, the
// emitter's end, shared groups, freeze and the camera test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/kinds/emitter.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {
namespace {

using Kv::cEftGroup;
using Kv::EffectParams;

// A PARTICLE record (the emitter block) and a test emitter over it, started as the first sweep
// starts it; Frame runs its update and serial pass at step 1.
struct Emitter {
    explicit Emitter(const std::function<void(EffectParams&)>& more = nullptr) : record(Kv::CreateEffectParams(1)) {
        SetField(record, "poolSize", 4);
        SetField(record, "perEmission", 1);
        SetField(record, "emissionPeriod", -1);
        SetField(record, "intervalMin", 4);
        SetField(record, "intervalMax", 4);
        SetField(record, "cameraRadius", -1);
        SetField(record, "fadeIn", 2);
        SetField(record, "hold", 2);
        SetField(record, "fadeOut", 2);
        if (more) more(record);
        task = std::make_unique<TestEmitter>(&record, &group);
        task->Init();
    }
    void Frame() {
        task->SetStep(1.0f);
        task->Update();
        task->UpdateSerial();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }

    cEftGroup group{1, nullptr};
    EffectParams record;
    std::unique_ptr<TestEmitter> task;
};

using EmitterTest = EffectLibraryFixture;

TEST_F(EmitterTest, EmissionSchedule) {
    struct Case {
        const char* name;
        int delay, period, interval;
        int frames;
        std::vector<float> ages;
    } cases[] = {
        {"interval 4", 0, -1, 4, 13, {1, 4, 8, 12}},
        {"period 0: only the first", 0, 0, 4, 13, {1}},
        {"period 10", 0, 10, 4, 13, {1, 4, 8}},
        {"start delay 3", 3, -1, 4, 8, {1, 4}},
        {"interval 0 counts as 1", 0, -1, 0, 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emitter e([&c](EffectParams& r) {
            SetField(r, "instanceDelay", c.delay);
            SetField(r, "emissionPeriod", c.period);
            SetField(r, "intervalMin", c.interval);
            SetField(r, "intervalMax", c.interval);
            SetField(r, "poolSize", 0);
        });
        e.Frames(c.frames);
        EXPECT_EQ(e.task->emissions, c.ages);
        EXPECT_EQ(e.task->emissionPeriod, c.period);
    }
}

TEST_F(EmitterTest, PrimitivesLiveTheirFadesAndReturnToThePool) {
    Emitter e([](EffectParams& r) {
        SetField(r, "poolSize", 3);
        SetField(r, "perEmission", 2);
    });
    for (const TestPrim& p : e.task->pool) EXPECT_EQ(p.state, Kv::kPrimFree);
    e.Frame();  // launch two; their first update runs in the same serial pass
    ASSERT_EQ(e.task->active.size(), 2u);
    const TestPrim& first = e.task->pool[0];
    EXPECT_EQ(first.instance, e.task->instances[0].get());
    EXPECT_EQ(first.state, Kv::kFadeIn);
    EXPECT_FLOAT_EQ(first.fadeFactor, 0.5f);
    EXPECT_EQ(first.total, 6);
    e.Frames(3);  // the second emission finds one free primitive
    EXPECT_EQ(e.task->active.size(), 3u);
    EXPECT_EQ(first.state, Kv::kFadeOutPhase);
    EXPECT_FLOAT_EQ(first.fadeFactor, 1.0f);
    e.Frame();
    EXPECT_FLOAT_EQ(first.fadeFactor, 0.5f);
    e.Frame();  // age 6: free again, off the active list
    EXPECT_EQ(first.state, Kv::kPrimFree);
    EXPECT_EQ(e.task->active.size(), 1u);
    // A busy primitive refuses a launch.
    TestPrim& busy = e.task->pool[2];
    EXPECT_FALSE(busy.Launch(e.task->instances[0].get()));
}

TEST_F(EmitterTest, EndsWhenItsLastInstanceAndPrimitivesAreGone) {
    Emitter e([](EffectParams& r) { SetField(r, "perEmission", 0); });
    e.task->lifetimeLimit = 2;
    e.Frame();
    EXPECT_EQ(e.task->fadeState, Kv::kFadeHold);
    e.Frame();
    ASSERT_EQ(e.task->instances.size(), 1u);
    // Age 3 passes the limit: the instance goes, the pool is free, fade state 4 in the same frame.
    e.Frame();
    EXPECT_TRUE(e.task->instances.empty());
    EXPECT_EQ(e.task->fadeState, Kv::kFadeFinished);
    EXPECT_EQ(e.task->state, Kv::kTaskNew);
    e.Frame();
    EXPECT_EQ(e.task->state, Kv::kTaskEnding);

    // A live primitive holds the end until it is free.
    Emitter held;
    held.Frame();
    held.task->FadeOut();
    EXPECT_EQ(held.task->instances[0]->fadeState, Kv::kFadeOutPhase);
    held.Frame();
    EXPECT_EQ(held.task->fadeState, Kv::kFadeOutPhase);
    held.Frames(4);
    EXPECT_EQ(held.task->fadeState, Kv::kFadeFinished);
}

TEST_F(EmitterTest, SharedGroups) {
    Emitter e;
    e.Frame();
    e.task->FadeOut();
    e.Frame();
    ASSERT_EQ(e.task->fadeState, Kv::kFadeOutPhase);
    // Taken on while fading out: the new instance brings the emitter back.
    cEftGroup other(2, nullptr);
    ASSERT_TRUE(e.task->AddSharedGroup(&other));
    EXPECT_EQ(other.tasks, std::vector<Kv::tEftBase*>{e.task.get()});
    EXPECT_EQ(other.parent, &e.group);
    EXPECT_EQ(e.group.sharingGroups, std::vector<cEftGroup*>{&other});
    ASSERT_TRUE(e.task->AddSharedGroup(&other));  // listed once as a sharing group
    EXPECT_EQ(e.group.sharingGroups.size(), 1u);
    e.Frame();
    EXPECT_EQ(e.task->fadeState, Kv::kFadeHold);
    EXPECT_EQ(e.task->instances[1]->group, &other);
    // Killed or finished: refused.
    e.task->Kill();
    EXPECT_FALSE(e.task->AddSharedGroup(&other));
    e.task->state = Kv::kTaskNew;
    e.task->fadeState = Kv::kFadeFinished;
    EXPECT_FALSE(e.task->AddSharedGroup(&other));
    // The emitter's end takes it off the groups its instances served.
    e.task.reset();
    EXPECT_TRUE(other.tasks.empty());
    EXPECT_TRUE(e.group.tasks.empty());
}

TEST_F(EmitterTest, FreezeStopsInstancesAndPrimitives) {
    Emitter e;
    e.Frame();
    e.group.flags = Kv::kEffectFreeze;
    e.Frames(5);
    EXPECT_FLOAT_EQ(e.task->instances[0]->age, 1.0f);
    EXPECT_FLOAT_EQ(e.task->pool[0].age, 1.0f);
    EXPECT_EQ(e.task->emissions.size(), 1u);
    e.group.flags = 0;
    e.Frame();
    EXPECT_FLOAT_EQ(e.task->pool[0].age, 2.0f);
}

TEST_F(EmitterTest, CameraTest) {
    // The harness's current camera looks from (0, 200, -500) at the origin.
    struct Case {
        const char* name;
        float radius;
        Kv::Vec3 at;
        std::uint32_t mask;
        bool emits;
    } cases[] = {
        {"no test", -1, {0, 0, -5000}, 0, true},
        {"in view", 10, {0, 0, 0}, 0, true},
        {"behind the camera", 10, {0, 0, -5000}, 0, false},
        {"no camera of the mask", 10, {0, 0, -5000}, 0x8, true},
        {"the camera's bit", 10, {0, 0, -5000}, 0x1, false},
    };
    library_.Camera()->Reset();
    library_.Camera()->UpdateMatrices();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emitter e([&c](EffectParams& r) { r.SetF32(Kv::kEmitterCameraRadius, c.radius); });
        e.group.attachment = Kv::cAttachmentRot(c.at, {});
        std::memcpy(&e.group.header[8], &c.mask, 4);
        e.Frame();
        EXPECT_EQ(e.task->active.size(), c.emits ? 1u : 0u);
        EXPECT_FLOAT_EQ(e.task->instances[0]->matrix.m[3][2], c.at.z);
    }
}

}  // namespace
}  // namespace qvtest
