// The effects job threads: 4096 particle-like jobs per run, with 1 to all the process's
// processors. Two processors stay serial (the one worker is never woken), so n = 2 matches n = 1.
// At exit a table gives the median time per run, the speed-up and speed-up / n for each n, for the
// jobs and for plain threads sharing out the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/speedup_table.h"
#include "effects/core/task.h"
#include "effects/values/easing.h"
#include "effects/values/matrix.h"
#include "platform/cpu/cpu.h"

namespace {

// Jobs the calling thread ran itself: the share it took shows whether the workers were there.
thread_local bool t_callingThread = false;
long g_callerJobs = 0;

// One job: 16 particles of an emitter integrated, eased and transformed, as a particle update does.
struct ParticleBlock {
    static constexpr int kParticles = 16;
    Kv::Vec3 position[kParticles];
    Kv::Vec3 velocity[kParticles];
    Kv::cEasing<float> size[kParticles];
    Kv::cEasing<Kv::Color> colour[kParticles];
    ZQ4::MATRIX world = ZQ4::MATRIX::Identity();
    Kv::Vec3 out[kParticles];

    explicit ParticleBlock(int seed) {
        for (int i = 0; i < kParticles; ++i) {
            position[i] = {static_cast<float>(seed % 17), static_cast<float>(i), 0};
            velocity[i] = {0.5f, 1.0f + static_cast<float>(i) * 0.01f, -0.25f};
            size[i].set(60, Kv::kCurveAccelerate, -1, 1, 20);
            size[i].mode = Kv::kEasingRepeat;
            colour[i].set(45, Kv::kCurveEaseOut, 2, Kv::Color(0xFFFF8040), Kv::Color(0x0040FFFF));
            colour[i].mode = Kv::kEasingBackAndForth;
        }
        Kv::MatrixRotateLocalDegrees(world, {10, static_cast<float>(seed), 30});
    }

    void Update() {
        if (t_callingThread) ++g_callerJobs;
        for (int i = 0; i < kParticles; ++i) {
            Kv::Vec3AddAssign(position[i], velocity[i]);
            velocity[i] = Kv::Vec3Normalize(velocity[i] + Kv::Vec3Cross(velocity[i], {0, 0.01f, 0})) * 1.01f;
            size[i].update(1.0f);
            colour[i].update(1.0f);
            out[i] = Kv::Vec3TransformCoord(position[i] * size[i].current, world);
        }
        Kv::MatrixRotateAxisKeepPosition(world, {0, 1, 0}, 1.5f);
    }
};

void BM_EffectJobs4096(benchmark::State& state) {
    const int processors = static_cast<int>(state.range(0));
    Kv::sTask tasks(processors);
    std::vector<ParticleBlock> blocks;
    blocks.reserve(Kv::sTask::kJobCapacity);
    for (int i = 0; i < static_cast<int>(Kv::sTask::kJobCapacity); ++i) blocks.emplace_back(i);
    t_callingThread = true;
    g_callerJobs = 0;
    {
        const qvbench::SpeedupTimer timer(state, "BM_EffectJobs4096", processors);
        for (auto _ : state) {
            for (ParticleBlock& block : blocks) tasks.PushJob<&ParticleBlock::Update>(&block);
            tasks.RunJobs(false);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * Kv::sTask::kJobCapacity);
    state.counters["caller_share"] =
        static_cast<double>(g_callerJobs) / static_cast<double>(state.iterations() * Kv::sTask::kJobCapacity);
    t_callingThread = false;
}

// The same work without the job threads: n − 1 plain threads and the calling thread claim the
// blocks four at a time from one shared counter, started and joined by spinning on atomics (no
// queue to fill, no records to read, no sleeping), as a plain thread pool shares out work. The
// job threads' slices keep each block on one thread from run to run, which this split does not:
// the gap between the two tables is what the job threads cost or save against it.
void BM_EffectJobs4096PlainThreads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<ParticleBlock> blocks;
    blocks.reserve(Kv::sTask::kJobCapacity);
    for (int i = 0; i < static_cast<int>(Kv::sTask::kJobCapacity); ++i) blocks.emplace_back(i);
    const auto count = static_cast<int>(blocks.size());
    alignas(64) std::atomic<int> cursor{0};
    const auto drain = [&] {
        for (int first; (first = cursor.fetch_add(4, std::memory_order_relaxed)) < count;)
            for (int i = first; i < std::min(first + 4, count); ++i) blocks[static_cast<std::size_t>(i)].Update();
    };
    alignas(64) std::atomic<std::uint32_t> generation{0};
    alignas(64) std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int k = 1; k < n; ++k) {
        threads.emplace_back([&] {
            std::uint32_t seen = 0;
            for (;;) {
                std::uint32_t g;
                while ((g = generation.load(std::memory_order_acquire)) == seen)
                    if (stop.load(std::memory_order_relaxed)) return;
                seen = g;
                drain();
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    {
        const qvbench::SpeedupTimer timer(state, "BM_EffectJobs4096PlainThreads", n);
        for (auto _ : state) {
            cursor.store(0, std::memory_order_relaxed);
            done.store(0, std::memory_order_relaxed);
            generation.fetch_add(1, std::memory_order_acq_rel);
            drain();
            while (done.load(std::memory_order_acquire) != n - 1) {
            }
            benchmark::ClobberMemory();
        }
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    state.SetItemsProcessed(state.iterations() * Kv::sTask::kJobCapacity);
}

void Processors(benchmark::internal::Benchmark* b) {
    for (int n = 1; n <= platform::ProcessorsOfProcess(); ++n) b->Arg(n);
}
BENCHMARK(BM_EffectJobs4096)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectJobs4096PlainThreads)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
