// 2D animation controllers per frame: 1000 controllers playing looping takes at mixed speeds are
// updated, then drawn through one command slot on the recording back end (the engine's own cost
// per controller: playback, draw set-up through the state cache, constants; no GL). The same for an
// aura and an afterimage following each controller.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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
    std::shared_ptr<Varnok::AnimationSet2D> set = std::make_shared<Varnok::AnimationSet2D>();
    Varnok::Renderer::CommandSlot slot;
    std::vector<std::shared_ptr<AnimationController2D>> controllers;

    Scene() {
        gfx::D3DPRESENT_PARAMETERS params;
        params.BackBufferWidth = 1280;
        params.BackBufferHeight = 720;
        auto rec = gfx::recording::CreateDevice(params);
        recorder = rec.recorder;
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
};

void BM_Update1000(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.Update();
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_Update1000);

void BM_Draw1000Recording(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.Draw();
        state.PauseTiming();
        scene.recorder->Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_Draw1000Recording);

void BM_UpdateAndDraw1000Recording(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        scene.Update();
        scene.Draw();
        state.PauseTiming();
        scene.recorder->Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kControllers);
}
BENCHMARK(BM_UpdateAndDraw1000Recording);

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
