// Trail controllers: the point history and the ribbon's draw.
#include "engine/scene/animation_controller_trail.h"

#include <algorithm>

#include "engine/scene/layer_kinds.h"

namespace Varnok {

AnimationControllerTrail::~AnimationControllerTrail() = default;

void AnimationControllerTrail::SetWorldTransform(const ZQ4::MATRIX& m) {
    world_ = m;
    trail_.SetHalfWidth(static_cast<float>(width) * 0.5f);
    // The history only grows here; a shorter length cuts the ribbon without forgetting points.
    const std::int32_t wanted = std::clamp(length, 0, ZQ4::Trail::kMaxLength);
    if (wanted > trail_.GetLength()) {
        trail_.SetLength(wanted);
    } else {
        trail_.LimitLength(wanted);
    }
    const ZQ4::VECTOR3 position{m.m[3][0], m.m[3][1], m.m[3][2]};
    if (const ZQ4::VECTOR3* newest = trail_.GetNewestPoint();
        newest != nullptr && newest->x == position.x && newest->y == position.y && newest->z == position.z)
        return;
    trail_.PushPoint(position);
}

bool AnimationControllerTrail::SetKeyFrame(std::int32_t k) {
    if (!AnimationController2D::SetKeyFrame(k)) return false;
    IAnimationLayer* first = current_->layerCount > 0 ? current_->layers[0] : nullptr;
    if (first == nullptr || first->Kind() != kSpriteLayer) {
        hasSpriteLayer_ = false;
        return false;
    }
    hasSpriteLayer_ = true;
    ZQ4::Sprite& sprite = static_cast<SpriteLayerData*>(first)->Get();
    trail_.SetTexture(*sprite.GetTexture());
    trail_.SetBlendMode(sprite.GetBlendMode());
    return true;
}

void AnimationControllerTrail::Draw() {
    if (!hasSpriteLayer_ || width == 0 || length == 0) return;
    // The ribbon keeps the pixel shader member the previous draw chose.
    ApplyFilter();
    trail_.Draw(ZQ4::MATRIX::Identity(), colour_);
}

}  // namespace Varnok
