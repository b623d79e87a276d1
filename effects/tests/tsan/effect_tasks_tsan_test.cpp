// Effect tasks on eight job processors: many groups of light tasks and emitters whose update jobs
// call the per-task callback and draw random numbers, and whose primitives run as jobs, with
// groups killed and destroyed between frames. Run under TSan (label tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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
    std::vector<Kv::cEftGroup*> running;
    for (int frame = 0; frame < 60; ++frame) {
        for (int i = 0; i < 3; ++i) {
            Kv::cEftGroup* g = Kv::sEffect::Instance()->req(effect, Kv::cAttachmentRot({float(i), 0, 0}, {}));
            ASSERT_NE(g, nullptr);
            g->taskFrameCallback.context = &g_callbacks;
            g->taskFrameCallback.function = &CountAndDraw;
            running.push_back(g);
        }
        // The oldest groups are killed; the manager deletes them a few frames later.
        while (running.size() > 12) {
            running.front()->Kill();
            running.erase(running.begin());
        }
        library_.Frame();
        library_.Render();
    }
    for (Kv::cEftGroup* g : running) g->Kill();
    library_.Frames(4);
    EXPECT_TRUE(Kv::sEffect::Instance()->Groups().empty());
    EXPECT_GT(g_callbacks.load(), 60 * 3 * 4);
}

}  // namespace
}  // namespace qvtest
