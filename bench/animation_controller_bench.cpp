// 2D animation controllers per frame: 1000 controllers playing looping takes at mixed speeds are
// updated, then drawn through one command slot on the recording back end (the engine's own cost
// per controller: playback, draw set-up through the state cache, constants; no GL). Beside each
// (bench/reference.h): for the update, the same playback counters in a flat array; for the draw,
// the recording device alone taking the same number of sprite draws straight from a loop. The
// same for an aura and an afterimage following each controller.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "bench/reference.h"
#include "engine/scene/afterimage.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/aura.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/take_file.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/take_writer.h"

namespace {

using Varnok::AnimationController2D;

constexpr int kControllers = 1000;

class Textures : public Varnok::TakeTextureLoader {
public:
    explicit Textures(std::shared_ptr<ZQ4::D3D9Texture> t) : texture_(std::move(t)) {}
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override {
        return texture_;
    }

private:
    std::shared_ptr<ZQ4::D3D9Texture> texture_;
};

struct Scene {
    std::shared_ptr<gfx::recording::Recorder> recorder;
    std::shared_ptr<gfx::Device> device;
    std::shared_ptr<Varnok::AnimationSet2D> set = std::make_shared<Varnok::AnimationSet2D>();
    Varnok::Renderer::CommandSlot slot;
    std::vector<std::shared_ptr<AnimationController2D>> controllers;

    Scene() {
        gfx::D3DPRESENT_PARAMETERS params;
        params.BackBufferWidth = 1280;
        params.BackBufferHeight = 720;
        auto rec = gfx::recording::CreateDevice(params);
        recorder = rec.recorder;
        device = rec.device;
        ZQ4::InitResourceFactory(rec.device);
        ZQ4::InitDeviceContext(rec.device);
        std::shared_ptr<gfx::Texture> t;
        rec.device->CreateTexture(64, 64, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t);
        Textures textures(std::make_shared<ZQ4::D3D9Texture>(t, 64, 64, 64, 64));

        // Four motions of one looping take of 8 key frames of 2 to 4 frames, one sprite layer each.
        qvtools::TakeFileSpec spec;
        spec.textures.resize(1);
        spec.textures[0].name = "t.png";
        for (std::uint32_t m = 0; m < 4; ++m) {
            qvtools::TakeEntrySpec e;
            e.id = m;
            for (int k = 0; k < 8; ++k) {
                qvtools::TakeKeyFrameSpec frame;
                frame.duration = static_cast<std::int16_t>(2 + (k + m) % 3);
                qvtools::TakeLayerSpec layer;
                layer.rect = {static_cast<std::int16_t>(k * 8), 0, 8, 8};
                frame.layers.push_back(layer);
                e.take.keyFrames.push_back(frame);
            }
            spec.entries.push_back(e);
        }
        Varnok::AnimationData2D data;
        Varnok::ReadTakeFile(qvtools::WriteTakeFile(spec), "b/take.bin", nullptr, data, &textures);
        set->Append(data);

        for (int i = 0; i < kControllers; ++i) {
            auto c = std::make_shared<AnimationController2D>();
            c->Init(set);
            c->SetMotion(i % 4, 0);
            c->SetSpeed(100 + 50 * (i % 4));
            c->SetWorldTransform(ZQ4::MatrixTranslation(static_cast<float>(i % 40) * 32.0f,
                                                        static_cast<float>(i / 40) * 28.0f, 0));
            c->ConnectRenderSlot(&slot, i % 3);
            controllers.push_back(std::move(c));
        }
    }
    ~Scene() {
        controllers.clear();
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }
    void Update() {
        for (auto& c : controllers) c->Update();
    }
    void Draw() {
        ZQ4::g_DeviceContext->ResetStateCache();
        slot.Execute();
    }
    // The recorder keeps its record vectors' capacity across Clear: one frame before the timed
    // loop grows them, so no timed frame pays for the growth.
    void WarmUp() {
        Update();
        Draw();
        recorder->Clear();
    }
};

// Reference of the update: playback position in hundredths of a frame, advanced by the speed,
// wrapped at the take's length, and the key frame found by walking the durations.
struct FlatPlayback {
    std::vector<std::int32_t> position = std::vector<std::int32_t>(kControllers);
    std::vector<std::int32_t> key = std::vector<std::int32_t>(kControllers);
    std::array<std::int32_t, 8> durations{2, 3, 4, 2, 3, 4, 2, 3};
    void Update() {
        const std::int32_t length = 2300;
        for (int i = 0; i < kControllers; ++i) {
            std::int32_t p = position[static_cast<std::size_t>(i)] + 100 + 50 * (i % 4);
            if (p >= length) p -= length;
            position[static_cast<std::size_t>(i)] = p;
            std::int32_t k = 0, end = durations[0] * 100;
            while (k < 7 && p >= end) end += durations[static_cast<std::size_t>(++k)] * 100;
            key[static_cast<std::size_t>(i)] = k;
        }
        benchmark::DoNotOptimize(key.data());
    }
};

// Reference of the draw: per sprite a world matrix and a colour into the constants and one
// user-pointer quad, on the same recording device.
struct PlainDraws {
    struct Vertex {
        float x, y, z, u, v;
    };
    std::array<Vertex, 4> quad{{{0, 0, 0, 0, 0}, {8, 0, 0, 1, 0}, {0, 8, 0, 0, 1}, {8, 8, 0, 1, 1}}};
    void Draw(gfx::Device& device) {
        for (int i = 0; i < kControllers; ++i) {
            const ZQ4::MATRIX world = ZQ4::MatrixTranslation(static_cast<float>(i % 40) * 32.0f,
                                                             static_cast<float>(i / 40) * 28.0f, 0);
            const float colour[4] = {1, 1, 1, 1};
            device.SetVertexShaderConstantF(8, &world.m[0][0], 4);
            device.SetPixelShaderConstantF(0, colour, 1);
            device.DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(Vertex));
        }
    }
};

void BM_Update1000(benchmark::State& state) {
    Scene scene;
    FlatPlayback flat;
    qvbench::Alternate(state, {"flat playback counters", benchmark::kMicrosecond, 10}, [&] { scene.Update(); },
                       [&] { flat.Update(); });
    state.SetItemsProcessed(state.iterations() * kControllers);  // the time column is per call
}
BENCHMARK(BM_Update1000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5000);

void BM_Draw1000Recording(benchmark::State& state) {
    Scene scene;
    scene.WarmUp();
    PlainDraws plain;
    qvbench::Alternate(
        state, {"the device alone", benchmark::kMicrosecond}, [&] { scene.Draw(); },
        [&] { plain.Draw(*scene.device); }, [&] { scene.recorder->Clear(); });
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_Draw1000Recording)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_UpdateAndDraw1000Recording(benchmark::State& state) {
    Scene scene;
    scene.WarmUp();
    PlainDraws plain;
    FlatPlayback flat;
    qvbench::Alternate(
        state, {"flat counters and the device alone", benchmark::kMicrosecond},
        [&] {
            scene.Update();
            scene.Draw();
        },
        [&] {
            flat.Update();
            plain.Draw(*scene.device);
        },
        [&] { scene.recorder->Clear(); });
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_UpdateAndDraw1000Recording)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Per controller an aura of 4 copies and an afterimage of 16 poses drawing every 4th, after the
// ring has filled; the controllers themselves are not drawn.
struct Followers {
    Varnok::Renderer::CommandSlot slot;
    std::vector<std::shared_ptr<Varnok::Aura>> auras;
    std::vector<std::shared_ptr<Varnok::Afterimage>> afterimages;

    explicit Followers(Scene& scene) {
        for (auto& c : scene.controllers) {
            c->DisconnectRenderSlot();
            auto aura = std::make_shared<Varnok::Aura>();
            aura->Init(c, 4, 1, 1);
            aura->scale = 1.5f;
            aura->ConnectRenderSlot(&slot, 0);
            auras.push_back(std::move(aura));
            auto afterimage = std::make_shared<Varnok::Afterimage>();
            afterimage->Init(c, 16, 4);
            afterimage->ConnectRenderSlot(&slot, 1);
            afterimages.push_back(std::move(afterimage));
        }
        for (int i = 0; i < 16; ++i) Update();
    }
    void Update() {
        for (auto& a : auras) a->Update();
        for (auto& a : afterimages) a->Update();
    }
};

void BM_FollowersUpdate1000(benchmark::State& state) {
    Scene scene;
    Followers followers(scene);
    for (auto _ : state) followers.Update();
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_FollowersUpdate1000);

void BM_FollowersDraw1000Recording(benchmark::State& state) {
    Scene scene;
    Followers followers(scene);
    // The recorder's first frame of 8000 draws grows its lists; measure the frames after it.
    followers.slot.Execute();
    scene.recorder->Clear();
    for (auto _ : state) {
        ZQ4::g_DeviceContext->ResetStateCache();
        followers.slot.Execute();
        state.PauseTiming();
        scene.recorder->Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_FollowersDraw1000Recording);

}  // namespace
