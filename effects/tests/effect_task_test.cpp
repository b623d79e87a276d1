// The effect task base on a test kind: the life (delay, fades, endless hold, fade-out, freeze), the
// texture layers and cells, the world matrix and gravity, and drawing (draw hook, OnDraw, material
// and screen-copy set-ups on the recording device).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/kinds/effect_task.h"
#include "effects/tests/effect_harness.h"
#include "effects/values/matrix.h"

namespace qvtest {
namespace {

using Kv::cEftGroup;
using Kv::EffectParams;

// A SHINE record with the given life, and a task of the test kind over it in a group of its own.
struct Life {
    // The life lengths go into the record before the optional callback, so a callback can still
    // override them or set other fields; the task is built last, over the finished record.
    explicit Life(int delay = 0, int fadeIn = 20, int hold = 20, int fadeOut = 20,
                  const std::function<void(EffectParams&)>& more = nullptr)
        : record(Kv::CreateEffectParams(2)) {
        SetField(record, "startDelay", delay);
        SetField(record, "fadeIn", fadeIn);
        SetField(record, "hold", hold);
        SetField(record, "fadeOut", fadeOut);
        if (more) more(record);
        task = std::make_unique<TestTask>(&record, &group);
    }
    // One update at step 1 (the task manager sets the step before each update).
    void Update(float step = 1.0f) {
        task->SetStep(step);
        task->Update();
    }
    void Updates(int n) {
        for (int i = 0; i < n; ++i) Update();
    }

    // Declared group, record, task so that the task is destroyed first and never outlives the
    // group and record it points to.
    cEftGroup group{1, nullptr};
    EffectParams record;
    std::unique_ptr<TestTask> task;
};

// Copies the float's four raw bytes into the group header at a byte offset; the matrix test passes
// offset 16 as the size scale applied to the record offset.
void SetHeaderFloat(cEftGroup& g, std::size_t offset, float v) {
    std::memcpy(&g.header[offset], &v, 4);
}
// Header bytes 8 to 11 hold the camera mask that a draw is tagged with.
void SetHeaderMask(cEftGroup& g, std::uint32_t mask) {
    std::memcpy(&g.header[8], &mask, 4);
}

using EffectTaskTest = EffectLibraryFixture;

// At step 1 with lives of 20, the fade-in factor is phaseTime / 20: update 1 gives 0.05 and update
// 19 gives 0.95. The hold keeps 1 from update 20. From update 40 the factor is 1 - (phaseTime -
// 40) / 20, so update 45 gives 0.75. Update 60 brings fade state 4 and the ending state, and
// leaves the factor at 0.05.
TEST_F(EffectTaskTest, DefaultTimeline) {
    Life life;
    TestTask& t = *life.task;
    EXPECT_EQ(t.priority, 255);
    EXPECT_EQ(t.stopsOnGlobalPause, 1);
    EXPECT_EQ(t.groupId, -1);
    // Constructing the task alone puts it on its group's task list.
    EXPECT_EQ(life.group.tasks, std::vector<Kv::tEftBase*>{&t});
    struct Row {
        int update;
        std::uint8_t fade;
        float factor;
        std::uint8_t state;
    } rows[] = {
        {1, 1, 0.05f, Kv::kTaskNew}, {19, 1, 0.95f, Kv::kTaskNew}, {20, 2, 1.0f, Kv::kTaskNew},
        {39, 2, 1.0f, Kv::kTaskNew}, {40, 3, 1.0f, Kv::kTaskNew}, {45, 3, 0.75f, Kv::kTaskNew},
        {59, 3, 0.05f, Kv::kTaskNew}, {60, 4, 0.05f, Kv::kTaskEnding},
    };
    // done counts the updates already run, so each row runs only the difference, and the rows must
    // stay in ascending order.
    int done = 0;
    for (const Row& r : rows) {
        life.Updates(r.update - done);
        done = r.update;
        SCOPED_TRACE(r.update);
        EXPECT_FLOAT_EQ(t.phaseTime, static_cast<float>(r.update));
        EXPECT_EQ(t.fadeState, r.fade);
        EXPECT_NEAR(t.fadeFactor, r.factor, 1e-5f);
        EXPECT_EQ(t.state, r.state);
    }
}

TEST_F(EffectTaskTest, StartDelayEndlessHoldAndFadeOut) {
    {
        SCOPED_TRACE("delay 5");
        // Updates 1 to 4 are spent waiting with age and update count at 0; the fifth ends the wait
        // and is also counted as the first update.
        Life life(5);
        life.Updates(4);
        EXPECT_EQ(life.task->fadeState, Kv::kFadeWaiting);
        EXPECT_EQ(life.task->updateCount, 0u);
        EXPECT_FLOAT_EQ(life.task->age, 0.0f);
        life.Update();
        EXPECT_FLOAT_EQ(life.task->age, 1.0f);
        EXPECT_EQ(life.task->updateCount, 1u);
        EXPECT_EQ(life.task->fadeState, Kv::kFadeIn);
    }
    {
        SCOPED_TRACE("endless hold");
        // A hold of -1 never ends, so phaseTime stops at 20, the end of the fade-in. FadeOut then
        // starts a 20-step fade-out from factor 1: 0.95 after one update, 0.05 after 19, and
        // finished on the 20th.
        Life life(0, 20, -1, 20);
        life.Updates(100);
        EXPECT_EQ(life.task->fadeState, Kv::kFadeHold);
        EXPECT_FLOAT_EQ(life.task->phaseTime, 20.0f);
        EXPECT_FLOAT_EQ(life.task->fadeFactor, 1.0f);
        life.task->FadeOut();
        life.Update();
        EXPECT_FLOAT_EQ(life.task->fadeFactor, 0.95f);
        life.Updates(18);
        EXPECT_NEAR(life.task->fadeFactor, 0.05f, 1e-5f);
        life.Update();
        EXPECT_EQ(life.task->fadeState, Kv::kFadeFinished);
        EXPECT_EQ(life.task->state, Kv::kTaskEnding);
    }
    {
        SCOPED_TRACE("fade-out during a finite hold");
        Life life;
        life.Updates(30);
        // The request comes at phaseTime 30, but the factor is measured against the planned end of
        // 60. UpdateFade therefore gives (60 - 30) / 20 = 1.5, the factor stays above 1 below
        // phaseTime 40, and the task finishes at 60.
        life.task->FadeOut();
        EXPECT_EQ(life.task->fadeState, Kv::kFadeOutPhase);
        life.task->UpdateFade();
        EXPECT_FLOAT_EQ(life.task->fadeFactor, 1.5f);
        life.Updates(9);
        EXPECT_GT(life.task->fadeFactor, 1.0f);
        life.Updates(20);
        EXPECT_EQ(life.task->fadeState, Kv::kFadeOutPhase);
        life.Update();
        EXPECT_EQ(life.task->fadeState, Kv::kFadeFinished);
        EXPECT_FLOAT_EQ(life.task->phaseTime, 60.0f);
    }
    {
        SCOPED_TRACE("group's fade-out and end requests");
        Life life;
        life.Update();
        // Group flags take effect on the next update: fade-out enters the fade-out phase, and
        // end-now finishes at once, here at phaseTime 2.
        life.group.flags = Kv::kEffectFadeOut;
        life.Update();
        EXPECT_EQ(life.task->fadeState, Kv::kFadeOutPhase);
        life.group.flags = Kv::kEffectEndNow;
        life.Update();
        EXPECT_EQ(life.task->fadeState, Kv::kFadeFinished);
        EXPECT_FLOAT_EQ(life.task->phaseTime, 2.0f);
    }
}

TEST_F(EffectTaskTest, SpeedFactorsAndPerTaskCallback) {
    Life life;
    // The step is the group factor times the global factor, 0.5 x 4 = 2, so one update moves
    // phaseTime by 2.
    life.group.speedFactor = 0.5f;
    Kv::sEffect::Instance()->speedFactor = 4.0f;
    std::vector<Kv::tEftBase*> seen;
    // The context pointer is the vector, and the function appends each task it is called with.
    life.group.taskFrameCallback = {0, 1, &seen, [](void* c, Kv::tEftBase* t) {
                                        static_cast<std::vector<Kv::tEftBase*>*>(c)->push_back(t);
                                    }};
    life.task->flags = Kv::kEffectHide;
    life.Update();
    EXPECT_FLOAT_EQ(life.task->GetStep(), 2.0f);
    EXPECT_FLOAT_EQ(life.task->phaseTime, 2.0f);
    EXPECT_EQ(seen, std::vector<Kv::tEftBase*>{life.task.get()});
    EXPECT_EQ(life.task->flags, 0u);  // cleared before the callback (keep-flags 0)
    life.group.taskFrameCallback.keepFlags = 1;
    life.task->flags = Kv::kEffectHide;
    life.Update();
    EXPECT_EQ(life.task->flags, Kv::kEffectHide);
    EXPECT_FALSE(life.task->IsDrawable());
    // The global factor lives on the shared effect instance, so it is put back for later tests.
    Kv::sEffect::Instance()->speedFactor = 1.0f;
}

TEST_F(EffectTaskTest, FreezeAndFadeOutInTheDelay) {
    ScopedTestKinds kinds;
    // Frozen from its first update: never drawn. Frozen later: still drawn, life stands.
    const auto effect = MakeEffect([](qvtools::EffectFile& f) { f.Add("SHINE"); });
    cEftGroup* early = Kv::sEffect::Instance()->req(effect, {});
    early->frameCallback.keepFlags = 1;
    early->flags = Kv::kEffectFreeze;
    cEftGroup* late = Kv::sEffect::Instance()->req(effect, {});
    late->frameCallback.keepFlags = 1;
    // The late group runs three frames before it freezes, so its phaseTime stands at 3, while the
    // early group never gets an update.
    library_.Frames(3);
    late->flags = Kv::kEffectFreeze;
    library_.Frames(3);
    library_.Render();
    auto* e = static_cast<TestTask*>(early->tasks[0]);
    auto* l = static_cast<TestTask*>(late->tasks[0]);
    EXPECT_EQ(e->renders, 0);
    EXPECT_EQ(e->updateCount, 0u);
    EXPECT_EQ(l->renders, 1);
    EXPECT_FLOAT_EQ(l->phaseTime, 3.0f);
    EXPECT_TRUE(l->IsStopped());

    // Fade-out while the start delay runs: finished at once, never drawn.
    Life waiting(5);
    waiting.Update();
    waiting.task->FadeOut();
    EXPECT_EQ(waiting.task->fadeState, Kv::kFadeFinished);
    // The ending state comes with this update, not with the FadeOut call itself.
    waiting.Update();
    EXPECT_EQ(waiting.task->state, Kv::kTaskEnding);
    waiting.task->OnDraw();
    EXPECT_EQ(waiting.task->renders, 0);
}

TEST_F(EffectTaskTest, LayersWithoutAFileTextureStandStill) {
    // Ids below 3 keep the start U of 0.25 and no blend. Id 3 and above scroll by 0.125 per
    // update, giving 0.25 + 4 x 0.125 = 0.75 after four updates, and the blend rises above 0.
    for (int id : {0, 1, 2, 7}) {
        SCOPED_TRACE(id);
        Life life(0, 20, 20, 20, [id](EffectParams& r) {
            SetField(r, "layer2.texture", id);
            SetField(r, "layer2.startU", 0.25);
            SetField(r, "layer2.scrollU", 0.125);
            SetField(r, "layer2.blendStart", 0);
            SetField(r, "layer2.blendEnd", 127);
        });
        life.Updates(4);
        const Kv::cEftTexLayer& layer = life.task->layers[1];
        const bool moves = id >= 3;
        EXPECT_FLOAT_EQ(layer.u, moves ? 0.75f : 0.25f);
        EXPECT_EQ(layer.Blend() > 0.0f, moves);
    }
    // A start offset of magnitude 1 or more is drawn in [0, 1).
    Life random(0, 20, 20, 20, [](EffectParams& r) {
        SetField(r, "layer1.startU", 1.0);
        SetField(r, "layer1.startV", -3.0);
    });
    const Kv::cEftTexLayer& layer = random.task->layers[0];
    EXPECT_GE(layer.u, 0.0f);
    EXPECT_LT(layer.u, 1.0f);
    EXPECT_GE(layer.v, 0.0f);
    EXPECT_LT(layer.v, 1.0f);
    // The animation's base U is the wrapped value, not the record's 1.0.
    EXPECT_FLOAT_EQ(layer.anim.baseU, layer.u);
}

TEST_F(EffectTaskTest, CellAnimation) {
    struct Case {
        const char* name;
        int mode;
        float step;
        int updates;
        std::uint8_t cell;
    } cases[] = {
        {"once, before a step", 1, 1.0f, 0, 0}, {"once, first step", 1, 1.0f, 1, 1},
        {"once, 15 steps", 1, 1.0f, 15, 15},    {"once stays on the last", 1, 1.0f, 20, 15},
        {"loop wraps", 2, 1.0f, 16, 0},         {"loop, 17 steps", 2, 1.0f, 17, 1},
        {"negative step moves on", 1, -1.0f, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scale of 0.25 in U and V gives a 4 x 4 sheet of 16 cells at one update each. Once mode
        // stops on cell 15, while loop mode wraps to cell 0 at 16 updates and to cell 1 at 17.
        Life life(0, 20, -1, 20, [&c](EffectParams& r) {
            SetField(r, "layer1.texture", 9);
            SetField(r, "layer1.cellMode", c.mode);
            SetField(r, "layer1.scaleU", 0.25);
            SetField(r, "layer1.scaleV", 0.25);
            SetField(r, "layer1.framesPerCell", 1);
        });
        // The life starts with a step of 1; a negative step follows.
        for (int i = 0; i < c.updates; ++i) life.Update(i == 0 ? 1.0f : c.step);
        const Kv::cEftTexLayer& layer = life.task->layers[0];
        EXPECT_EQ(layer.anim.current, c.cell);
        if (c.updates > 0) {
            // Cells run along U first, so cell 15 sits at U 0.75, V 0.75, and cell 1 at U 0.25, V
            // 0.
            EXPECT_FLOAT_EQ(layer.u, 0.25f * (c.cell % 4));
            EXPECT_FLOAT_EQ(layer.v, 0.25f * (c.cell / 4));
        }
    }
    float u = 0, v = 0;
    Kv::cEftTexAnim anim;
    anim.Start(Kv::kCellOnce, 0.5f, 0.0f, 0.25f, 0.5f, 2, 2, 1);
    anim.GetCornerUV(3, 3, u, v);
    EXPECT_FLOAT_EQ(u, 0.5f + 0.25f + 0.25f);
    EXPECT_FLOAT_EQ(v, 0.5f + 0.5f);
    anim.GetCornerUV(1, 7, u, v);
    EXPECT_FLOAT_EQ(u + v, 0.0f);
}

// Compares only the first three columns of one row within 1e-4, and names the row on failure.
void ExpectRow(const ZQ4::MATRIX& m, int row, Kv::Vec3 want) {
    EXPECT_NEAR(m.m[row][0], want.x, 1e-4f) << "row " << row;
    EXPECT_NEAR(m.m[row][1], want.y, 1e-4f) << "row " << row;
    EXPECT_NEAR(m.m[row][2], want.z, 1e-4f) << "row " << row;
}

TEST_F(EffectTaskTest, WorldMatrixByRecordFlags) {
    // The record offset (1, 0, 0) scaled by the header's size scale 2, the record rotation 90
    // degrees about z. Alone, the attachment stands at (5, 0, 0) turned 90 degrees about y (x axis
    // to -z); followed, the followed matrix is that turn lifted to (0, 10, 0).
    const ZQ4::MATRIX yaw = Kv::MatrixRotationDegrees({0, 90, 0});
    const ZQ4::MATRIX roll = Kv::MatrixRotationDegrees({0, 0, 90});
    ZQ4::MATRIX turnedLift = yaw;
    turnedLift.m[3][1] = 10;
    auto rotatedBy = [](const ZQ4::MATRIX& first, const ZQ4::MATRIX& then) {
        return Kv::MatrixMultiply(first, then);
    };
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool followed;
        ZQ4::MATRIX rotation;  // rows X, Y, Z wanted
        Kv::Vec3 position;
    } cases[] = {
        {"alone", 0, false, rotatedBy(roll, yaw), {5 + 0, 0, -2}},
        {"alone, no attachment rotation", 4, false, roll, {7, 0, 0}},
        {"alone, no parent rotation (no effect alone)", 8, false, rotatedBy(roll, yaw), {5, 0, -2}},
        {"followed", 0, true, rotatedBy(roll, yaw), {0, 10, -2}},
        {"followed, no attachment rotation", 4, true, roll, {0, 10, -2}},
        {"followed, no parent rotation", 8, true, roll, {0, 10, -2}},
    };
    // The offset (1, 0, 0) times 2 is (2, 0, 0), and the y turn makes it (0, 0, -2). Plus the
    // attachment this gives (5, 0, -2); flag 4 skips the turn, giving 5 + 2 = 7 on x. Followed
    // cases add the lift: (0, 10, -2).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Life life(0, 20, 20, 20, [&c](EffectParams& r) {
            SetField(r, "flags", c.flags);
            r.SetF32(196, 1.0f);
            r.SetF32(216, 90.0f);
        });
        SetHeaderFloat(life.group, 16, 2.0f);
        Kv::cAttachmentRot at({5, 0, 0}, {0, 90, 0});
        if (c.followed) {
            // A zero attachment leaves the followed matrix as the only outside source. Flag 4 or
            // flag 8 drops the followed turn, leaving roll alone, yet the lift still applies.
            at = Kv::cAttachmentRot({}, {});
            at.followed = &turnedLift;
        }
        ZQ4::MATRIX m;
        life.task->CalcWorldMatrix(m, at, false);
        for (int row = 0; row < 3; ++row)
            ExpectRow(m, row, {c.rotation.m[row][0], c.rotation.m[row][1], c.rotation.m[row][2]});
        ExpectRow(m, 3, c.position);
        // The first CalcWorldMatrix call sets matrixMade; the gravity test relies on the matrix
        // being built once.
        EXPECT_EQ(life.task->matrixMade, 1);
    }
    {
        SCOPED_TRACE("random rotation");
        // Flag 2 picks a random rotation, so only the position and a unit-length X row can be
        // checked.
        Life life(0, 20, 20, 20, [](EffectParams& r) { SetField(r, "flags", 2); });
        ZQ4::MATRIX m;
        life.task->CalcWorldMatrix(m, Kv::cAttachmentRot({3, 4, 5}, {}), false);
        ExpectRow(m, 3, {3, 4, 5});
        const Kv::Vec3 x{m.m[0][0], m.m[0][1], m.m[0][2]};
        EXPECT_NEAR(Kv::Vec3Length(x), 1.0f, 1e-5f);
    }
}

TEST_F(EffectTaskTest, GravityAndTheMatrixMadeOnce) {
    Kv::sEffect::Instance()->gravity = {0, -1, 0};
    Life life(0, 20, 20, 20, [](EffectParams& r) { r.SetF32(172, 4.0f); });
    struct Row {
        float age, y;
    } rows[] = {{0, 0}, {10, -1}, {20, -4}, {40, -4}};
    // With gravity (0, -1, 0) and the record value set above, the drop is 1 at age 10 and 4 at age
    // 20, four times as much for twice the age. It stays at 4 at age 40.
    for (const Row& r : rows) EXPECT_FLOAT_EQ(life.task->CalcGravity(r.age).y, r.y) << r.age;
    // Built once; later calls only add the displacement of the task's age.
    ZQ4::MATRIX m;
    Kv::cAttachmentRot at({0, 100, 0}, {});
    // The first call builds at offset 100. At age 10, with the offset changed to 500, the next
    // call keeps the built matrix and adds only the drop, 100 - 1 = 99. Passing true rebuilds it,
    // giving 500 - 1 = 499.
    life.task->CalcWorldMatrix(m, at, false);
    EXPECT_FLOAT_EQ(m.m[3][1], 100.0f);
    life.task->age = 10;
    at.offset = {0, 500, 0};
    life.task->CalcWorldMatrix(m, at, false);
    EXPECT_FLOAT_EQ(m.m[3][1], 99.0f);
    life.task->CalcWorldMatrix(m, at, true);
    EXPECT_FLOAT_EQ(m.m[3][1], 499.0f);
    // Gravity is global, so it is cleared for other tests.
    Kv::sEffect::Instance()->gravity = {};
}

// --- drawing ----------------------------------------------------------------------------------

class EffectTaskDrawTest : public EffectLibraryFixture {
protected:
    void SetUp() override {
        EffectLibraryFixture::SetUp();
        for (int i = 0; i < 4; ++i) textures_[i] = NewFileTexture();
        // The hook captures nothing, so it reaches this fixture's textures through the static
        // pointer; numbers 1 to 4 map to textures_[0] to [3], and any other number gives null.
        g_textures = &textures_;
        Kv::sEffect::Instance()->textureHook = [](std::uint32_t id) -> const Bramix::CFileTexture* {
            return id >= 1 && id <= 4 ? (*g_textures)[id - 1].get() : nullptr;
        };
    }
    void TearDown() override {
        // Cleared before the base teardown so the hook never reaches a fixture that is gone.
        g_textures = nullptr;
        EffectLibraryFixture::TearDown();
    }
    // Device id of textures_[i], zero-based, for comparing with a bound stage; texture number n is
    // textures_[n - 1].
    std::uint64_t Id(int i) const { return textures_[static_cast<std::size_t>(i)]->texture->GetTexture()->Id(); }

    static inline std::array<std::shared_ptr<Bramix::CFileTexture>, 4>* g_textures = nullptr;
    std::array<std::shared_ptr<Bramix::CFileTexture>, 4> textures_;
};

TEST_F(EffectTaskDrawTest, DrawHandsTheHookItsCall) {
    Life life(0, 20, 20, 20, [](EffectParams& r) { SetField(r, "drawLayer", 300); });
    life.task->Draw();
    ASSERT_EQ(RecordedDraws().size(), 1u);
    const RecordedDraw d = RecordedDraws()[0];
    EXPECT_EQ(d.layer, 300);
    // The record's draw layer 300 comes back as the draw's layer, and the task is the object
    // handed back to the function.
    EXPECT_EQ(d.cameraMask, 1u);  // the current camera, number 0
    EXPECT_EQ(d.object, life.task.get());
    // Nothing happens before the first update; after it, cull none and Render.
    recorder_->Clear();
    d.function(d.object);
    EXPECT_EQ(life.task->renders, 0);
    life.Update();
    ZQ4::g_DeviceContext->ResetStateCache();
    d.function(d.object);
    EXPECT_EQ(life.task->renders, 1);
    std::uint32_t cull = 0;
    device_->GetRenderState(gfx::D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, static_cast<std::uint32_t>(gfx::D3DCULL_NONE));
    // No layer texture is set in this record, so every resolved slot stays null.
    for (const auto* t : life.task->textures) EXPECT_EQ(t, nullptr);

    // The group's mask, or the current camera's bit with the override; hidden or switched off:
    // no call.
    RecordedDraws().clear();
    SetHeaderMask(life.group, 0x30);
    life.task->Draw();
    Kv::sEffect::Instance()->cameraOverride = 1;
    life.task->Draw();
    Kv::sEffect::Instance()->cameraOverride = 0;
    Kv::sEffect::Instance()->drawSwitch2 = 0;
    life.task->Draw();
    Kv::sEffect::Instance()->drawSwitch2 = 1;
    // Three Draw calls give two records, because drawSwitch2 at 0 records nothing; both globals
    // were put back in between.
    ASSERT_EQ(RecordedDraws().size(), 2u);
    EXPECT_EQ(RecordedDraws()[0].cameraMask, 0x30u);
    EXPECT_EQ(RecordedDraws()[1].cameraMask, 1u);
}

TEST_F(EffectTaskDrawTest, ResolveTexturesAndMaterial) {
    const auto* graphics = Kv::sGraphics::Instance();
    struct Case {
        const char* name;
        std::uint32_t ids[3];
        int program;
        std::uint32_t fourth;  // texture number (1-4) or 0
        int firstLayerProgram;  // of a kind that draws the first layer only
    } cases[] = {
        {"untextured", {0, 0, 0}, 0, 0, 0},
        {"one texture", {3, 0, 0}, 1, 0, 1},
        {"screen texture FB", {2, 0, 0}, 1, 2, 1},
        {"layered", {3, 4, 0}, 9, 0, 1},
        {"layered by the third", {0, 0, 4}, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Life life(0, 20, 20, 20, [&c](EffectParams& r) {
            for (int i = 0; i < 3; ++i) SetField(r, ("layer" + std::to_string(i + 1) + ".texture").c_str(), c.ids[i]);
        });
        // Program 0 is used with no texture, program 1 when only the first layer is textured, and
        // program 9 when a second or third layer is. The fourth slot is filled only in the case
        // whose first-layer id is 2, with texture 2.
        life.task->ResolveTextures();
        EXPECT_EQ(life.task->textures[3], c.fourth ? textures_[c.fourth - 1].get() : nullptr);
        recorder_->Clear();
        life.task->SetupMaterial(0);
        const auto* program = graphics->Program(c.program);
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(BoundVertexShader(), DeviceId(program->vertex.data->shader));
        if (c.program == 9 && c.ids[0] != 0) {
            // The layered program with a textured first layer binds texture number 3 at stage 3.
            EXPECT_EQ(BoundTexture(3), Id(2));
        }
        if (c.program == 1) {
            // The single-texture program binds the first layer's texture at stage 1.
            EXPECT_EQ(BoundTexture(1), Id(static_cast<int>(c.ids[0]) - 1));
        }
        // Untextured forces the single-texture path without a texture.
        life.task->SetupMaterial(1);
        EXPECT_EQ(BoundVertexShader(), DeviceId(graphics->Program(0)->vertex.data->shader));
        // The first-layer material picks program 1 when the first layer has a texture and 0
        // otherwise, whatever the other layers hold.
        life.task->SetupFirstLayerMaterial();
        EXPECT_EQ(BoundVertexShader(), DeviceId(graphics->Program(c.firstLayerProgram)->vertex.data->shader));
    }
}

TEST_F(EffectTaskDrawTest, ScreenConstants) {
    Life life(0, 20, 20, 20, [](EffectParams& r) {
        SetField(r, "layer1.texture", 3);
        SetField(r, "blendMode", 2);
    });
    Kv::tCamera* camera = library_.Camera();
    camera->eye = {0, 0, -10};
    camera->target = {0, 0, 10};
    camera->UpdateMatrices();
    life.task->ResolveTextures();
    // Slot 3 is filled by hand; the set-up binds it at stage 2 and the first layer's texture
    // number 3 at stage 1.
    life.task->textures[3] = textures_[1].get();
    recorder_->Clear();
    life.task->SetupScreenConstants(90.0f, 0.25f, 0.5f);
    const auto* program = Kv::sEffect::Instance()->Program(Kv::kEffectProgramScreenCopy);
    EXPECT_EQ(BoundVertexShader(), DeviceId(program->vertex.data->shader));
    EXPECT_EQ(BoundTexture(2), Id(1));
    EXPECT_EQ(BoundTexture(1), Id(2));
    const ZQ4::MATRIX& vp = camera->ViewProjection();
    // Both banks get the same floats from register 0: sixteen of the view-projection matrix, then
    // 90 degrees in radians at 16, 0 at 17, 1 at 19, and the other two arguments at 20 and 21.
    for (bool vertex : {true, false}) {
        const auto r = Bank(!vertex, 0, 6);
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(r[static_cast<std::size_t>(i)], (&vp.m[0][0])[i]) << i;
        EXPECT_NEAR(r[16], 1.5707964f, 1e-6f);
        EXPECT_FLOAT_EQ(r[17], 0.0f);
        EXPECT_FLOAT_EQ(r[19], 1.0f);
        EXPECT_FLOAT_EQ(r[20], 0.25f);
        EXPECT_FLOAT_EQ(r[21], 0.5f);
    }
    // Without a current camera: the identity and straight up.
    Kv::sCamera::Instance()->SetCurrent(nullptr);
    life.task->SetupScreenConstants(0.0f, 0.0f, 0.0f);
    // Only five registers are read here, enough for the matrix and float 18.
    const auto r = Bank(false, 0, 5);
    EXPECT_FLOAT_EQ(r[0] + r[5] + r[10] + r[15], 4.0f);
    EXPECT_FLOAT_EQ(r[18], 1.0f);
    Kv::sCamera::Instance()->SetCurrent(camera);
}

}  // namespace
}  // namespace qvtest
