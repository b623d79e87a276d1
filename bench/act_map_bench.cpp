// Arranging a chip map: a 1280 x 720 view scrolling over a map of 100 000 chips (a 500 x 200 grid
// of 32 x 32 chips), sprites already built, as the engine's Map2D arranges it every frame.
// Reference: walking the same number of visible chips' corners once (four float multiply-adds per
// corner), the least a frame that touches every visible chip could do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/content_binders.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/tile_resource.h"
#include "act/core/binder_registrations.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/chip_writer.h"

namespace {

constexpr int kColumns = 500, kRows = 200, kChip = 32;

struct MapFixture {
    MapFixture() : rec(gfx::recording::CreateDevice()), act(rec.device) {
        Act::InstallContentBinderSteps();
        Act::RegisterActBinders();
        Act::g_ActGraphics = &act;
        qvtools::ChipFileSpec spec;
        for (std::uint32_t id = 1; id <= 4; ++id) {
            qvtools::ChipRecordSpec c;
            c.chipID = id, c.textureID = 1, c.left = static_cast<std::int16_t>(32 * (id - 1));
            c.width = c.height = kChip;
            spec.chips.push_back(c);
        }
        spec.textures = {{1, "tiles.png", {}}};
        const auto bytes = qvtools::WriteChipFile(spec);
        const auto folder = std::filesystem::temp_directory_path();
        std::FILE* f = std::fopen((folder / "qv_act_map_bench.2dmc").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        tile = std::static_pointer_cast<Act::TileResource>((new Act::TileResource())->SelfReference());
        tile->Release();
        tile->stChipFile = "qv_act_map_bench.2dmc";
        tile->LoadChipFile(folder.string());
        std::static_pointer_cast<Act::TextureResourceInfo>(tile->GetTextureInfo(1))->handle =
            act.CreateTexture(128, 32, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
        layer = Act::Layer::Create();
        layer->ReleaseSelfRef();
        layer->resource = tile;
        layout = std::make_shared<Act::Map2DLayout>();
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x) {
                Act::Map2DLayout::_ c;
                c.chipID = 1 + (x + y) % 4;
                c.left = x * kChip;
                c.top = y * kChip;
                layout->chips.push_back(c);
            }
        auto* key = new Act::KeyFrame();
        key->layout = layout;
        layer->AddKeyFrame(key);
        layout->Attach(layer);
        layout->PreArrangement();
    }
    ~MapFixture() {
        layout.reset();
        layer.reset();
        tile.reset();
        Act::g_ActGraphics = nullptr;
        Act::UnregisterActBinders();
    }
    // The view of frame i: scrolling right and down, back and forth over the map.
    static void View(int i, float& left, float& top) {
        left = static_cast<float>((i * 7) % (kColumns * kChip - 1280));
        top = static_cast<float>((i * 3) % (kRows * kChip - 720));
    }

    gfx::recording::RecordingDevice rec;
    Act::CActDX_ZQCommon act;
    std::shared_ptr<Act::TileResource> tile;
    std::shared_ptr<Act::Layer> layer;
    std::shared_ptr<Act::Map2DLayout> layout;
};

void BM_ArrangeView100kChips(benchmark::State& state) {
    MapFixture map;
    constexpr int kFrames = 4096;
    for (int i = 0; i < kFrames; ++i) {  // every sprite along the path built once
        float left, top;
        MapFixture::View(i, left, top);
        map.layout->Arrange(left, top, left + 1280, top + 720);
    }
    int frame = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        float left, top;
        MapFixture::View(frame++ % kFrames, left, top);
        map.layout->Arrange(left, top, left + 1280, top + 720);
        shown += map.layout->drawables.size();
    }
    state.counters["chips"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ArrangeView100kChips)->Unit(benchmark::kMicrosecond);

void BM_ArrangeReference(benchmark::State& state) {
    // About the number of chips a view holds (42 x 24 with the margins).
    std::vector<float> corners(42 * 24 * 8, 1.5f);
    for (auto _ : state) {
        float sum = 0;
        for (std::size_t i = 0; i + 1 < corners.size(); i += 2) sum += corners[i] * 0.5f + corners[i + 1] * 0.25f;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ArrangeReference)->Unit(benchmark::kMicrosecond);

}  // namespace
