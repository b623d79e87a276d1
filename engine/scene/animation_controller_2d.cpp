// The 2D controller's playback state machine and its draw.
#include "engine/scene/animation_controller_2d.h"

#include <algorithm>

#include "engine/scene/animation_set2d.h"
#include "engine/scene/layer_kinds.h"
#include "framework/d3d9_device_context.h"

namespace Varnok {

namespace {
// Sampler filters beyond the table (none, point, linear, Gaussian quad) draw with the last entry.
constexpr int kLastFilter = ZQ4::kTextureFilterCount - 1;
}  // namespace

// Delegates with no owner and no set. Play(nullptr) then matches the null set_ and registers
// nothing, but collision boxes are still created.
AnimationController2D::AnimationController2D() : AnimationController2D(nullptr, nullptr) {}

AnimationController2D::AnimationController2D(Actor2D* owner, std::shared_ptr<AnimationSet2D> set)
    : AnimationControllerBase(owner) {
    Play(std::move(set));
    // Boxes are attached after Play; the WithoutBoxes form below skips this step.
    SetCollision(std::make_unique<ControllerCollision>(owner));
}

AnimationController2D::AnimationController2D(Actor2D* owner, std::shared_ptr<AnimationSet2D> set,
                                             WithoutBoxes)
    : AnimationControllerBase(owner) {
    Play(std::move(set));
}

AnimationController2D::~AnimationController2D() {
    // Unregistering here keeps the set from holding a pointer to a destroyed controller among its
    // players.
    if (set_) set_->RemovePlayer(this);
}

void AnimationController2D::Play(std::shared_ptr<AnimationSet2D> set) {
    // Returning early for the same set keeps one controller from being registered twice with that
    // set.
    if (set == set_) return;
    if (set_) set_->RemovePlayer(this);
    set_ = std::move(set);
    if (set_) set_->AddPlayer(this);
}

void AnimationController2D::Init(std::shared_ptr<AnimationSet2D> set) {
    if (set) Play(std::move(set));
    // Only a controller that already had a take selected is re-pointed; one that was never started
    // stays without a take or key frame.
    if (take_ == nullptr) return;
    Actor2DTakeData* first = set_ ? set_->FindMotion(static_cast<std::uint32_t>(motion)) : nullptr;
    take_ = first;
    if (first == nullptr || first->keyFrameCount == 0) {
        current_ = nullptr;
        return;
    }
    // The old index is kept when it fits the new take; key frame 5 of a new three-frame take falls
    // back to 0.
    if (keyFrame < 0 || keyFrame >= first->keyFrameCount) keyFrame = 0;
    current_ = &first->keyFrames[keyFrame];
    OnKeyFrameChanged();
}

void AnimationController2D::SetColor(float alpha, float red, float green, float blue) {
    colour_ = {red, green, blue, alpha};
}

Actor2DTakeData* AnimationController2D::TakeOfMotion(Actor2DTakeData* take, std::int32_t n) {
    if (take == nullptr || n < 0) return nullptr;
    while (take->previous != nullptr) take = take->previous;
    for (std::int32_t i = 0; i < n && take != nullptr; ++i) take = take->next;
    return take;
}

bool AnimationController2D::SelectTake(std::int32_t n) {
    Actor2DTakeData* target = TakeOfMotion(take_, n);
    if (target == nullptr || target->keyFrameCount == 0) return false;
    take_ = target;
    keyTake = n;
    return true;
}

bool AnimationController2D::SetMotion(std::int32_t id, std::int32_t take) {
    Actor2DTakeData* first = set_ ? set_->FindMotion(static_cast<std::uint32_t>(id)) : nullptr;
    // Checked before anything changes, so a refused call leaves the controller as it was.
    Actor2DTakeData* target = TakeOfMotion(first, take);
    if (target == nullptr || target->keyFrameCount == 0) return false;
    motion = id;
    // SelectTake walks from take_, so take_ is set to the motion's first take before SetTake runs.
    take_ = first;
    return SetTake(take);
}

bool AnimationController2D::SetTake(std::int32_t take) {
    if (!SelectTake(take)) return false;
    SetKeyFrame(0);
    return true;
}

bool AnimationController2D::SetKeyFrame(std::int32_t k) {
    if (take_ == nullptr || k < 0 || k >= take_->keyFrameCount) return false;
    current_ = &take_->keyFrames[k];
    keyFrame = k;
    // A key frame's time is where it ends in the take, so key frame k starts at key frame k-1's
    // time. With keyFrames[1].time = 300, key frame 2 starts both clocks at 300.
    time_ = takeTime_ = k == 0 ? 0 : take_->keyFrames[k - 1].time;
    OnKeyFrameChanged();
    return true;
}

std::int32_t AnimationController2D::KeyFrameIndex() const {
    return std::clamp<std::int32_t>(keyFrame, 0, std::max<std::int32_t>(take_->keyFrameCount - 1, 0));
}

void AnimationController2D::SetFrame(std::int32_t frame) {
    if (take_ == nullptr) return;
    // Example: frame 7 gives time 700; with a take length of 500 the take time becomes 200.
    time_ = static_cast<std::uint32_t>(frame) * 100u;
    const std::uint32_t length = take_->length;
    const std::uint32_t old = takeTime_;
    // A take of length 0 does not wrap.
    takeTime_ = length == 0 ? time_ : time_ % length;
    if (current_ == nullptr) return;
    // A smaller take time moves back. From key frame 3 with end times 100, 300 and 450, a take
    // time of 200 steps back to key frame 1, whose range from 100 to 300 holds it.
    if (takeTime_ < old) {
        std::int32_t k = KeyFrameIndex();
        bool stepped = false;
        while (k > 0 && takeTime_ < take_->keyFrames[k - 1].time) {
            --k;
            stepped = true;
        }
        if (stepped) {
            keyFrame = k;
            current_ = &take_->keyFrames[k];
            OnKeyFrameChanged();
        }
    } else if (takeTime_ >= current_->time) {
        NextKeyFrame();
    }
}

void AnimationController2D::Update() {
    if (current_ == nullptr) return;
    // Speed 100 adds one frame (100 hundredths) per Update; speed 50 needs two Updates per frame.
    time_ += static_cast<std::uint32_t>(speed_);
    takeTime_ += static_cast<std::uint32_t>(speed_);
    // Only the current key frame's end is checked here; NextKeyFrame then moves past every key
    // frame the take time has passed.
    if (takeTime_ >= current_->time) NextKeyFrame();
}

void AnimationController2D::NextKeyFrame() {
    if (take_ == nullptr || take_->keyFrameCount == 0) return;
    bool wrapped = false;
    for (;;) {
        // Computed in 64 bits and held at 0, so a keyFrame of INT32_MAX cannot overflow and a
        // script-written -5 restarts at key frame 0.
        const std::int64_t k = std::max<std::int64_t>(std::int64_t{keyFrame} + 1, 0);
        if (k < take_->keyFrameCount) {
            keyFrame = static_cast<std::int32_t>(k);
            current_ = &take_->keyFrames[k];
        } else if (take_->loop == 0) {
            OnTakeEnd();
            return;
        } else {
            const std::uint32_t length = take_->length;
            // Example: take time 530 in a take of length 500 wraps to 30, and the loop resumes
            // from key frame 0.
            takeTime_ = length == 0 ? 0 : takeTime_ % length;
            keyFrame = 0;
            current_ = &take_->keyFrames[0];
            // After one wrap the take time is below the take's end; a second one only happens for a
            // take of length 0, which rests on its first key frame.
            if (wrapped) break;
            wrapped = true;
        }
        // Stops at the first key frame whose end still lies ahead of the take time.
        if (takeTime_ < current_->time) break;
    }
    OnKeyFrameChanged();
}

void AnimationController2D::OnTakeEnd() {
    // The functions may drop the last script reference to this controller.
    const std::shared_ptr<AnimationControllerBase> keep = weak_from_this().lock();
    if (endTake_) {
        const Actor2DTakeData* before = take_;
        // The function is copied before the call, so the running function stays alive even if it
        // reassigns endTake_.
        Callback f = endTake_;
        f();
        // A take chosen inside the function wins, and nothing else runs.
        if (take_ != before) return;
    }
    Actor2DTakeData* next = take_ != nullptr ? take_->next : nullptr;
    // A next take without key frames counts as the end of the motion.
    if (next != nullptr && next->keyFrameCount > 0) {
        // keyTake moves with take_ one link down the chain, so both still name the same take.
        ++keyTake;
        take_ = next;
        SetKeyFrame(0);
        return;
    }
    if (endMotion_) {
        Callback f = endMotion_;
        f();
    }
}

void AnimationController2D::OnKeyFrameChanged() {
    // The owner's rebuild function may drop the last reference to this controller.
    std::shared_ptr<AnimationControllerBase> keep;
    // The keep-alive lock is taken only when a rebuild function exists.
    if (collisionRebuilt_) keep = weak_from_this().lock();
    BuildCollision();
    UpdateCollisionTransforms();
}

void AnimationController2D::BuildCollision() {
    if (current_ == nullptr) return;
    Collision().Build(current_);
    if (collisionRebuilt_) {
        Callback f = collisionRebuilt_;
        f();
    }
}

void AnimationController2D::SetCollisionTransform(const float position[4], const float basis[3][4]) {
    Collision().SetTransform(position, basis);
}

void AnimationController2D::SetCollisionScaling(float x, float y, float z) {
    Collision().SetScaling(x, y, z, current_);
}

void AnimationController2D::SetCollisionRotation(float x, float y, float z) {
    Collision().SetRotation(x, y, z);
}

std::int32_t AnimationController2D::GetTakeValue(std::int32_t i) const {
    // A missing take, or an index other than 0 or 1, reads as 0 instead of failing.
    if (take_ == nullptr || i < 0 || i >= 2) return 0;
    return take_->values[i];
}

std::int32_t AnimationController2D::GetFrameFlag(std::int32_t i) const {
    if (current_ == nullptr || i < 0 || i >= 2) return 0;
    return static_cast<std::int32_t>(current_->flags[i]);
}

std::int32_t AnimationController2D::GetFrameValue(std::int32_t i) const {
    // Indices 0 to 23 are accepted; any other index, or no current key frame, reads 0.
    if (current_ == nullptr || i < 0 || i >= 24) return 0;
    return current_->values[i];
}

std::int32_t AnimationController2D::GetPointX(std::int32_t i) const {
    if (current_ == nullptr || i < 0 || i >= current_->pointCount) return 0;
    return current_->points[i].x;
}

std::int32_t AnimationController2D::GetPointY(std::int32_t i) const {
    if (current_ == nullptr || i < 0 || i >= current_->pointCount) return 0;
    return current_->points[i].y;
}

void AnimationController2D::GetPoint(std::int32_t i, float& x, float& y) const {
    x = static_cast<float>(GetPointX(i));
    y = static_cast<float>(GetPointY(i));
}

std::shared_ptr<ZQ4::D3D9Texture> AnimationController2D::GetTexture() {
    if (current_ == nullptr || current_->layerCount == 0) return {};
    IAnimationLayer* first = current_->layers[0];
    // Kind() is checked before the static_cast, so only sprite layers are treated as
    // SpriteLayerData.
    if (first == nullptr || first->Kind() != kSpriteLayer) return {};
    return *static_cast<SpriteLayerData*>(first)->Get().GetTexture();
}

void AnimationController2D::ApplyShaderIndex() const {
    ZQ4::CurrentShaderIndex = shader_;
}

void AnimationController2D::ApplyFilter() const {
    // Without a device context or a device, the sampler filter is left unchanged.
    if (ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get(); ctx != nullptr && ctx->GetDevice())
        ctx->SetTextureFilter(std::min<int>(filter_, kLastFilter));
}

ZQ4::VECTOR4 AnimationController2D::LayerColour(const ZQ4::VECTOR4& layer) const {
    // Example: a colour alpha of 0.8 with a layer alpha of 0.5 draws at 0.4; with shader 1 the
    // layer colour is ignored and 0.8 is used.
    if (shader_ == 1) return colour_;
    return {colour_.x * layer.x, colour_.y * layer.y, colour_.z * layer.z, colour_.w * layer.w};
}

void AnimationController2D::DrawLayers() {
    for (std::uint8_t i = 0; i < current_->layerCount; ++i) {
        IAnimationLayer* layer = current_->layers[i];
        // Null layer slots are skipped, and every layer is drawn with the controller's world
        // matrix.
        if (layer != nullptr) layer->Draw(world_, LayerColour(*layer->Colour()));
    }
}

void AnimationController2D::Draw() {
    if (current_ == nullptr) return;
    // The shader index and filter are set on shared state before any layer draws, so each
    // controller's draw applies its own settings.
    ApplyShaderIndex();
    ApplyFilter();
    DrawLayers();
}

}  // namespace Varnok
