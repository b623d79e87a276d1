// Value ranges: a pair of bounds an owner interpolates between, and Kv::cRangeNow<float>, which
// also bounds a value by its rule and remembers the last value that passed.
#pragma once

#include <cstdint>

#include "effects/values/color.h"

namespace Kv {

enum RangeRule : std::uint8_t { kRangeClamp = 0, kRangeWrap = 1, kRangeFree = 2 };

class cRangeBase {
public:
    std::uint8_t rule = kRangeClamp;
};

template <class T>
class cRangeValue : public cRangeBase {
public:
    T a{};
    T b{};
};

template <class T>
class cRangeNow;

template <>
class cRangeNow<float> : public cRangeValue<float> {
public:
    // Clamp: a below a, b above b. Wrap: b below a, a above b. Free: v itself, now untouched.
    // Any other rule passes v and stores it.
    float apply(float v) {
        if (rule == kRangeFree) return v;
        if (rule == kRangeClamp) {
            v = v < a ? a : v > b ? b : v;
        } else if (rule == kRangeWrap) {
            v = v < a ? b : v > b ? a : v;
        }
        now = v;
        return v;
    }

    float now = 0;
};

}  // namespace Kv
