// The controller base: world matrix, render connection, and the collision seam.
#include "engine/scene/animation_controller_base.h"

#include "engine/scene/command_slot.h"

namespace Varnok {

// A function-local static, so every controller without collision boxes of its own shares this one
// no-op object, built on first use.
NoControllerCollision& NoControllerCollision::Instance() {
    static NoControllerCollision none;
    return none;
}

// Starting with the shared no-op object keeps collision_ non-null, so the forwarding methods below
// never check it.
AnimationControllerBase::AnimationControllerBase(Actor2D* owner)
    : owner_(owner), collision_(&NoControllerCollision::Instance()) {}

AnimationControllerBase::~AnimationControllerBase() {
    // The slot must never call a controller that is going away.
    renderConnection_.disconnect();
    collisionRebuilt_ = nullptr;
    // Clears through whichever implementation is current; ownedCollision_ is still alive here,
    // because members are destroyed only after the destructor body.
    collision_->Clear();
    endMotion_ = nullptr;
    endTake_ = nullptr;
}

void AnimationControllerBase::SetWorldTransform(const ZQ4::MATRIX& m) {
    world_ = m;
}

void AnimationControllerBase::ClearCollision() {
    collision_->Clear();
}

void AnimationControllerBase::UpdateCollisionTransforms() {
    collision_->UpdateTransforms();
}

void AnimationControllerBase::AddToWorld(World2D* world, std::uint16_t group, std::uint16_t mask) {
    collision_->AddToWorld(world, group, mask);
}

void AnimationControllerBase::RemoveFromWorld(World2D* world) {
    collision_->RemoveFromWorld(world);
}

void AnimationControllerBase::SetCollision(std::unique_ptr<IControllerCollision> collision) {
    // The old boxes are cleared before the move assignment releases the old owned implementation;
    // a null argument falls back to the shared no-op object.
    collision_->Clear();
    ownedCollision_ = std::move(collision);
    collision_ = ownedCollision_ ? ownedCollision_.get() : &NoControllerCollision::Instance();
}

void AnimationControllerBase::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    // Leaving the old slot first keeps the one-connection rule, and a null slot then ends with no
    // connection.
    renderConnection_.disconnect();
    if (slot == nullptr) return;
    // The destructor disconnects first of all, so the raw this never dangles.
    renderConnection_ = slot->Connect(order, [this] { Draw(); });
}

void AnimationControllerBase::ConnectRenderCallable(Renderer::CommandSlot* slot, std::int32_t order,
                                                     std::function<void()> draw) {
    renderConnection_.disconnect();
    if (slot == nullptr) return;
    // Nothing here ties the callable's captures to this controller's lifetime; only the
    // destructor's disconnect ends the entry.
    renderConnection_ = slot->Connect(order, std::move(draw));
}

void AnimationControllerBase::DisconnectRenderSlot() {
    renderConnection_.disconnect();
}

}  // namespace Varnok
