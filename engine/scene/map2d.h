// Varnok::ActMap2D (script class "Map2D"): connects a tile map of the act library (a layer with a
// map layout, read through IMap2DSource) to the engine scene. It draws the map in command slots,
// puts a collision box per placed tile into a World2D, and calls a script function per placed
// tile so that the game can spawn things there.
//
//   left, top, right, bottom  the part of the map prepared for drawing (default 0, 0, 1280, 800)
//   margin                    an origin subtracted from every tile position ("SetMargin")
//   offset_x, offset_y        where the prepared tiles are drawn
//
// Boxes and connections live until the map is destroyed: then every connection ends and every
// box leaves its world. Every connection made is kept, so one map can draw in several slots or
// several layouts. A value that is not a layer with a map layout (or, for boxes and events, has
// no tile resource), a tile id the resource lacks, a world or slot that is not one: nothing
// happens, without an error.
//
// Threads: game thread only (script calls; the draw runs inside the render function).
#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scene/map2d_source.h"
#include "script/sqrat/function.h"
#include "script/sqrat/table.h"

namespace Varnok {

class World2D;
struct Map2DCollisionRecord;

namespace Renderer {
class CommandSlot;
}

class ActMap2D {
public:
    ActMap2D();
    ~ActMap2D();
    ActMap2D(const ActMap2D&) = delete;
    ActMap2D& operator=(const ActMap2D&) = delete;

    void SetMargin(float x, float y);

    // Calls function once per placement whose tile is found, in list order, with this = env and
    // (tile id, x, y, x + tile width, y + tile height), positions less the margin truncated to
    // whole numbers. A failing call is logged and the next placement follows.
    void CreateEvent(IMap2DSource& source, const Sqrat::Function& function);
    // One collision record per call: a box per placement whose tile is found, added to world with
    // the low 16 bits of group and mask -1 (also a record without boxes is kept).
    void CreateCollision(IMap2DSource& source, const std::shared_ptr<World2D>& world, std::int32_t group,
                         float dx, float dy);
    // Adds a connection (group = order, at the back) that draws source with (x, y).
    void ConnectRenderSlot(const std::shared_ptr<IMap2DSource>& source, Renderer::CommandSlot& slot,
                           std::int32_t order, float x, float y);
    // The draw action: a fresh state cache and no pixel shader, the prepare rectangle, the draw at
    // the offset, a fresh state cache again.
    void Draw(IMap2DSource& source, float x, float y);

    std::size_t ConnectionCount() const;
    std::size_t CollisionRecordCount() const { return records_.size(); }

    float left = 0.0f;
    float top = 0.0f;
    float right = 1280.0f;
    float bottom = 800.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;

private:
    float marginX_ = 0.0f;
    float marginY_ = 0.0f;
    std::vector<Map2DCollisionRecord*> records_;  // from the process-wide record pool
    std::vector<boost::signals2::connection> connections_;
};

// Registers "Map2D" in the engine's script table (start-up's Map2D step).
void RegisterMap2D(Sqrat::Table& table);

}  // namespace Varnok
