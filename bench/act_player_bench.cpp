// One frame of a staged act of 200 layers on the recording back end: the player's Update (global
// and layer scripts, layer updates, resource updates), PrepareRender (script draws, the draw list,
// layout updates) and Draw (states, the draw list through the sprite layouts). Reference: the same
// 200 sprite layouts updated and drawn directly (the drawing alone, without the player).
#include <benchmark/benchmark.h>
#include <squirrel.h>

#include <memory>
#include <vector>

#include "act/content/act_controller.h"
#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/image_resource.h"
#include "act/content/key_frame.h"
#include "act/content/player.h"
#include "act/content/sprite_layout.h"
#include "bench/reference.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

// Used both for how many layers are staged and for the draw-list size expected after the run.
constexpr int kLayers = 200;

void BM_PlayerFrame200Layers(benchmark::State& state) {
    gfx::D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 1280;
    pp.BackBufferHeight = 720;
    gfx::recording::RecordingDevice rec = gfx::recording::CreateDevice(pp);
    Act::CActDX_ZQCommon graphics(rec.device);
    // The global graphics pointer is swapped for this back end here and put back at the end, so
    // later benchmarks see the one they had.
    Act::IGraphics* previous = Act::g_ActGraphics;
    Act::g_ActGraphics = &graphics;
    // The VM outlives the inner block: the player initialised with it and the act are both
    // destroyed before sq_close.
    HSQUIRRELVM vm = sq_open(1024);
    {
        Act::ActData act;
        act.stName = "bench";
        const char* global = "frames <- 0; function Update() { frames++; }";
        act.script.SetText(global, std::char_traits<char>::length(global));
        auto* image = new Act::ImageResource();
        image->resourceID = 1;
        image->src_width = 16;
        image->src_height = 16;
        image->handle = graphics.CreateTexture(16, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
        act.resources.push_back(image->SelfReference());
        const char* layerScript = "function Update() { layer.x = layer.x + 1; }";
        for (int i = 0; i < kLayers; ++i) {
            std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
            layer->stName = "layer" + std::to_string(i);
            layer->layerID = i + 1;
            // Layers come in groups of ten; the first of each group is a root (-1), and the others
            // name that first layer's layerID. For example, i = 13 gives 13 - 3 + 1 = 11, the
            // layerID of i = 10.
            layer->parentID = i % 10 == 0 ? -1 : i - i % 10 + 1;
            layer->resourceID = 1;
            layer->resource = image->SelfReference();
            auto* key = new Act::KeyFrame();
            key->activeLength = 1000000;
            key->resourceID = 1;
            // Layers sit on a grid of 40 columns, 30 units apart; for example, i = 45 lands at
            // (150, 30).
            key->layerX = static_cast<float>(i % 40) * 30;
            key->layerY = static_cast<float>(i / 40) * 30;
            key->layout = std::make_shared<Act::SpriteLayout>();
            layer->AddKeyFrame(key);
            // Only the 20 group roots get the script that moves them one unit a frame.
            if (i % 10 == 0) layer->script.SetText(layerScript, std::char_traits<char>::length(layerScript));
            layer->ownerAct = &act;
            // The parent always has a lower index, so it is already in act.layers when its
            // children are added.
            for (const auto& p : act.layers) {
                if (p->layerID == layer->parentID) layer->SetParent(p);
            }
            act.layers.push_back(layer);
        }
        Act::ActController controller(&act);
        std::unique_ptr<Act::Player> player = controller.CreatePlayer(nullptr);
        if (player->Initialize(vm, nullptr, false) != Act::S_OK || player->BeginStage(0) != Act::S_OK) {
            state.SkipWithError("staging failed");
        }
        // The reference: the stage act's own layouts, updated and drawn directly.
        std::vector<Act::LayerLayout*> layouts;
        // The layouts come from the staged act the player built, not from the act above.
        for (const auto& layer : player->GetStageAct()->layers) layouts.push_back(layer->FirstLayout());
        qvbench::Alternate(
            state, qvbench::Turns("the 200 sprite layouts updated and drawn directly", benchmark::kMicrosecond),
            [&] {
                player->Update();
                player->PrepareRender();
                if (player->Draw(0, 0) != Act::S_OK) state.SkipWithError("draw failed");
            },
            [&] {
                for (Act::LayerLayout* l : layouts) {
                    l->Update();
                    l->Draw(0, 0);
                }
            },
            [&] { rec.recorder->Clear(); });
        if (player->DrawListSize() != kLayers) state.SkipWithError("not every layer was drawn");
        // The player is released while the act it was created from is still alive.
        player.reset();
    }
    sq_close(vm);
    Act::g_ActGraphics = previous;
}
BENCHMARK(BM_PlayerFrame200Layers)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
