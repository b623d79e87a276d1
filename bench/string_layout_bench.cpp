// Laying out text: 2000 characters (kana, kanji, letters; a line feed every 40) through one update
// pass of a string layout on a recording device. Warm: every glyph comes from the glyph cache (the
// shown text laid out again by a rebuild). Cold: the cache and atlases dropped first, so every
// distinct glyph is rendered. Reference: the sprite work alone, 2000 glyph sprites copied,
// transformed and built.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "act/content/act_dx_zq_common.h"
#include "act/content/act_host.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/string_layout.h"
#include "bench/reference.h"
#include "platform/gfx/recording/recording_device.h"

namespace {

// 2000 characters: 40 per line, cycling through 160 distinct ones.
std::string Text() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        const int k = i % 160;
        if (k < 80) {
            text += static_cast<char>(0x82);  // hiragana
            text += static_cast<char>(0x9F + k);
        } else if (k < 140) {
            text += static_cast<char>(0x88 + (k - 80) / 30);  // kanji
            text += static_cast<char>(0x9F + (k - 80) % 30);
        } else {
            text += static_cast<char>('A' + (k - 140));
        }
        if (i % 40 == 39) text += "\\n";
    }
    return text;
}

struct Fixture {
    Fixture() : rec(gfx::recording::CreateDevice()), act(rec.device) {
        previous = Act::g_ActGraphics;
        Act::g_ActGraphics = &act;
        layer = Act::Layer::Create();
        layer->ReleaseSelfRef();
        layout = std::make_shared<Act::StringLayout>();
        auto* key = new Act::KeyFrame();
        key->layout = layout;
        layer->AddKeyFrame(key);
        layout->Attach(layer);
        layout->PushBack(Text());
        layout->Update();
    }
    ~Fixture() {
        layout.reset();
        layer.reset();
        Act::g_ActGraphics = previous;
    }
    bool LaidOut() const { return layout->glyphs.size() == 2000 && layout->stBackQueue.empty(); }

    gfx::recording::RecordingDevice rec;
    Act::CActDX_ZQCommon act;
    Act::IGraphics* previous = nullptr;
    std::shared_ptr<Act::Layer> layer;
    std::shared_ptr<Act::StringLayout> layout;
};

// The reference: what a cached glyph costs at least, its sprite copied and placed.
void SpriteWork(const std::vector<Act::Sprite>& sprites) {
    for (const Act::Sprite& s : sprites) {
        Act::Sprite copy = s;
        copy.ClearTransforms();
        copy.Scale(1.0f, 1.0f, 1.0f, 8.0f, 8.0f, 0.0f);
        copy.Translate(10.0f, 20.0f, 0.0f);
        copy.BuildVertices(0.0f, 0.0f, 0.0f);
        benchmark::DoNotOptimize(copy.Vertices());
    }
}

void Run(benchmark::State& state, bool cold) {
    Fixture f;
    if (!f.LaidOut()) state.SkipWithError("the text was not laid out");
    std::vector<Act::Sprite> sprites;
    for (const auto& g : f.layout->glyphs) sprites.push_back(g->sprite);
    qvbench::Alternate(
        state, qvbench::Turns("2000 glyph sprites copied, placed and built", benchmark::kMillisecond),
        [&] {
            if (cold) f.layout->ClearCache();
            f.layout->Rebuild();
            f.layout->Update();
            if (!f.LaidOut()) state.SkipWithError("the text was not laid out");
        },
        [&] { SpriteWork(sprites); });
}

void BM_LayOut2000CharactersWarm(benchmark::State& state) { Run(state, false); }
void BM_LayOut2000CharactersCold(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_LayOut2000CharactersWarm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayOut2000CharactersCold)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
