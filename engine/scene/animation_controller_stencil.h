// Varnok::AnimationControllerStencil: a 2D controller that either writes its picture into the
// stencil buffer as a mask (is_write), or draws only where its partner's last mask is (is_equal)
// or is not. Each mask takes the next value of one global counter (1 to 250, then 1 again), so
// masks drawn in one frame do not mix; a masked controller must draw after its partner.
//
// Threads: game thread only (the counter is a plain global).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scene/animation_controller_2d.h"

namespace Varnok {

// The mask value the next mask writer takes (1-250).
std::uint8_t NextStencilReference();
// Back to 1 (tests).
void ResetStencilReference();

class AnimationControllerStencil : public AnimationController2D {
public:
    using AnimationController2D::AnimationController2D;

    void Draw() override;

    // Not owned: the mask holder may die first; then this draws unmasked.
    void SetPartner(const std::shared_ptr<AnimationControllerBase>& partner) { partner_ = partner; }
    std::shared_ptr<AnimationControllerBase> GetPartner() const { return partner_.lock(); }

    // Script variables.
    bool isWrite = false;
    bool isEqual = false;

private:
    void DrawMask();
    void DrawMasked(const AnimationControllerBase& partner);

    std::weak_ptr<AnimationControllerBase> partner_;
};

}  // namespace Varnok
