// Volumes, attenuation and volume controllers.
#include "engine/input_sound/sound_volume.h"

#include <cmath>

#include "engine/input_sound/sound_dsound8.h"
#include "platform/clock/clock.h"

namespace ZQ4 {

float ClampVolume(float v) {
    // The negated test sends NaN to 1 as well as every value from 1 up.
    if (!(v < 1.0f)) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    return v;
}

std::int32_t VolumeAttenuation(float v) {
    if (v <= 0.002f) return platform::sound::kVolumeMin;
    // 3322 per decade is about 1000 per halving: 0.5 gives -1000, while 0.0021 gives about -8896,
    // just above the jump to the minimum at 0.002.
    const float a = std::log10(v) * 3322.0f;
    if (!(a < 0.0f)) return platform::sound::kVolumeMax;  // NaN too: a value past 1 plays full
    if (a <= static_cast<float>(platform::sound::kVolumeMin)) return platform::sound::kVolumeMin;
    // The cast cuts toward zero: 0.3 gives -1737.06, stored as -1737.
    return static_cast<std::int32_t>(a);
}

void ApplyVolume(const ComResourceRefDevice* buffer, float v) {
    if (buffer != nullptr && buffer->Get() != nullptr) buffer->Get()->SetVolume(VolumeAttenuation(v));
}

std::uint64_t FadeClockUs() {
    return platform::Clock().NowNs() / 1000u;
}

FadeCurve FadeCurve::Begin(float start, float target, float exponent, std::uint32_t timeMs) {
    FadeCurve c;
    c.start = start;
    c.target = target;
    c.exponent = exponent;
    c.timeMs = timeMs;
    c.t0 = FadeClockUs();
    // The product is taken in 64 bits, so a long time in milliseconds cannot overflow when turned
    // into microseconds.
    c.t1 = c.t0 + std::uint64_t{timeMs} * 1000u;
    return c;
}

float FadeCurve::At(std::uint64_t nowUs) const {
    // Whole milliseconds only. Example: timeMs 1000, exponent 2, 500 ms elapsed give h 0.25, so a
    // fade from 1 to 0 reads 0.75. With timeMs 0, t1 equals t0 and ConnectFade uses the target
    // instead.
    const auto elapsedMs = static_cast<float>((nowUs - t0) / 1000u);
    const float h = std::pow(elapsedMs / static_cast<float>(timeMs), exponent);
    return (1.0f - h) * start + target * h;
}

VolumeController::VolumeController(std::shared_ptr<ISound> sound) : sound_(std::move(sound)) {}

VolumeController::~VolumeController() = default;

float VolumeController::GetVolume() {
    std::lock_guard lock(mutex_);
    return own_ * parent_;
}

float VolumeController::OwnVolume() {
    std::lock_guard lock(mutex_);
    return own_;
}

void VolumeController::SetVolume(float volume) {
    std::lock_guard lock(mutex_);
    own_ = ClampVolume(volume);
    PropagateLocked();
}

void VolumeController::SetParentVolume(float volume) {
    std::lock_guard lock(mutex_);
    parent_ = ClampVolume(volume);
    PropagateLocked();
}

bool VolumeController::Reaches(const VolumeController* node) {
    if (this == node) return true;
    // The live children are copied under this lock and searched after it is released, so the
    // depth-first search holds at most one controller mutex at a time.
    std::vector<std::shared_ptr<IVolume>> children;
    {
        std::lock_guard lock(mutex_);
        for (const auto& w : children_) {
            if (auto c = w.lock()) children.push_back(std::move(c));
        }
    }
    for (const auto& c : children) {
        // Players cannot have children, so only controllers are searched further.
        auto* controller = dynamic_cast<VolumeController*>(c.get());
        if (controller != nullptr && controller->Reaches(node)) return true;
    }
    return false;
}

void VolumeController::Add(const std::shared_ptr<IVolume>& child) {
    if (!child) return;
    // A cycle would hand volumes round for ever.
    auto* controller = dynamic_cast<VolumeController*>(child.get());
    // Reaches also holds when the child is this controller itself.
    if (controller != nullptr && controller->Reaches(this)) return;
    std::lock_guard lock(mutex_);
    // The child's lock is taken while this controller's is held, which is the parent-to-child
    // order the locking relies on.
    child->SetParentVolume(own_ * parent_);
    children_.push_back(child);
}

void VolumeController::Propagate() {
    std::lock_guard lock(mutex_);
    PropagateLocked();
}

void VolumeController::PropagateLocked() {
    const float v = own_ * parent_;
    for (auto it = children_.begin(); it != children_.end();) {
        if (auto child = it->lock()) {
            child->SetParentVolume(v);
            ++it;
        } else {
            // Children that have been destroyed are dropped here, so ChildCount counts only the
            // entries left after the last propagation.
            it = children_.erase(it);
        }
    }
}

std::size_t VolumeController::ChildCount() {
    std::lock_guard lock(mutex_);
    return children_.size();
}

void VolumeController::Fade(float target, float exponent, std::uint32_t timeMs) {
    fade_.disconnect();
    if (!sound_) return;
    // OwnVolume takes the mutex itself, so it is read before any lock is held here.
    const FadeCurve curve = FadeCurve::Begin(OwnVolume(), target, exponent, timeMs);
    // weak_from_this is empty unless the controller is owned by a shared_ptr; such a fade
    // disconnects at its first tick without a step.
    fade_ = ConnectFade(sound_->GetSignal(), weak_from_this(), curve,
                        [](VolumeController& c, float volume, bool) {
                            std::lock_guard lock(c.mutex_);
                            c.own_ = volume;
                            // Each step hands the new product to the children on the sound thread,
                            // under the same lock.
                            c.PropagateLocked();
                        });
}

}  // namespace ZQ4
