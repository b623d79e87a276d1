// Effect tasks on eight job processors: many groups of light tasks and emitters whose update jobs
// call the per-task callback and draw random numbers, and whose primitives run as jobs, with
// groups killed and destroyed between frames. Run under TSan (label tsan).
#include <gtest/gtest.h>

#include <atomic>

#include "effects/core/random.h"
#include "effects/tests/effect_harness.h"

namespace qvtest {
namespace {

class EffectTasksThreadsTest : public EffectLibraryFixture {
protected:
    int Processors() const override { return 8; }
};

std::atomic<int> g_callbacks{0};

void CountAndDraw(void*, Kv::tEftBase* task) {
    g_callbacks.fetch_add(1, std::memory_order_relaxed);
    // A random value per update, as the kinds draw them in their jobs.
    task->layers[0].u += Kv::RandomFloat(0.0f, 1.0f) * 0.0f;
    (void)Kv::RandomInt(0, 9);
}

TEST_F(EffectTasksThreadsTest, GroupsKilledBetweenFramesWhileJobsRun) {
    ScopedTestKinds kinds;
    const auto effect = MakeEffect([](qvtools::EffectFile& f) {
        for (int i = 0; i < 4; ++i) {
            auto* shine = f.Add("SHINE");
            SetField(shine->record, "layer1.startU", 1.0);  // drawn at random
            SetField(shine->record, "hold", -1);
        }
        for (int i = 0; i < 2; ++i) {
            auto* emitter = f.Add("PARTICLE");
            SetField(emitter->record, "poolSize", 32);
            SetField(emitter->record, "perEmission", 4);
            SetField(emitter->record, "intervalMin", 0);
            SetField(emitter->record, "intervalMax", 2);
            SetField(emitter->record, "fadeIn", 3);
            SetField(emitter->record, "hold", 3);
            SetField(emitter->record, "fadeOut", 3);
            SetField(emitter->record, "layer1.startV", 2.0);  // each launch draws
            SetField(emitter->record, "sharedEmitter", i);
        }
    });
    g_callbacks = 0;
    // The oldest groups are killed; the manager deletes them a few frames later.
    ChurnGroups(effect, {.frames = 60, .perFrame = 3, .kept = 12}, [](Kv::cEftGroup& g) {
        g.taskFrameCallback.context = &g_callbacks;
        g.taskFrameCallback.function = &CountAndDraw;
    });
    EXPECT_GT(g_callbacks.load(), 60 * 3 * 4);
}

}  // namespace
}  // namespace qvtest
