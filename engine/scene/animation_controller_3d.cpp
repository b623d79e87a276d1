// The 3D controller: motions of a 3D set through its own take and mesh players.
#include "engine/scene/animation_controller_3d.h"

#include <cmath>
#include <limits>

#include "engine/scene/animation_set3d.h"
#include "framework/maths.h"

namespace Varnok {

namespace {
constexpr ZQ4::VECTOR4 kOpaqueWhite{1, 1, 1, 1};
// Take-player frames per update at normal speed.
constexpr std::int64_t kFramesPerUpdate = 16;
}  // namespace

AnimationController3D::AnimationController3D() = default;

AnimationController3D::AnimationController3D(Actor2D* owner, std::shared_ptr<AnimationSet3D> set)
    : AnimationControllerBase(owner), set_(std::move(set)) {}

AnimationController3D::~AnimationController3D() = default;

bool AnimationController3D::SetAnimationSet(std::shared_ptr<AnimationSet3D> set) {
    if (!set) return false;
    set_ = std::move(set);
    return true;
}

void AnimationController3D::SetWorldTransform(const ZQ4::MATRIX& m) {
    AnimationControllerBase::SetWorldTransform(m);
    takePlayer_.matrix = m;
    meshPlayer_.SetTransform(m);
}

void AnimationController3D::SetColor(float alpha, float red, float green, float blue) {
    colour_ = {red, green, blue, alpha};
}

bool AnimationController3D::SetMotion(std::int32_t id, std::int32_t take) {
    const AnimationSet3D::Entry* entry = set_ ? set_->Find(id) : nullptr;
    if (entry == nullptr) return false;
    motion = id;
    hasMotion_ = true;
    if (entry->take) {
        // A take whose node tree differs from the first one is refused by the player, and an id
        // naming no added take or motion changes nothing there.
        takePlayer_.AddTake(entry->take);
        takePlayer_.BuildNodes();
        takePlayer_.Play(static_cast<std::uint32_t>(take));
    }
    meshPlayer_.SetMesh(entry->mesh, entry->take ? &takePlayer_ : nullptr);
    return true;
}

std::int32_t AnimationController3D::GetFrame() const {
    const float frame = std::trunc(time_ * 0.01f);
    // Converting a float outside the integer range is undefined: hold it at the ends.
    if (!(frame > static_cast<float>(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (frame >= static_cast<float>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(frame);
}

void AnimationController3D::Update() {
    time_ += static_cast<float>(speed_) * 0.01f;
    // Truncated toward zero; a negative count wraps as the player's unsigned frame count.
    const std::int64_t frames = std::int64_t{speed_} * kFramesPerUpdate / 100;
    takePlayer_.Advance(static_cast<std::uint32_t>(frames));
    takePlayer_.UpdateMatrices();
    meshPlayer_.UpdateNodes();
}

void AnimationController3D::Draw() {
    meshPlayer_.Draw(ZQ4::MATRIX::Identity(), kOpaqueWhite);
}

void AnimationController3D::DrawAt(float x, float y) {
    DrawWithParent(ZQ4::MatrixTranslation(x, y, 0.0f));
}

void AnimationController3D::DrawWithParent(const ZQ4::MATRIX& parent) {
    meshPlayer_.Draw(parent, kOpaqueWhite);
}

}  // namespace Varnok
