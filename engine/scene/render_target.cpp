/*
 * Gives a RenderTarget its texture and the two slot actions that switch the device's render target
 * 0 to it and back. Begin remembers the wrapper that is current and switches to this one; End
 * switches back to the remembered wrapper and forgets it, so an End without a Begin before it
 * changes nothing. Each switch reads the surface from the wrapper when it runs.
 */
#include "engine/scene/render_target.h"

#include "engine/scene/command_slot.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {
namespace {

// Render target 0 := surface. A missing surface is refused by the device, so the current target
// stays; not asking at all has the same effect.
void SetTarget0(const std::shared_ptr<gfx::Surface>& surface) {
    if (!surface || !ZQ4::g_DeviceContext || !ZQ4::g_DeviceContext->GetDevice()) return;
    ZQ4::g_DeviceContext->GetDevice()->SetRenderTarget(0, surface);
}

}  // namespace

void RenderTarget::Create(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
    texture_.reset();
    // A zero or negative size still stores the size but leaves no texture, so SetRenderTarget and
    // Begin's switch then do nothing.
    if (width > 0 && height > 0) {
        texture_ = ZQ4::CreateRenderTargetTexture(static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height));
    }
}

void RenderTarget::SetRenderTarget() {
    if (texture_) SetTarget0(texture_->GetSurface());
}

void RenderTarget::Begin() {
    previous_ = ZQ4::g_DeviceContext ? ZQ4::g_DeviceContext->GetCurrentRenderTarget() : nullptr;
    SetRenderTarget();
}

void RenderTarget::End() {
    if (previous_) SetTarget0(previous_->GetSurface());
    previous_.reset();
}

void RenderTarget::ConnectRenderSlot(CommandSlot* slot, std::int32_t order, bool begin) {
    boost::signals2::scoped_connection& stored = begin ? begin_ : end_;
    // Disconnecting first means a null slot only drops the old action for that side.
    stored.disconnect();
    if (slot == nullptr) return;
    // The connection dies with this target (scoped), so the raw this never dangles.
    if (begin) {
        stored = slot->Connect(order, [this] { Begin(); });
    } else {
        stored = slot->Connect(order, [this] { End(); });
    }
}

const RenderTarget* RenderTargetOf(const Sqrat::Object& o) {
    HSQUIRRELVM v = o.GetVM();
    if (v == nullptr) return nullptr;
    // The object is pushed so GetInstance can read it at the stack top, then popped to leave the
    // stack as it was.
    sq_pushobject(v, o.GetObject());
    const RenderTarget* rt = Sqrat::GetInstance<RenderTarget>(v, -1);
    sq_pop(v, 1);
    return rt;
}

Sqrat::Object RegisterRenderTargetClass(HSQUIRRELVM v) {
    Sqrat::Class<RenderTarget, Sqrat::SharedPoolAllocator<RenderTarget>> target(v, "RenderTarget");
    target.Func("Create", &RenderTarget::Create)
        .Func("Save", &RenderTarget::Save)
        .Func("SetRenderTarget", &RenderTarget::SetRenderTarget)
        .Func("ConnectRenderSlot", &RenderTarget::ConnectRenderSlot);
    return target;
}

}  // namespace Varnok::Renderer
