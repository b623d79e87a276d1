// The effect manager and its groups with the library started as at start-up on the recording
// device: requests, shared emitters, the frame sweep, Kill, callbacks, programs and constants,
// and a resource dropped while its effect runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/core/effect_manager.h"
#include "effects/tests/effect_harness.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "effects/values/collision.h"

namespace qvtest {
namespace {

using Kv::cAttachmentRot;
using Kv::cEftGroup;
using Kv::sEffect;

class EffectManagerTest : public EffectLibraryFixture {
protected:
    static sEffect& Manager() { return *sEffect::Instance(); }
    ScopedTestKinds kinds_;
};

// A SHINE entry and a shared PARTICLE emitter entry.
std::shared_ptr<const Kv::cEftResChain> SharedEmitterEffect() {
    return MakeEffect([](qvtools::EffectFile& f) {
        f.Add("SHINE");
        auto* emitter = f.Add("PARTICLE");
        SetField(emitter->record, "sharedEmitter", 1);
        SetField(emitter->record, "poolSize", 4);
    });
}

TEST_F(EffectManagerTest, RequestMakesOneTaskPerEnabledEntry) {
    const auto disabled = MakeEffect([](qvtools::EffectFile& f) {
        SetField(f.Add("SHINE")->record, "flags", 1);
        SetField(f.Add("RING")->record, "flags", 1);
    });
    EXPECT_EQ(Manager().req(disabled, {}), nullptr);
    EXPECT_TRUE(Manager().Groups().empty());

    // An entry whose kind makes no task (BLUR made none here) is skipped, the others start.
    const Kv::EffectTaskFactory blur =
        Kv::SetEffectTaskFactory(8, [](const Kv::EffectParams*, cEftGroup*) -> Kv::tEftBase* { return nullptr; });
    const auto mixed = MakeEffect([](qvtools::EffectFile& f) {
        f.Add("SHINE");
        f.Add("BLUR");
        SetField(f.Add("SHINE")->record, "flags", 1);
        f.Add("SHINE");
        f.SetCameraMask(5);
    });
    cAttachmentRot at({1, 2, 3}, {0, 90, 0});
    cEftGroup* g = Manager().req(mixed, at);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->tasks.size(), 2u);
    EXPECT_EQ(g->tasks[0]->GetParams(), &mixed->Params()[0]);
    EXPECT_EQ(g->tasks[1]->GetParams(), &mixed->Params()[3]);
    EXPECT_EQ(g->id, 2u);  // the discarded group took id 1
    EXPECT_EQ(g->CameraMask(), 5u);
    EXPECT_FLOAT_EQ(g->attachment.offset.y, 2.0f);
    EXPECT_FLOAT_EQ(g->attachment.rotation.y, 90.0f);
    EXPECT_EQ(g->attachment.offsetFlag, 1);
    EXPECT_EQ(Manager().Groups().size(), 1u);
    // Tasks wait in the task manager's pending list with the new-task priority.
    EXPECT_EQ(g->tasks[0]->priority, 0);
    EXPECT_EQ(Manager().req(mixed, {})->id, 3u);
    Kv::SetEffectTaskFactory(8, blur);
}

TEST_F(EffectManagerTest, SharedEmitterServesLaterRequests) {
    const auto effect = SharedEmitterEffect();
    cEftGroup* first = Manager().req(effect, {});
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->tasks.size(), 2u);
    auto* emitter = static_cast<TestEmitter*>(first->tasks[1]);
    library_.Frame();
    cEftGroup* second = Manager().req(effect, cAttachmentRot({10, 0, 0}, {}));
    ASSERT_NE(second, nullptr);
    // Its own SHINE task, and the first group's emitter, which serves it with a second instance.
    ASSERT_EQ(second->tasks.size(), 2u);
    EXPECT_NE(second->tasks[0], first->tasks[0]);
    EXPECT_EQ(second->tasks[1], emitter);
    EXPECT_EQ(second->parent, first);
    EXPECT_EQ(first->sharingGroups, std::vector<cEftGroup*>{second});
    ASSERT_EQ(emitter->instances.size(), 2u);
    EXPECT_EQ(emitter->instances[1]->group, second);
    EXPECT_EQ(first->SweepCount(), 4u);

    // A sharing group is not searched for shared tasks: a third request joins the first group too.
    cEftGroup* third = Manager().req(effect, {});
    EXPECT_EQ(third->parent, first);
    EXPECT_EQ(first->sharingGroups.size(), 2u);

    // An emitter that finished its pool is not shared: the next request gets its own.
    emitter->fadeState = Kv::kFadeFinished;
    cEftGroup* fourth = Manager().req(effect, {});
    ASSERT_EQ(fourth->tasks.size(), 2u);
    EXPECT_NE(fourth->tasks[1], emitter);
    EXPECT_EQ(fourth->parent, nullptr);
}

TEST_F(EffectManagerTest, KillEndsTheGroupTwoOrThreeUpdatesLater) {
    const auto effect = MakeEffect([](qvtools::EffectFile& f) {
        SetField(f.Add("SHINE")->record, "hold", -1);
        f.Add("SHINE");
    });
    int ended = 0;
    cEftGroup* g = Manager().req(effect, {});
    g->endCallback.context = &ended;
    g->endCallback.function = [](void* context, cEftGroup*) { ++*static_cast<int*>(context); };
    g->collisionShapes.push_back(std::make_unique<Kv::cCollisionSphere>(1.0f, Kv::cAttachment()));
    library_.Frames(3);
    g->Kill();
    EXPECT_TRUE(g->collisionShapes.empty());
    for (Kv::tEftBase* t : g->tasks) EXPECT_EQ(t->state, Kv::kTaskEnding);
    library_.Frame();  // ending -> dead
    EXPECT_EQ(Manager().Groups().size(), 1u);
    library_.Frame();  // dead tasks deleted by the sweep
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Manager().Groups().size(), 1u);
    library_.Frame();  // the group's sweep finds no task
    EXPECT_TRUE(Manager().Groups().empty());
    EXPECT_EQ(ended, 1);
}

TEST_F(EffectManagerTest, ParentStaysWhileASharingGroupHoldsATask) {
    // The parent's only task is a shared emitter with a short life; the sharing group also has an
    // endless SHINE task.
    const auto shared = MakeEffect([](qvtools::EffectFile& f) {
        auto* e = f.Add("PARTICLE");
        SetField(e->record, "sharedEmitter", 1);
        SetField(e->record, "poolSize", 0);
    });
    const auto second = MakeEffect([](qvtools::EffectFile& f) { SetField(f.Add("SHINE")->record, "hold", -1); });
    cEftGroup* parent = Manager().req(shared, {});
    library_.Frame();
    // A group sharing the parent's emitter, with a task of its own: copy the shared record's
    // request through the manager's rule.
    auto* child = Manager().req(second, {});
    ASSERT_TRUE(Manager().FindSharedTask(&shared->Params()[0], child));
    std::vector<std::uint32_t> order;
    auto note = [](void* context, cEftGroup* group) { static_cast<std::vector<std::uint32_t>*>(context)->push_back(group->id); };
    parent->frameCallback = {1, 1, &order, note};
    child->frameCallback = {1, 1, &order, note};

    // The emitter ends (its instance passes the lifetime limit, the pool is empty).
    static_cast<TestEmitter*>(parent->tasks[0])->lifetimeLimit = 0;
    library_.Frames(8);
    EXPECT_TRUE(parent->tasks.empty());
    ASSERT_EQ(Manager().Groups().size(), 2u);
    EXPECT_EQ(Manager().Groups()[0], parent);
    // Frame callbacks ran every frame, in list order.
    order.clear();
    library_.Frame();
    EXPECT_EQ(order, (std::vector<std::uint32_t>{parent->id, child->id}));

    // The child's own task ends: both groups go in the same sweep, callbacks after the deletions.
    child->flags = Kv::kEffectEndNow;
    library_.Frames(3);
    order.clear();
    library_.Frame();
    EXPECT_TRUE(Manager().Groups().empty());
    EXPECT_TRUE(order.empty());
}

TEST_F(EffectManagerTest, CallbackRules) {
    struct Target {
        std::uint32_t calls = 0;
        void Member(cEftGroup*) { ++calls; }
    } target;
    struct Case {
        std::uint8_t keep, callType;
        bool context, function;
        std::uint32_t flagsAfter;
        std::uint32_t calls;
    } cases[] = {
        {0, 1, true, true, 0, 1},   // flags cleared, plain call
        {1, 1, true, true, 6, 1},   // flags kept
        {0, 0, true, true, 0, 1},   // member call
        {0, 2, true, true, 0, 0},   // no call, flags still cleared
        {0, 1, false, true, 0, 0},  // no context
        {1, 1, true, false, 6, 0},  // no function
    };
    cEftGroup group(1, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.keep) << "/" << int(c.callType) << c.context << c.function);
        target.calls = 0;
        group.flags = 6;
        Kv::cEftCallback<cEftGroup> callback{c.keep, c.callType, c.context ? &target : nullptr, nullptr};
        if (c.function) {
            callback.function = c.callType == 0 ? &Kv::MemberCallback<&Target::Member>::Call
                                                : [](void* t, cEftGroup*) { ++static_cast<Target*>(t)->calls; };
        }
        callback.Call(&group, group.flags);
        EXPECT_EQ(group.flags, c.flagsAfter);
        EXPECT_EQ(target.calls, c.calls);
    }
    // The default header and callbacks of a new group.
    EXPECT_FLOAT_EQ(group.SizeScale(), 1.0f);
    EXPECT_FLOAT_EQ(group.ColourMultiplier(2), 1.0f);
    EXPECT_EQ(group.CameraMask(), 0u);
    EXPECT_EQ(group.frameCallback.keepFlags, 0);
    EXPECT_EQ(group.endCallback.keepFlags, 1);
    EXPECT_EQ(group.taskFrameCallback.keepFlags, 0);
    EXPECT_EQ(group.taskEndCallback.keepFlags, 1);
}

TEST_F(EffectManagerTest, DestroyingTheManagerEndsGroupsAndDetachesTasks) {
    const auto effect = MakeEffect([](qvtools::EffectFile& f) { SetField(f.Add("SHINE")->record, "hold", -1); });
    cEftGroup* g = Manager().req(effect, {});
    std::vector<Kv::tEftBase*> ended;
    g->taskEndCallback = {0, 1, &ended, [](void* c, Kv::tEftBase* t) {
                              static_cast<std::vector<Kv::tEftBase*>*>(c)->push_back(t);
                          }};
    library_.Frames(2);
    Kv::tEftBase* task = g->tasks[0];
    task->flags = 2;
    Kv::DestroyEffectManager();
    EXPECT_EQ(ended, std::vector<Kv::tEftBase*>{task});
    EXPECT_EQ(task->flags, 0u);  // keep-flags 0
    EXPECT_EQ(task->Group(), nullptr);
    // The task manager still holds the task; deleting it reads neither group nor record.
    Kv::CreateEffectManager();
    library_.Frames(3);
}

TEST_F(EffectManagerTest, ProgramsBlocksAndLayouts) {
    const sEffect& m = Manager();
    EXPECT_NE(m.Program(Kv::kEffectProgramScreenCopy), nullptr);
    for (int p : {11, 12}) EXPECT_EQ(m.Program(p), nullptr) << p;
    const std::uint32_t sizes[] = {240, 240, 96, 96, 0, 80};
    const int programs[] = {0, 9, 10, 11, 12, 13};
    for (int i = 0; i < 6; ++i) {
        const Bramix::CConstantBuffer* block = m.ConstantBlock(programs[i]);
        EXPECT_EQ(block ? block->Size() : 0u, sizes[i]) << programs[i];
    }
    EXPECT_EQ(m.ConstantBlock(14), nullptr);
    EXPECT_EQ(m.ScreenCopyLayout()->Stride(0), 48u);
    EXPECT_EQ(m.CellLayout()->Stride(0), 44u);
    for (int i = 0; i < 10; ++i) {
        const auto layout = m.GetInputLayout(i);
        if (i == 0 || i == 1) {
            EXPECT_EQ(layout, Kv::sGraphics::Instance()->FormatSet(4));
        } else if (i == 6) {
            EXPECT_EQ(layout, m.ScreenCopyLayout());
        } else if (i == 9) {
            EXPECT_EQ(layout, m.CellLayout());
        } else {
            EXPECT_EQ(layout, nullptr) << i;
        }
    }
    // The screen-copy layout's second position is POSITION1 after 28 bytes.
    const auto& decl = m.ScreenCopyLayout()->declarations[0];
    ASSERT_EQ(decl.count, 5u);
    EXPECT_EQ(decl.elements[4].Offset, 32u);
    EXPECT_EQ(decl.elements[4].UsageIndex, 1u);

    recorder_->Clear();
    Manager().UploadConstants(10);
    Manager().UploadConstants(12);  // no block: nothing
    EXPECT_EQ(recorder_->CallStrings(),
              (std::vector<std::string>{"SetVertexShaderConstantF(0, 6)", "SetPixelShaderConstantF(0, 6)"}));
}

TEST_F(EffectManagerTest, ResourceDroppedUnderARunningEffect) {
    // The table drops the resource (a reload under the same id) while its effect runs: the group
    // keeps the records alive until it ends. ASan reports any read of a freed record.
    auto effect = SharedEmitterEffect();
    const std::weak_ptr<const Kv::cEftResChain> watch = effect;
    cEftGroup* g = Manager().req(effect, {});
    Manager().req(effect, {});
    effect.reset();
    library_.Frames(5);
    library_.Render();
    EXPECT_FALSE(watch.expired());
    g->Kill();
    for (cEftGroup* other : Manager().Groups()) other->Kill();
    library_.Frames(4);
    EXPECT_TRUE(Manager().Groups().empty());
    EXPECT_TRUE(watch.expired());
}

TEST_F(EffectManagerTest, StartUpAndShutdownCreateAndDeleteEveryManager) {
    auto running = [] {
        return std::vector<bool>{Kv::sGraphics::Instance() != nullptr, Kv::sPrint::Instance() != nullptr,
                                 Kv::sPrim::Instance() != nullptr,     Kv::sCamera::Instance() != nullptr,
                                 Kv::sCollision::Instance() != nullptr, sEffect::Instance() != nullptr,
                                 Kv::sTask::Instance() != nullptr};
    };
    EXPECT_EQ(running(), std::vector<bool>(7, true));
    library_.Stop();
    EXPECT_EQ(running(), std::vector<bool>(7, false));
    library_.Start(1, false);
}

TEST_F(EffectManagerTest, ShutdownWhileEffectsRun) {
    // Shutdown order with running groups whose resource the table has already released: the
    // groups go with the manager (taking the records with them), the tasks later with the task
    // manager, and nothing reads a freed record on the way (ASan).
    auto effect = SharedEmitterEffect();
    int ended = 0;
    for (int i = 0; i < 3; ++i) {
        cEftGroup* g = Manager().req(effect, {});
        g->endCallback = {1, 1, &ended, [](void* c, cEftGroup*) { ++*static_cast<int*>(c); }};
    }
    library_.Frames(3);
    Manager().req(effect, {});  // still pending at shutdown
    effect.reset();
    library_.Stop();
    EXPECT_EQ(ended, 3);
    library_.Start(1, false);  // for the fixture's own shutdown
}

}  // namespace
}  // namespace qvtest
