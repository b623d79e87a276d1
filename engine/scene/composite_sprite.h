// Varnok::CompositeSprite: a sprite that first renders its texture region through the engine
// object's built-in shaders into a shared off-screen composition target (so mask textures can
// colour it), then draws that target region like an ordinary sprite through the current camera.
//
// Composition targets: four process-wide entries; start-up registers the engine object's 256x256
// render target as 0 and its 512x512 one as 1. A composite uses the first target at least as large
// as its region; several composites share a target, each composing into it right before it shows
// it.
//
// Threads: game thread, inside the render step (composition targets take no lock).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/scene/animation_layer.h"
#include "framework/d3d9_render_target.h"
#include "framework/d3d9_shader.h"
#include "framework/sprite.h"

namespace Varnok {

class ISystem;

constexpr int kCompositionTargetCount = 4;
constexpr std::uint8_t kNoCompositionTarget = 4;

struct CompositionTarget {
    // Not owned: the engine object keeps the render target; an entry whose target has gone is
    // skipped.
    std::weak_ptr<ZQ4::D3D9RenderTarget> target;
    float width = 0, height = 0;
    // Vertex constants of the compose step: c0-c3 target pixels to clip space (rows), c4 and c5 the
    // source vectors (kept from one composition to the next).
    ZQ4::MATRIX matrix{};
    ZQ4::VECTOR4 sources[2]{};
};

// Index 0-3 (others ignored); an empty pointer clears the entry.
void SetCompositionTarget(const std::shared_ptr<ZQ4::D3D9RenderTarget>& target, int index);
const CompositionTarget& GetCompositionTarget(int index);
// The engine object's built-in shaders the compose step draws with: vertex 0 with pixel 1 (one
// mask), vertex 1 with pixel 2 (two masks).
struct CompositionShaders {
    std::shared_ptr<ZQ4::D3D9VertexShader> vertex[2];
    std::shared_ptr<ZQ4::D3D9PixelShader> pixel[2];
};
void SetCompositionShaders(CompositionShaders shaders);
// Start-up, after the engine object's Init: its render targets 0 and 1 become composition targets
// 0 and 1, and its shaders the compose shaders.
void RegisterCompositionTargets(ISystem& system);
// Shutdown and tests: every target and shader entry emptied.
void ClearCompositionTargets();

class CompositeSprite : public ZQ4::Sprite {
public:
    CompositeSprite() = default;
    ~CompositeSprite() override;

    // Compose, then Display.
    void Draw(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour) override;

    // The region (x, y, width, height) of texture in pixels, shown with its pivot (px, py) at the
    // origin. Picks the first composition target that holds width x height; with none the sprite
    // draws nothing until a later call finds one.
    virtual void SetComposition(const std::shared_ptr<ZQ4::D3D9Texture>& texture, float x, float y, float width,
                                float height, float pivotX, float pivotY);

    // Renders the region into the target's corner (0, 0), the source function binding the masks.
    void Compose();
    // Draws the target's region with world x parent x the camera's view-projection and the colour.
    void Display(const ZQ4::MATRIX& parent, const ZQ4::VECTOR4& colour);

    // The source function at index of list (the owning set's list, which may change size; the
    // index is checked at every composition). Null list: none.
    void SetSourceFunction(const SourceFunctionList* list, std::uint8_t index) {
        sources_ = list;
        sourceIndex_ = index;
    }
    const SourceFunctionList* GetSourceList() const { return sources_; }
    std::uint8_t GetSourceIndex() const { return sourceIndex_; }

    std::uint8_t GetTargetIndex() const { return targetIndex_; }
    // The take loader's composite selector minus 1; the sprite itself does not read it.
    std::uint8_t GetSelector() const { return selector_; }
    void SetSelector(std::uint8_t selector) { selector_ = selector; }
    const std::array<ZQ4::TexturedVertex, 4>& GetComposeQuad() const { return composeQuad_; }
    const std::array<ZQ4::TexturedVertex, 4>& GetDisplayQuad() const { return displayQuad_; }

private:
    std::array<ZQ4::TexturedVertex, 4> composeQuad_{};
    std::uint8_t targetIndex_ = kNoCompositionTarget;
    std::uint8_t selector_ = 1;
    const SourceFunctionList* sources_ = nullptr;
    std::uint8_t sourceIndex_ = 0;
    std::array<ZQ4::TexturedVertex, 4> displayQuad_{};
};

}  // namespace Varnok
