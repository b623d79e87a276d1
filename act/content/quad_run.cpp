#include "act/content/quad_run.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "act/content/sprite.h"

namespace Act {

namespace {

// Quads of one run at most: bounds the device's upload per draw.
constexpr std::size_t kMaxRunQuads = 4096;

struct QuadRunState {
    int depth = 0;
    IGraphics* graphics = nullptr;
    TexturePtr texture;
    std::uint32_t fvf = 0;
    std::size_t quads = 0;
    std::vector<SpriteVertex> vertices;  // strip order per quad while quads == 1, list order after
};

QuadRunState& CurrentRun() {
    thread_local QuadRunState run;
    return run;
}

// QV_ACT_QUAD_RUNS=0 draws quad by quad, so a benchmark can compare both in one build.
bool QuadRunsEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("QV_ACT_QUAD_RUNS");
        return value == nullptr || std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

}  // namespace

bool QuadRun::Open() { return CurrentRun().depth > 0; }

void QuadRun::Add(IGraphics* graphics, const TexturePtr& texture, const SpriteVertex* quad, std::uint32_t fvf) {
    QuadRunState& run = CurrentRun();
    if (run.quads > 0 && (graphics != run.graphics || texture.Get() != run.texture.Get() || fvf != run.fvf ||
                          run.quads >= kMaxRunQuads))
        Flush();
    if (run.quads == 0) {
        run.graphics = graphics;
        run.texture = texture;
        run.fvf = fvf;
        run.vertices.assign(quad, quad + 4);
    } else {
        if (run.quads == 1) {
            // The first quad goes from strip to list order.
            const SpriteVertex first[4] = {run.vertices[0], run.vertices[1], run.vertices[2], run.vertices[3]};
            run.vertices.assign({first[0], first[1], first[2], first[2], first[1], first[3]});
        }
        // A strip's second triangle is (v2, v1, v3): the same winding and vertex order.
        run.vertices.insert(run.vertices.end(), {quad[0], quad[1], quad[2], quad[2], quad[1], quad[3]});
    }
    ++run.quads;
}

void QuadRun::Flush() {
    QuadRunState& run = CurrentRun();
    if (run.quads == 0) return;
    IGraphics* graphics = run.graphics;
    const std::size_t quads = run.quads;
    run.quads = 0;
    graphics->SetTexture(run.texture, 0);
    if (quads == 1)
        graphics->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, run.vertices.data(), sizeof(SpriteVertex), run.fvf);
    else
        graphics->DrawPrimitiveUP(gfx::D3DPT_TRIANGLELIST, static_cast<std::uint32_t>(quads * 2), run.vertices.data(),
                                  sizeof(SpriteVertex), run.fvf);
    graphics->SetTexture(TexturePtr(), 0);
    run.texture = TexturePtr();
}

QuadRunScope::QuadRunScope() {
    if (QuadRunsEnabled()) ++CurrentRun().depth;
}

QuadRunScope::~QuadRunScope() {
    if (!QuadRunsEnabled()) return;
    QuadRunState& run = CurrentRun();
    if (run.depth == 1) QuadRun::Flush();
    --run.depth;
}

}  // namespace Act
