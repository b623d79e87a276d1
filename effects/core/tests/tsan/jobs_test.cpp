// Job threads under load: every job runs exactly once, random draws from every worker are safe,
// and the tasks' own state is visible to the game thread after each pass.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "effects/core/effect_core.h"
#include "effects/core/random.h"
#include "effects/core/task.h"

namespace {

std::atomic<long> g_jobs{0};

class RandomTask : public Kv::Task {
public:
    void Update() override {
        ++updates;
        sum += Kv::RandomInt(0, 9);
        position += Kv::RandomFloat(-1, 1) * GetStep();
        ++g_jobs;
    }
    void UpdateSerial() override { ++serials; }
    void UpdateLate() override {
        ++lates;
        ++g_jobs;
    }

    int updates = 0, serials = 0, lates = 0;
    long sum = 0;
    float position = 0;
};

// One job of a fan-out: touches only itself.
struct Tick {
    int runs = 0;
    float value = 0;
    void Run() {
        ++runs;
        value = Kv::RandomFloat(0, 1);
        ++g_jobs;
    }
};

TEST(EffectJobs, ManyFramesOnEightProcessors) {
    Kv::CreateEffectCore({"", 0, 8});
    Kv::sTask& tasks = *Kv::sTask::Instance();
    EXPECT_EQ(tasks.WorkerCount(), 7);
    std::vector<RandomTask*> list;
    for (int i = 0; i < 64; ++i) {
        list.push_back(new RandomTask);
        tasks.Add(list.back(), static_cast<std::uint8_t>(i % 4));
    }
    constexpr int kFrames = 200;
    std::vector<Tick> burst(5000);
    for (int frame = 0; frame < kFrames; ++frame) {
        tasks.SweepPass();
        tasks.SerialPass();
        tasks.LatePass();
        tasks.DrawPass();
        if (frame == kFrames / 2) {
            // A fan-out beyond the queue from the game thread, as a particle writer would queue.
            for (Tick& tick : burst) tasks.PushJob<&Tick::Run>(&tick);
            tasks.RunJobs(false);
        }
    }
    long lates = 0;
    for (const RandomTask* t : list) {
        EXPECT_EQ(t->updates, kFrames);
        EXPECT_EQ(t->serials, kFrames);
        EXPECT_LE(t->sum, 9L * kFrames);
        lates += t->lates;
    }
    EXPECT_EQ(lates, 64L * kFrames);
    for (const Tick& tick : burst) ASSERT_EQ(tick.runs, 1);
    EXPECT_EQ(g_jobs.load(), 2L * 64 * kFrames + 5000);
    EXPECT_GT(tasks.ParallelRuns(), 0u);
    Kv::DestroyEffectCore();
}

// Runs that follow each other at once: workers still spinning from one run, or waking late into
// the next, run each job once, and a run's results are visible to the caller when it returns.
struct Counter {
    int runs = 0;
    void Run() { ++runs; }
};

TEST(EffectJobs, BackToBackSmallRuns) {
    Kv::sTask tasks(8);
    std::vector<Counter> counters(21);
    for (int run = 0; run < 3000; ++run) {
        const std::size_t count = 2 + static_cast<std::size_t>(run % 20);
        for (std::size_t i = 0; i < count; ++i) tasks.PushJob<&Counter::Run>(&counters[i]);
        tasks.RunJobs(false);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(counters[i].runs, 1) << "run " << run << " job " << i;
        for (Counter& c : counters) c.runs = 0;
    }
    EXPECT_EQ(tasks.ParallelRuns(), 3000u);
}

// Draws straight from threads of their own, as jobs of different runs would.
TEST(EffectJobs, RandomPoolFromManyThreads) {
    Kv::cRandomPool pool(4);
    Kv::SetRandomPool(&pool);
    std::vector<std::thread> threads;
    std::atomic<int> outside{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&outside] {
            for (int i = 0; i < 2000; ++i) {
                const int v = Kv::RandomInt(-3, 3);
                if (v < -3 || v > 3) ++outside;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    Kv::SetRandomPool(nullptr);
    EXPECT_EQ(outside.load(), 0);
}

// Jobs draw from the generator of the thread running them (the caller's slot 0, worker k's slot k)
// while a thread of its own draws by rotation: every generator is still used under its mutex.
TEST(EffectJobs, JobThreadsDrawFromTheirOwnGenerators) {
    Kv::sTask tasks(4);
    Kv::cRandomPool pool(tasks.ProcessorCount());
    Kv::SetRandomPool(&pool);
    struct Draw {
        std::atomic<int> slot{-2};
        int value = 0;
        static void Run(void* object, std::uint32_t, std::uint32_t) {
            auto* draw = static_cast<Draw*>(object);
            draw->slot.store(Kv::ThreadRandomSlot());
            draw->value = Kv::RandomInt(0, 9);
        }
    };
    std::atomic<bool> stop{false};
    std::thread outsider([&stop] {
        while (!stop.load()) (void)Kv::RandomInt(0, 9);
    });
    std::vector<Draw> draws(2000);
    std::set<int> slots;
    for (int run = 0; run < 50; ++run) {
        for (Draw& d : draws) tasks.PushJob(&d, &Draw::Run, 0, 0, 0);
        tasks.RunJobs(false);
        for (Draw& d : draws) {
            ASSERT_GE(d.slot.load(), 0);
            ASSERT_LT(d.slot.load(), 4);
            ASSERT_TRUE(d.value >= 0 && d.value <= 9);
            slots.insert(d.slot.load());
        }
    }
    stop.store(true);
    outsider.join();
    Kv::SetRandomPool(nullptr);
    EXPECT_TRUE(slots.count(0) == 1) << "the calling thread takes part with slot 0";
}

}  // namespace
