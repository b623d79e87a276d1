// Varnok::AnimationControllerTrail: a 2D controller that, instead of its key frames' layers,
// draws a ribbon along the recent positions of its world matrix, textured like the first sprite
// layer of the key frame last selected. Placing the controller somewhere new adds a point;
// placing it twice at the same spot adds nothing. It has no collision boxes.
//
// "length" is the number of points drawn (negative counts as 0, at most ZQ4::Trail::kMaxLength):
// lowering it shortens the ribbon at once, raising it again shows the stored points. "width" is
// the full width of the ribbon in world units.
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/scene/animation_controller_2d.h"
#include "framework/trail.h"

namespace Varnok {

class AnimationControllerTrail : public AnimationController2D {
public:
    AnimationControllerTrail() : AnimationControllerTrail(nullptr, nullptr) {}
    AnimationControllerTrail(Actor2D* owner, std::shared_ptr<AnimationSet2D> set)
        : AnimationController2D(owner, std::move(set), WithoutBoxes{}) {}
    ~AnimationControllerTrail() override;

    void SetWorldTransform(const ZQ4::MATRIX& m) override;
    // False, leaving the ribbon's texture, unless the key frame's first layer is a sprite layer.
    bool SetKeyFrame(std::int32_t keyFrame) override;
    void BuildCollision() override {}
    void ClearCollision() override {}
    void UpdateCollisionTransforms() override {}
    void Draw() override;

    const ZQ4::Trail& GetTrail() const { return trail_; }

    // Script variables.
    std::int32_t length = 0;
    std::int32_t width = 0;

private:
    ZQ4::Trail trail_;
    // Whether the key frame last selected began with a sprite layer; nothing is drawn otherwise.
    bool hasSpriteLayer_ = false;
};

}  // namespace Varnok
