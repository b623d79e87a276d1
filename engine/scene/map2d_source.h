// Varnok::IMap2DSource: what Map2D reads of a tile map that the act library loaded (a layer whose
// layout is a map layout): its tile placements, the tiles of its tile resource, and the layout's
// prepare and draw. The act library turns a script "layer" value into a source through the
// resolver it installs; until one is installed no value resolves, and Map2D does nothing with it,
// as for a layer without a map layout.
//
// Threads: the resolver is installed at start-up; everything else runs on the game thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "script/sqrat/object.h"

namespace Varnok {

// One placed tile, in the map's list order.
struct Map2DPlacement {
    const void* key;  // the act library's placement record: the owner of the tile's collision box
    std::uint32_t tileId;
    std::int32_t x, y;
    float scaleX, scaleY;
    float rotation;  // degrees
};

// A tile of the tile resource, as the tile's script binding names its fields.
struct Map2DTile {
    std::int16_t width, height;
    std::int16_t boundType;
    std::int16_t boundLeft, boundTop, boundWidth, boundHeight;
};

class IMap2DSource {
public:
    virtual ~IMap2DSource() = default;

    virtual std::span<const Map2DPlacement> Placements() const = 0;
    // False when the layer has no tile resource: then no tile is found.
    virtual bool HasTileResource() const = 0;
    // False for an id the tile resource does not have.
    virtual bool FindTile(std::uint32_t id, Map2DTile& tile) const = 0;
    // Prepares the tiles inside the rectangle (layout coordinates) for the next Draw.
    virtual void Prepare(float left, float top, float right, float bottom) = 0;
    // Draws the prepared tiles through the act library's graphics back end, shifted by (x, y).
    virtual void Draw(float x, float y) = 0;
};

// The source behind a script value; null when the value is not a layer with a map layout.
using Map2DSourceResolver = std::function<std::shared_ptr<IMap2DSource>(const Sqrat::Object& layer)>;

// An empty function removes the resolver.
void SetMap2DSourceResolver(Map2DSourceResolver resolver);
// Null when no resolver is installed or the value does not resolve.
std::shared_ptr<IMap2DSource> ResolveMap2DSource(const Sqrat::Object& layer);

}  // namespace Varnok
