// Varnok::Renderer::Sprite, the script class "Sprite": puts a rectangle of a render target back on
// screen as a textured quad, drawn through the current camera into whichever target is current
// when its slot connection runs. It scales about its pivot, then moves to (x, y).
//
// The quad keeps the render target's texture as it was at "Init" (a later "Create" of the target
// makes a new texture the sprite does not follow); a texture the factory re-made after a device
// reset is picked up at the next draw.
//
// Threads: game thread only.
#pragma once

#include <boost/signals2.hpp>

#include <cstdint>
#include <memory>

#include <squirrel.h>

#include "framework/d3d9_render_target.h"
#include "framework/sprite.h"
#include "script/sqrat/object.h"

namespace Varnok::Renderer {

class CommandSlot;
class RenderTarget;

class Sprite {
public:
    // A script's "Init": anything but a RenderTarget instance is ignored.
    void Init(const Sqrat::Object& target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    // The pixel rectangle x, y, w, h of the target's texture.
    void InitWith(const RenderTarget& target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    // One connection: a new call replaces the previous one; a null slot only drops it.
    void ConnectRenderSlot(CommandSlot* slot, std::int32_t order);
    // The connected action.
    void Draw();

    ZQ4::Sprite& Quad() { return quad_; }

    float x = 0.0f, y = 0.0f;
    float sx = 1.0f, sy = 1.0f;
    float ox = 0.0f, oy = 0.0f;  // pivot
    float red = 1.0f, green = 1.0f, blue = 1.0f, alpha = 1.0f;
    std::int32_t blend = 0;
    std::int32_t filter = 1;  // 0 none, 1 point, 2 linear

private:
    // Points the quad at the source's current texture when it changed.
    void Bridge();

    ZQ4::Sprite quad_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> source_;
    std::shared_ptr<gfx::Texture> bridged_;
    std::int32_t rect_[4] = {};
    boost::signals2::scoped_connection connection_;
};

// The script class "Sprite" in v; returns it for the caller to store.
Sqrat::Object RegisterSpriteClass(HSQUIRRELVM v);

}  // namespace Varnok::Renderer
