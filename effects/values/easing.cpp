// Easing curves: evaluation per channel in floats, update with the end rules of the play modes.
#include "effects/values/easing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/maths.h"

namespace Kv {

namespace {

// How a channel moves at time t: curves 0-2 blend by one factor shared by every channel, curve 3
// runs two parabolas with the acceleration time a and the half length h.
struct Shape {
    std::uint8_t curve;
    float t, d;
    float factor;  // curves 0-2: value = end + (start - end) x factor
    float a, h;    // curve 3
};

// Returns false when the curve is unknown (the value is left as it was).
bool MakeShape(std::uint8_t curve, float t, float d, float& param, Shape& shape) {
    shape = {curve, t, d, 0, 0, 0};
    switch (curve) {
    case kCurveLinear:
        shape.factor = (d - t) / d;
        return true;
    case kCurveEaseIn:
        shape.factor = 1 - ZQ4::Pow(t / d, param);
        return true;
    case kCurveEaseOut:
        shape.factor = ZQ4::Pow((d - t) / d, param);
        return true;
    case kCurveAccelerate: {
        const float m = d * 0.5f - 1 >= 0 ? d * 0.5f : 1.0f;
        // A parameter above m would keep a longer acceleration time, after which the two pieces
        // no longer meet and the value jumps or runs away from the end; m is used instead.
        param = m;
        shape.a = m;
        shape.h = std::max(std::floor(d * 0.5f), 1.0f);
        return true;
    }
    default:
        return false;
    }
}

float Channel(const Shape& s, float from, float to) {
    if (s.curve != kCurveAccelerate) return to + (from - to) * s.factor;
    const float k = (to - from) * 0.5f / ((2 * s.h - s.a) * s.a);
    if (s.t < s.a) return from + k * s.t * s.t;
    return to - k * (s.t - s.d) * (s.t - s.d);
}

void Apply(const Shape& s, float& out, float from, float to) {
    out = Channel(s, from, to);
}

void Apply(const Shape& s, Vec3& out, const Vec3& from, const Vec3& to) {
    out = {Channel(s, from.x, to.x), Channel(s, from.y, to.y), Channel(s, from.z, to.z)};
}

void Apply(const Shape& s, Color& out, Color from, Color to) {
    Color result;
    for (int i = 0; i < 4; ++i) {
        const float channel = Channel(s, from.byte(i) / 255.0f, to.byte(i) / 255.0f);
        result.setByte(i, ClampChannel(channel * 255.0f));
    }
    out = result;
}

bool Same(float a, float b) {
    return a == b;
}
bool Same(const Vec3& a, const Vec3& b) {
    return Vec3Equal(a, b);
}
bool Same(Color a, Color b) {
    return a == b;
}

float Scaled(float v, float f) {
    return v * f;
}
Vec3 Scaled(const Vec3& v, float f) {
    return v * f;
}
Color Scaled(Color c, float f) {
    Color out;
    for (int i = 0; i < 4; ++i) out.setByte(i, ClampChannel(c.byte(i) * f));
    return out;
}

}  // namespace

template <class T>
void cEasing<T>::evaluate(T& out, const T& from, const T& to) {
    if (duration < kZero) {
        out = from;
        return;
    }
    if (elapsed >= duration) {
        out = to;
        return;
    }
    Shape shape;
    if (!MakeShape(curve, elapsed, duration, param, shape)) return;
    Apply(shape, out, from, to);
}

template <class T>
void cEasing<T>::update(float step) {
    if (mode == kEasingStopped) return;
    evaluate(current, start, end);
    elapsed += step;
    if (!(elapsed > duration)) return;
    switch (mode) {
    case kEasingOnce:
        current = end;
        mode = kEasingStopped;
        break;
    case kEasingRepeat:
        elapsed -= duration;
        break;
    case kEasingBackAndForth:
        elapsed = 0;
        std::swap(start, end);
        break;
    default:
        break;
    }
}

template <class T>
void cEasing<T>::scale(float factor) {
    current = Scaled(current, factor);
    start = Scaled(start, factor);
    end = Scaled(end, factor);
}

template <class T>
void cEasing<T>::set(float newDuration, std::uint8_t curveNumber, float parameter, const T& from, const T& to) {
    if (Same(from, to)) {
        mode = kEasingStopped;
    } else {
        mode = kEasingOnce;
        elapsed = 0;
        duration = newDuration;
        curve = curveNumber;
        param = parameter;
    }
    current = from;
    start = from;
    end = to;
}

template class cEasing<float>;
template class cEasing<Vec3>;
template class cEasing<Color>;

float StoredEasingParameter(std::uint8_t curve, std::uint8_t strength) {
    if (curve == kCurveAccelerate && strength == 0) return -1.0f;
    return static_cast<float>(strength) * 0.0313725509f;
}

float EasedValueAt(std::uint8_t curve, float duration, float parameter, float time, float start, float end) {
    cEasing<float> easing;
    easing.set(duration, curve, parameter, start, end);
    easing.elapsed = time;
    float out = start;
    easing.evaluate(out, start, end);
    return out;
}

}  // namespace Kv
