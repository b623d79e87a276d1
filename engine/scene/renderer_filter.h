// Varnok::Renderer::Filter, the script class "Filter": a bloom over a render target. Its pass
// extracts the bright parts of the source into up to three levels of halving size, blurs each with
// a separable 16-tap Gaussian (horizontal into the level's B, vertical back into its A), and then
// draws source + the blurred levels x p1 into whichever target was current when the pass began,
// restoring that target, the blend mode and the sampler states it changed.
//
//   bright pass   A0 <- source, A1 <- A0, A2 <- A1    (rgb - threshold) x k, alpha p2; blend 1
//   blur x        Bi <- Ai                            taps 16 / width_i apart; blend 0
//   blur y        Ai <- Bi                            taps 16 / height_i apart
//   composite     previous target <- source + (A0 + A1 + A2) x p1, in the saved blend mode
//
// Threads: game thread only.
#pragma once

#include <boost/signals2.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <squirrel.h>

#include "framework/d3d9_render_target.h"
#include "script/sqrat/object.h"

namespace Varnok::Renderer {

class CommandSlot;
class RenderTarget;

// What "InitBloom" derives from its arguments and the source's size.
struct BloomPlan {
    std::int32_t width = 0, height = 0;  // level 0; each further level halves both
    int levels = 0;                      // 0 to 3
    std::array<float, 8> weights{};      // the blur's; twice their sum is 1
    float p1 = 0.0f, p2 = 0.0f, threshold = 0.0f;
    float k = 1.0f;  // the bright pass's scale, 1 / (1 - threshold) below 0.99
};

// Nothing for a source without a size, whose aspect ratio is unknown.
std::optional<BloomPlan> PlanBloom(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t width,
                                   std::int32_t levels, float variance, float p1, float p2, float threshold);

class Filter {
public:
    struct Level {
        std::shared_ptr<ZQ4::D3D9RenderTarget> a, b;
    };

    // A script's "InitBloom": anything but a RenderTarget instance is ignored.
    void InitBloom(const Sqrat::Object& source, std::int32_t width, std::int32_t levels, float variance,
                   float p1, float p2, float threshold);
    // Ignored for a source that was never created. Makes new level textures and a new pass; a level
    // whose textures cannot be made ends the pass's levels there.
    void InitBloomWith(const RenderTarget& source, std::int32_t width, std::int32_t levels, float variance,
                       float p1, float p2, float threshold);
    // One connection: a new call replaces the previous one; a null slot only drops it.
    void ConnectRenderSlot(CommandSlot* slot, std::int32_t order);
    // The connected action: the bloom pass; nothing before the first "InitBloom".
    void Run();

    const BloomPlan* Plan() const { return plan_ ? &*plan_ : nullptr; }
    const Level& GetLevel(int i) const { return levels_.at(static_cast<std::size_t>(i)); }

private:
    void Bloom(const BloomPlan& plan);

    std::shared_ptr<ZQ4::D3D9RenderTarget> source_;
    std::array<Level, 3> levels_;
    std::optional<BloomPlan> plan_;
    boost::signals2::scoped_connection connection_;
};

// The script class "Filter" in v; returns it for the caller to store.
Sqrat::Object RegisterFilterClass(HSQUIRRELVM v);

}  // namespace Varnok::Renderer
