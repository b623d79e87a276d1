// A heavy particle scene: 64 PARTICLE tasks of 4096 textured, spinning camera-facing quads each
// (about 261000 particles alive, 16320 launched per frame), with 1 to all the process's processors. One iteration is one "Update" of
// the effect table (sweep with the emitters, serial pass with the particle update jobs, late and
// draw passes) and the render step (the vertex writer jobs and one draw per task) on the recording
// device. Two processors stay serial (the one worker is never woken), so n = 2 matches n = 1.
// At exit a table per benchmark gives the median time per frame, the speed-up and speed-up / n.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/speedup_table.h"
#include "effects/core/effect_core.h"
#include "effects/core/effect_manager.h"
#include "effects/core/task.h"
#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/cpu/cpu.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/effect_writer.h"

namespace {

constexpr int kTasks = 64;

struct RecordedCall {
    Kv::DrawFunction function;
    void* object;
};
std::vector<RecordedCall> g_calls;
void Record(std::uint8_t, std::uint16_t, std::uint32_t, Kv::DrawFunction function, void* object) {
    g_calls.push_back({function, object});
}

// The effect library started as the effect module starts it, on a recording device, with one
// group of the heavy effect.
class Scene {
public:
    // keepDraws false: the recording device validates each draw but keeps no copy of its vertices
    // (a real back end hands them to the driver instead).
    // pool: particles per task, launched pool / 16 a frame with 16-frame lives.
    Scene(int processors, bool keepDraws, int pool) {
        gfx::D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = 64;
        params.BackBufferHeight = 64;
        auto device = gfx::recording::CreateDevice(params);
        device_ = device.device;
        recorder_ = device.recorder;
        recorder_->KeepDraws(keepDraws);
        ok_ = ZQ4::InitResourceFactory(device_) && ZQ4::InitDeviceContext(device_);
        Bramix::StartBramix();
        Kv::EffectLibrarySettings settings;
        settings.processors = processors;
        Kv::CreateEffectCore(settings);
        Kv::CreateEffectManagers();
        Kv::CreateEffectManager();
        Kv::sGraphics::Instance()->drawHook = &Record;
        camera_ = std::make_unique<Kv::tCamera>();
        camera_->SetPlacement({0, 200, -800}, {0, 0, 0}, 40.0f, 0.0f);
        camera_->BuildView();
        Kv::sCamera::Instance()->SetCurrent(camera_.get());

        qvtools::EffectFile file;
        for (int i = 0; i < kTasks; ++i) {
            Kv::EffectParams& r = file.Add("PARTICLE")->record;
            qvtools::SetEffectField(r, "poolSize", {static_cast<double>(pool)});
            qvtools::SetEffectField(r, "perEmission", {static_cast<double>(std::min(pool / 16, 255))});
            qvtools::SetEffectField(r, "intervalMin", {1});
            qvtools::SetEffectField(r, "intervalMax", {1});
            qvtools::SetEffectField(r, "emissionPeriod", {-1});
            // 16-frame lives at pool / 16 launches a frame keep the pool nearly full.
            qvtools::SetEffectField(r, "particleHoldMin", {8});
            qvtools::SetEffectField(r, "particleHoldMax", {8});
            qvtools::SetEffectField(r, "particleFadeOutMin", {8});
            qvtools::SetEffectField(r, "particleFadeOutMax", {8});
            qvtools::SetEffectField(r, "speedBirth", {1});
            qvtools::SetEffectField(r, "speedDeath", {0.1});
            qvtools::SetEffectField(r, "layer1.texture", {7});
            qvtools::SetEffectField(r, "spinBirth", {10});
            qvtools::SetEffectField(r, "spinDeath", {90});
        }
        auto resource = std::make_shared<Kv::cEftResChain>();
        ok_ = ok_ && resource->Load(qvtools::WriteEffectFile(file));
        resource_ = resource;
        ok_ = ok_ && Kv::sEffect::Instance()->req(resource_, {}) != nullptr;
        // Fill the pools: 255 launches per task and frame.
        for (int i = 0; i < 20; ++i) Frame();
        // Two render steps size the vertex arena (its blocks merge at the second), so that the timed
        // frames do not pay for a one-off allocation.
        for (int i = 0; i < 2; ++i) {
            Frame();
            Render();
        }
    }
    ~Scene() {
        for (Kv::cEftGroup* group : Kv::sEffect::Instance()->Groups()) group->Kill();
        camera_.reset();
        Kv::DestroyEffectManager();
        Kv::DestroyEffectManagers();
        Kv::DestroyEffectCore();
        Bramix::ShutdownBramix();
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
        g_calls.clear();
    }
    bool Ok() const { return ok_; }

    void Frame() {
        Kv::sEffect::Instance()->Update();
        Kv::sTask* tasks = Kv::sTask::Instance();
        tasks->SweepPass();
        tasks->SerialPass();
        tasks->LatePass();
        g_calls.clear();
        tasks->DrawPass();
    }
    void Render() {
        Bramix::ResetTemporaryArenas();
        for (const RecordedCall& c : g_calls) c.function(c.object);
        recorder_->Clear();
    }
    std::uint32_t Particles() const { return Kv::sEffect::Instance()->particleCount.load(); }

private:
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    std::unique_ptr<Kv::tCamera> camera_;
    std::shared_ptr<const Kv::cEftResChain> resource_;
    bool ok_ = false;
};

void RunScene(benchmark::State& state, const char* name, bool render, bool keepDraws, int pool = 4096) {
    const int processors = static_cast<int>(state.range(0));
    Scene scene(processors, keepDraws, pool);
    if (!scene.Ok()) {
        state.SkipWithError("the effect library did not start");
        return;
    }
    {
        const qvbench::SpeedupTimer timer(state, name, processors);
        for (auto _ : state) {
            scene.Frame();
            if (render) scene.Render();
        }
    }
    state.counters["particles"] = scene.Particles();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.Particles()));
}
// The frame's passes and the render step.
void BM_ParticleScene(benchmark::State& state) {
    RunScene(state, "BM_ParticleScene", true, true);
}
// The same with the draws dropped by the device: the passes and the render writers without the
// recording device's copies of 25 MB of vertices a frame.
void BM_ParticleSceneDroppedDraws(benchmark::State& state) {
    RunScene(state, "BM_ParticleSceneDroppedDraws", true, false);
}
// The passes alone: emission, launches and particle updates.
void BM_ParticlePasses(benchmark::State& state) {
    RunScene(state, "BM_ParticlePasses", false, true);
}

// A scene a quarter the size (64 tasks of 1024 particles, 34 MB of particles instead of 136): the
// same work per particle with less of it waiting on memory.
void BM_ParticleSceneQuarter(benchmark::State& state) {
    RunScene(state, "BM_ParticleSceneQuarter", true, false, 1024);
}

// A reference for the scenes: how the machine's memory scales through the same job threads. 4096
// jobs, each adding 1 to one word of every 64-byte line of its 1/4096 of 136 MB (the size of the
// full scene's particles, which a frame reads and writes about three times).
void BM_MemoryTouch136MB(benchmark::State& state) {
    const int processors = static_cast<int>(state.range(0));
    Kv::sTask tasks(processors);
    constexpr std::size_t kBytes = std::size_t{136} << 20;
    constexpr std::size_t kJobs = Kv::sTask::kJobCapacity;
    std::vector<std::uint64_t> words(kBytes / 8, 1);
    struct Part {
        std::uint64_t* first;
        std::size_t count;
        void Touch() {
            for (std::size_t i = 0; i < count; i += 8) first[i] += 1;
        }
    };
    std::vector<Part> parts;
    for (std::size_t j = 0; j < kJobs; ++j)
        parts.push_back({words.data() + words.size() * j / kJobs, words.size() / kJobs});
    {
        const qvbench::SpeedupTimer timer(state, "BM_MemoryTouch136MB", processors);
        for (auto _ : state) {
            for (Part& part : parts) tasks.PushJob<&Part::Touch>(&part);
            tasks.RunJobs(false);
            benchmark::ClobberMemory();
        }
    }
}

void Processors(benchmark::internal::Benchmark* b) {
    for (int n = 1; n <= platform::ProcessorsOfProcess(); ++n) b->Arg(n);
}
BENCHMARK(BM_ParticleScene)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleSceneDroppedDraws)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticlePasses)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleSceneQuarter)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryTouch136MB)->Apply(Processors)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
