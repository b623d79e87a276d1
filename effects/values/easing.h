// Kv::cEasing<T>: a value that runs a curve from a start value to an end value over a duration,
// for T = float, Kv::Vec3 and Kv::Color. Easings are members of one task or instance and are
// updated on the job threads: they allocate nothing and take no lock.
#pragma once

#include <cstdint>

#include "effects/values/color.h"
#include "effects/values/vec3.h"

namespace Kv {

enum EasingMode : std::uint8_t { kEasingStopped = 0, kEasingOnce = 1, kEasingRepeat = 2, kEasingBackAndForth = 3 };
enum EasingCurve : std::uint8_t {
    kCurveLinear = 0,
    kCurveEaseIn = 1,       // start + (end - start) u^p
    kCurveEaseOut = 2,      // start + (end - start) (1 - (1 - u)^p)
    kCurveAccelerate = 3,   // two parabolas meeting at the middle
};

class cEasingBase {};

template <class T>
class cEasing : public cEasingBase {
public:
    // If the mode is not stopped: the value at the present elapsed time, then the time advances
    // by step and the mode's end rule applies once it is passed.
    void update(float step);
    // Multiplies current, start and end; colour channels are limited to 0..255 and truncated.
    void scale(float factor);
    // Writes the value at the elapsed time into out. Curve 3 writes its acceleration time back
    // into the parameter; a curve outside 0..3 leaves out untouched.
    void evaluate(T& out, const T& from, const T& to);
    // Begins a move; equal values stop the easing without touching the other timing fields.
    void set(float duration, std::uint8_t curveNumber, float parameter, const T& from, const T& to);

    std::uint8_t mode = kEasingStopped;
    std::uint8_t curve = kCurveLinear;
    float param = 2.0f;
    float elapsed = 0;
    float duration = 60.0f;
    T current{};
    T start{};
    T end{};
};

extern template class cEasing<float>;
extern template class cEasing<Vec3>;
extern template class cEasing<Color>;

// The curve parameter of a stored easing: strength x 8 / 255, and -1 for curve 3 with strength 0
// (the evaluation then chooses the acceleration time).
float StoredEasingParameter(std::uint8_t curve, std::uint8_t strength);

// Starts an easing from a stored pair, its curve and strength bytes, and the kind's duration.
template <class T>
void StartStoredEasing(cEasing<T>& easing, const T& from, const T& to, std::uint8_t curve, std::uint8_t strength,
                       float duration) {
    easing.set(duration, curve, StoredEasingParameter(curve, strength), from, to);
}

// The value at a time of a once-mode float easing from start to end (start when they are equal).
float EasedValueAt(std::uint8_t curve, float duration, float parameter, float time, float start, float end);

// A value over a life fraction u: start to middle over the first half, middle to end over the second.
inline float ThreePoint(float start, float middle, float end, float u) {
    return u < 0.5f ? start + (middle - start) * (2.0f * u) : middle + (end - middle) * (2.0f * (u - 0.5f));
}

}  // namespace Kv
