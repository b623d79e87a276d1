// "EffectActor": the handle on a started effect that follows an engine controller.
#include "effects/bridge/effect_actor.h"

#include "effects/bridge/bridge_state.h"
#include "effects/core/effect_group.h"
#include "effects/kinds/effect_task.h"
#include "engine/scene/animation_controller_base.h"
#include "engine/scene/animation_controller_classes.h"
#include "engine/scene/command_slot.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

// The position starts at the origin and world starts as the identity, with followMode 0, so
// UpdateTransform places the effect at x, y, z until SetParent is called.
KvActor::KvActor() : ZQ4::VECTOR3{0.0f, 0.0f, 0.0f} {}

void KvActor::Release() {
    // Release only kills the group; the group's end callback is what later sets group back to
    // null.
    if (group != nullptr) group->Kill();
}

void KvActor::FadeOut() {
    if (group == nullptr) return;
    for (Kv::tEftBase* task : group->tasks) task->FadeOut();
}

void KvActor::SetParent(const Sqrat::Object& parentValue, float ox, float oy, bool followRotation) {
    // An "Actor2D" gives its controller, an "AnimationController2D" itself, anything else nothing.
    parent = GetAnimationControllerOf(parentValue);
    offsetX = ox;
    offsetY = oy;
    // Mode 3 takes the parent's whole transform and mode 1 takes only its translation.
    followMode = followRotation ? 3 : 1;
}

void KvActor::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    if (group == nullptr) return;
    ConnectDrawRange(LinkOf(group), slot, order);
}

void KvActor::UpdateTransform() {
    if (followMode == 0) {
        // In mode 0, world is x, y, z as a plain translation, so assigning x from the script moves
        // the effect on the next frame.
        world = ZQ4::MatrixTranslation(x, y, z);
        return;
    }
    std::shared_ptr<AnimationControllerBase> controller = parent.lock();
    // If the parent has gone, or SetParent was given a value that yields no controller, world
    // keeps its last value and the effect stays where it is.
    if (!controller) return;
    const ZQ4::MATRIX& p = *controller->GetWorldTransform();
    if (followMode == 3) {
        // The offset is applied in the parent's space: with the parent turned 90° about z and
        // placed at (100, 200), an offset of (5, 0) lands at about (100, 205).
        world = ZQ4::MatrixMultiply(ZQ4::MatrixTranslation(offsetX, offsetY, 0.0f), p);
    } else {
        // Only the parent's position plus the offset is used, and rotation and z are dropped: a
        // parent at (100, 200) with offset (5, 6) gives (105, 206, 0).
        world = ZQ4::MatrixTranslation(p.m[3][0] + offsetX, p.m[3][1] + offsetY, 0.0f);
    }
    // Following, the properties report where the effect is.
    x = world.m[3][0];
    y = world.m[3][1];
    z = world.m[3][2];
}

void RegisterEffectActor(Sqrat::Table& table) {
    // Instances come from the shared pool, which is the same allocator CreateActor uses, so the
    // script and the group's link can share one actor.
    Sqrat::Class<KvActor, Sqrat::SharedPoolAllocator<KvActor>> actor(table.GetVM(), "EffectActor");
    actor.Func("Release", &KvActor::Release)
        .Func("FadeOut", &KvActor::FadeOut)
        .Func("SetParent", &KvActor::SetParent)
        .Func("ConnectRenderSlot", &KvActor::ConnectRenderSlot)
        .Var("x", &KvActor::x)
        .Var("y", &KvActor::y)
        .Var("z", &KvActor::z);
    table.Bind("EffectActor", actor);
}

}  // namespace Varnok
