/*
 * Adapts an act layer's chip map layout to the engine's IMap2DSource. Resolve turns a script value
 * into an ActMapSource that shares ownership of the layer and its layout, so both live as long as
 * the source. The source reads chips, tile info and drawing straight from them on each call.
 * InstallActMap2DSource hands Resolve to the Map2D resolver.
 */
#include "app/main/act_map2d_source.h"

#include <memory>
#include <vector>

#include "act/content/layer.h"
#include "act/content/map2d_layout.h"
#include "act/content/tile_resource.h"
#include "engine/scene/map2d_source.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

class ActMapSource final : public IMap2DSource {
public:
    ActMapSource(std::shared_ptr<Act::Layer> layer, std::shared_ptr<Act::Map2DLayout> layout)
        : layer_(std::move(layer)), layout_(std::move(layout)) {}

    // Rebuilt into the mutable vector on each call, so the returned span holds only until the next
    // call. Each placement points at its chip in the layout.
    std::span<const Map2DPlacement> Placements() const override {
        placements_.clear();
        for (const auto& c : layout_->chips) {
            placements_.push_back({&c, static_cast<std::uint32_t>(c.chipID), c.left, c.top, c.scaleX, c.scaleY,
                                   c.rotation});
        }
        return placements_;
    }
    bool HasTileResource() const override { return Tile() != nullptr; }
    bool FindTile(std::uint32_t id, Map2DTile& tile) const override {
        Act::TileResource* resource = Tile();
        // A layer without a tile resource, or an id the resource does not know, gives false.
        const Act::TileInfo* t = resource != nullptr ? resource->GetChipInfo(static_cast<int>(id)) : nullptr;
        if (t == nullptr) return false;
        tile = {t->width, t->height, t->boundType, t->boundLeft, t->boundTop, t->boundWidth, t->boundHeight};
        return true;
    }
    void Prepare(float left, float top, float right, float bottom) override {
        layout_->Arrange(left, top, right, bottom);
    }
    void Draw(float x, float y) override { layout_->Draw(x, y); }

private:
    // The layer's resource as a tile resource, or null.
    Act::TileResource* Tile() const {
        void* tile = nullptr;
        // A layer with no resource, or with a resource that is not a tile resource, gives null.
        if (!layer_->resource || !layer_->resource->QueryType(typeid(Act::TileResource), &tile)) return nullptr;
        return static_cast<Act::TileResource*>(tile);
    }

    std::shared_ptr<Act::Layer> layer_;
    std::shared_ptr<Act::Map2DLayout> layout_;
    mutable std::vector<Map2DPlacement> placements_;
};

// Gives null for non-instances, instances that are not act layers, layers without a shared
// reference, and layouts that are not chip maps.
std::shared_ptr<IMap2DSource> Resolve(const Sqrat::Object& value) {
    HSQUIRRELVM vm = value.GetVM();
    if (vm == nullptr || value.GetType() != OT_INSTANCE) return nullptr;
    // The value is pushed to read its instance and popped again, so the VM stack is left as it
    // was.
    sq_pushobject(vm, value.GetObject());
    Act::Layer* raw = Sqrat::GetInstance<Act::Layer>(vm, -1);
    sq_pop(vm, 1);
    std::shared_ptr<Act::Layer> layer = raw != nullptr ? raw->SharedReference() : nullptr;
    if (!layer) return nullptr;
    // The current key frame's layout; before any key frame is current, the first one's.
    const int key = layer->currentKey >= 0 ? layer->currentKey : 0;
    Act::KeyFrame* frame = layer->GetKeyFrame(key);
    auto layout = frame != nullptr ? std::dynamic_pointer_cast<Act::Map2DLayout>(frame->layout) : nullptr;
    if (!layout) return nullptr;
    return std::make_shared<ActMapSource>(std::move(layer), std::move(layout));
}

}  // namespace

void InstallActMap2DSource() { SetMap2DSourceResolver(Resolve); }

}  // namespace Varnok
