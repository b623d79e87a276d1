// Fuzz target: arbitrary queue bytes through the string layout's update passes. The first bytes
// choose the format (vertical text, wrapping, ruby size, alignment, bitmap fonts); the rest is
// pushed in pieces split at 0xFF bytes, each followed by passes, with the clock moved past every
// wait. Every pass must make progress: the queue empties within one pass per byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "act/content/act_data.h"
#include "act/content/bitmap_font_resource.h"
#include "act/content/fuzz/fuzz_host.h"
#include "act/content/key_frame.h"
#include "act/content/layer.h"
#include "act/content/string_layout.h"
#include "platform/clock/clock.h"

namespace {

struct TextHost : actfuzz::Host {
    TextHost() {
        platform::SetClock(clock);
        font = new Act::BitmapFontResource();
        keep = font->SelfReference();
        font->Release();
        font->resourceID = 3;
        font->handle = act.CreateTexture(16, 16, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, 0, 1);
        for (const char* name : {"a", "\x82\xa0", "|"}) {
            Act::BitmapFontGlyph g{};
            g.width = 5;
            g.height = 7;
            std::snprintf(g.name, sizeof g.name, "%s", name);
            font->glyphs.push_back(g);
        }
        doc.resources.push_back(keep);
    }
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>(5'000'000'000ull);
    Act::BitmapFontResource* font;
    std::shared_ptr<Act::Resource> keep;
    Act::ActData doc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TextHost host;
    if (size < 3) return 0;
    host.rec.recorder->Clear();
    std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
    layer->ReleaseSelfRef();
    layer->ownerAct = &host.doc;
    auto layout = std::make_shared<Act::StringLayout>();
    auto* key = new Act::KeyFrame();
    key->layout = layout;
    layer->AddKeyFrame(key);
    layout->Attach(layer);
    const std::uint8_t options = data[0];
    layout->vertical = (options & 1) != 0;
    layout->wordBreakWidth = (options & 2) != 0 ? data[1] : -1;
    layout->ruby_size = (options & 4) != 0 ? data[1] % 40 : -1;
    layout->alignment = (options >> 3) % 3;
    layout->v_alignment = (options >> 5) % 3;
    if ((options & 0x80) != 0) layout->bitmapFontIDs = {1, 3};
    layout->fontHeight = 8 + data[2] % 40;
    if ((data[2] & 0x80) != 0) layout->printPatterns = {{1.0f, 1.0f, 0, 0, 0, 128}, {}};

    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\xff', start);
        if (end == std::string_view::npos) end = rest.size();
        layout->PushBack(rest.substr(start, end - start));
        // Each pass consumes at least one byte, ends at a wait or a page clear (which shrink the
        // queue), so as many passes as bytes (and one more) empty it.
        const std::size_t bound = layout->stBackQueue.size() + 1;
        for (std::size_t pass = 0; pass < bound && !layout->stBackQueue.empty(); ++pass) {
            if (layout->Update() != Act::S_OK) __builtin_trap();
            if (layout->waitUntil != 0) host.clock->AdvanceMs(layout->waitUntil - platform::ProcessMs() + 1u);
        }
        if (!layout->stBackQueue.empty()) __builtin_trap();
        layout->Draw(0.0f, 0.0f);
        start = end + 1;
    }
    layout->PopFront(3);
    layout->PopBack(2);
    layout->Rebuild();
    layout->Update();
    layer->ownerAct = nullptr;
    return 0;
}
