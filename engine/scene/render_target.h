// Varnok::Renderer::RenderTarget, the script class "RenderTarget": an off-screen colour target
// made by size, switched to and from at chosen points of a command slot's sequence (a begin action
// at a lower order, an end action at a higher one).
//
// The target holds the factory's render-target wrapper, never its surface: the factory re-creates
// the texture after a device reset, and the actions read the surface when they run.
//
// Threads: game thread only.
#pragma once

#include <boost/signals2.hpp>

#include <cstdint>
#include <memory>

#include <squirrel.h>

#include "framework/d3d9_render_target.h"
#include "script/sqrat/object.h"

namespace Varnok::Renderer {

class CommandSlot;

class RenderTarget {
public:
    // Stores the size and makes a new texture of it, replacing the previous one.
    void Create(std::int32_t width, std::int32_t height);
    // Accepted for old scripts; does nothing.
    void Save() {}
    // Makes this target the device's render target 0 without saving the current one.
    void SetRenderTarget();
    // begin: the begin action (save the current target, switch to this one); else the end action
    // (switch back). One connection per action: a new call replaces the old one.
    void ConnectRenderSlot(CommandSlot* slot, std::int32_t order, bool begin);

    void Begin();
    void End();

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }
    const std::shared_ptr<ZQ4::D3D9RenderTarget>& Texture() const { return texture_; }

private:
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::shared_ptr<ZQ4::D3D9RenderTarget> texture_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> previous_;
    // Scoped: a destroyed target leaves its slots.
    boost::signals2::scoped_connection begin_;
    boost::signals2::scoped_connection end_;
};

// The RenderTarget instance the script object holds, or null for any other value.
const RenderTarget* RenderTargetOf(const Sqrat::Object& o);

// Registers the script class "RenderTarget" in v (after the CommandSlot class) and returns it for
// the caller to store.
Sqrat::Object RegisterRenderTargetClass(HSQUIRRELVM v);

}  // namespace Varnok::Renderer
