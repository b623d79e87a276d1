// Volumes: every audible object has its own volume (set by scripts) and a parent volume (set by
// the controller it hangs under); it sounds at their product, turned into an attenuation for its
// buffer. A volume controller has no sound: it hands its product down to its children, players
// and other controllers, so scripts build volume trees. Fades run on the sound signal.
//
// Threads: scripts call from the game thread, fade steps and the propagation they cause run on
// the sound thread. Each controller has its own mutex and holds it while it hands its volume
// down, always from parent to child; a child that would close a cycle is not added, so these
// locks are always taken in one order.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/services.h"

namespace ZQ4 {

class ComResourceRefDevice;

// 0.0..1.0; NaN is 1.0.
float ClampVolume(float v);
// Hundredths of a decibel for a volume: -10000 at 0.002 and below, else log10(v) * 3322 cut
// toward zero and kept inside -10000..0 (about 10 dB per halving).
std::int32_t VolumeAttenuation(float v);
// Sets the buffer's volume for v; nothing without a buffer.
void ApplyVolume(const ComResourceRefDevice* buffer, float v);

class IVolume {
public:
    // Own volume times parent volume.
    virtual float GetVolume() = 0;
    virtual void SetVolume(float volume) = 0;
    virtual void SetParentVolume(float volume) = 0;
    virtual ~IVolume() = default;
};

// Microseconds on the process clock, the time base of every fade.
std::uint64_t FadeClockUs();

// The course of a fade from start to target over timeMs, bent by exponent.
struct FadeCurve {
    float start = 1.0f;
    float target = 1.0f;
    float exponent = 1.0f;
    std::uint32_t timeMs = 0;
    std::uint64_t t0 = 0, t1 = 0;  // microseconds

    static FadeCurve Begin(float start, float target, float exponent, std::uint32_t timeMs);
    bool Done(std::uint64_t nowUs) const { return nowUs >= t1; }
    // (1 - h) * start + target * h with h = (whole ms elapsed / timeMs) ^ exponent. Unclamped.
    float At(std::uint64_t nowUs) const;
};

// Steps a fade on the sound signal for an owner held weakly: each tick calls step(owner, volume,
// last) with the curve's volume (the target at the end, when last is true). The slot goes after
// the last step, or at the first tick after the owner has gone.
template <class Owner, class Step>
SoundSignal::Connection ConnectFade(SoundSignal& signal, std::weak_ptr<Owner> owner, const FadeCurve& curve,
                                    Step step) {
    return signal.Connect(
        [owner = std::move(owner), curve, step = std::move(step)](const SoundSignal::Connection& self) {
            auto o = owner.lock();
            if (!o) {
                self.disconnect();
                return;
            }
            const std::uint64_t now = FadeClockUs();
            const bool last = curve.Done(now);
            if (last) self.disconnect();
            step(*o, last ? curve.target : curve.At(now), last);
        });
}

class VolumeController : public IVolume, public std::enable_shared_from_this<VolumeController> {
public:
    explicit VolumeController(std::shared_ptr<ISound> sound);
    ~VolumeController() override;
    VolumeController(const VolumeController&) = delete;
    VolumeController& operator=(const VolumeController&) = delete;

    float GetVolume() override;
    // Both clamp, store and propagate.
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

    // The child gets this controller's volume as its parent volume and is kept weakly. The same
    // child may be added twice; a child that has this controller below it (or is it) is ignored.
    void Add(const std::shared_ptr<IVolume>& child);
    // Hands the volume to every child alive; dead ones drop out.
    void Propagate();
    // Cancels the running fade and starts one from the current own volume (sound thread steps;
    // a time of 0 ends at the first step). The target is reached unclamped.
    void Fade(float target, float exponent, std::uint32_t timeMs);

    std::size_t ChildCount();
    float OwnVolume();

private:
    void PropagateLocked();
    bool Reaches(const VolumeController* node);

    std::shared_ptr<ISound> sound_;
    boost::signals2::scoped_connection fade_;
    std::mutex mutex_;
    float own_ = 1.0f;
    float parent_ = 1.0f;
    std::vector<std::weak_ptr<IVolume>> children_;
};

}  // namespace ZQ4
