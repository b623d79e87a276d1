// The graphics layer's per-draw cost: a frame of 10000 small user-pointer draws (textured
// pre-transformed quads with a state change every few draws), on llvmpipe and on the recording
// back end (the device's own bookkeeping without GL). Beside each (bench/reference.h): the same
// frame with the eight quads between two state changes in one triangle-list draw, so the same
// pixels and state changes cost an eighth of the draws.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/reference.h"

#include "platform/gfx/device.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

using namespace gfx;

struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

constexpr int kDraws = 10000;

void Frame(Device& d, const std::shared_ptr<Texture>& texture, bool batched) {
    d.BeginScene();
    d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
    d.SetFVF(0x144);
    d.SetTexture(0, texture);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    std::vector<Vertex> batch;
    for (int i = 0; i < kDraws; ++i) {
        const float x = static_cast<float>(i % 120) * 10.0f, y = static_cast<float>(i / 120 % 70) * 10.0f;
        const Vertex quad[4] = {{x, y, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, {x + 8, y, 0.5f, 1, 0xFFFFFFFFu, 1, 0},
                                {x, y + 8, 0.5f, 1, 0xFFFFFFFFu, 0, 1}, {x + 8, y + 8, 0.5f, 1, 0xFFFFFFFFu, 1, 1}};
        if (i % 8 == 0) d.SetRenderState(D3DRS_DESTBLEND, (i / 8) % 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
        if (!batched) {
            d.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
            continue;
        }
        batch.insert(batch.end(), {quad[0], quad[1], quad[2], quad[2], quad[1], quad[3]});
        if (i % 8 == 7 || i + 1 == kDraws) {
            d.DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<std::uint32_t>(batch.size() / 3), batch.data(),
                              sizeof(Vertex));
            batch.clear();
        }
    }
    d.EndScene();
    d.Present();
}

std::shared_ptr<Texture> MakeTexture(Device& d) {
    std::shared_ptr<Texture> t;
    d.CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
    return t;
}

void BM_UserPointerDrawsGL(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no SDL video");
    gfx::gl::PrepareWindowAttributes();
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 1280;
    pp.BackBufferHeight = 720;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    auto device = window ? gfx::gl::CreateDevice(window, pp) : nullptr;
    if (!device) return state.SkipWithError("no GL device");
    auto texture = MakeTexture(*device);
    Frame(*device, texture, false);  // first-use costs (shader variants, ring) before the timing
    Frame(*device, texture, true);
    qvbench::Alternate(state, {"eight quads per draw", benchmark::kMillisecond}, [&] { Frame(*device, texture, false); },
        [&] { Frame(*device, texture, true); });
    state.SetItemsProcessed(state.iterations() * kDraws);
    texture.reset();
    device.reset();
    SDL_DestroyWindow(window);
}
// llvmpipe frames take a few hundred milliseconds: enough of them for a stable median.
BENCHMARK(BM_UserPointerDrawsGL)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);

void BM_UserPointerDrawsRecording(benchmark::State& state) {
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 1280;
    pp.BackBufferHeight = 720;
    auto r = gfx::recording::CreateDevice(pp);
    r.recorder->keepDraws_ = false;
    auto texture = MakeTexture(*r.device);
    auto frame = [&](bool batched) {
        Frame(*r.device, texture, batched);
        r.recorder->Clear();
    };
    frame(false);  // the recorder's call list grows once, before the timing
    qvbench::Alternate(state, {"eight quads per draw", benchmark::kMillisecond}, [&] { frame(false); },
                       [&] { frame(true); });
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_UserPointerDrawsRecording)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
