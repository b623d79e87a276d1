// Colour conversions: integer steps to HSV, float steps back.
#include "effects/values/color.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Kv {

// The negated test sends NaN to 0 along with zero and negatives, because every comparison with NaN
// is false. 255 and above give 255, and the rest truncate, so 254.9 gives 254.
std::uint8_t ClampChannel(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<std::uint8_t>(v);
}

Color Color::toHSV() const {
    const int red = r(), green = g(), blue = b();
    const int max = std::max({red, green, blue});
    const int min = std::min({red, green, blue});
    const int diff = max - min;
    int degrees = 0;
    if (diff != 0) {
        if (red == max) {
            // Green minus blue can be negative, so 360 is added before the modulo: (255, 0, 255)
            // gives -60 + 360 = 300. Integer division drops fractional degrees.
            degrees = (60 * (green - blue) / diff + 360) % 360;
        } else if (green == max) {
            degrees = 60 * (blue - red) / diff + 120;
        } else {
            degrees = 60 * (red - green) / diff + 240;
        }
    }
    // Degrees run 0..359, so the scale 256/360 keeps the byte in range: 300 gives 213.33,
    // truncated to 213, and 359 gives 255.
    const auto hue = static_cast<std::uint8_t>(static_cast<float>(degrees) / 360.0f * 256.0f);
    std::uint8_t value = 0, saturation = 0;
    // Black skips the saturation division by zero and leaves value and saturation at 0.
    if (max != 0) {
        value = static_cast<std::uint8_t>(max);
        saturation = static_cast<std::uint8_t>(static_cast<float>(diff) / static_cast<float>(max) * 255.0f);
    }
    // Value, saturation and hue go into bytes 0, 1 and 2, the places of blue, green and red.
    return FromBytes(value, saturation, hue, a());
}

Color Color::fromHSV() const {
    const float v = static_cast<float>(byte(0)) / 255.0f;
    const float s = static_cast<float>(byte(1)) / 255.0f;
    // 359.9999 as the float with the bits 0x43B3FFFD keeps hue 255 inside the last sector.
    const float h = static_cast<float>(byte(2)) / 255.0f * std::bit_cast<float>(0x43B3FFFDu) / 60.0f;
    const float i = std::floor(h);
    const float f = h - i;
    const float p = v * (1 - s);
    const float q = v * (1 - f * s);
    const float t = v * (1 - (1 - f) * s);
    float red, green, blue;
    // h counts 60-degree sectors. Hue byte 128 gives h of about 3.01, which takes the h < 4
    // branch.
    if (h < 1) {
        red = v, green = t, blue = p;
    } else if (h < 2) {
        red = q, green = v, blue = p;
    } else if (h < 3) {
        red = p, green = v, blue = t;
    } else if (h < 4) {
        red = p, green = q, blue = v;
    } else if (h < 5) {
        red = t, green = p, blue = v;
    } else {
        red = v, green = p, blue = q;
    }
    return FromBytes(ClampChannel(blue * 255), ClampChannel(green * 255), ClampChannel(red * 255), a());
}

Color Color::fromRGB(float red, float green, float blue, std::uint8_t alpha) {
    // Red is the first argument here, but FromBytes takes blue first, so the order is reversed.
    return FromBytes(ClampChannel(blue), ClampChannel(green), ClampChannel(red), alpha);
}

Color Color::lerp(float t, Color other) const {
    Color out;
    for (int i = 0; i < 4; ++i) {
        const float a = byte(i), b = other.byte(i);
        out.setByte(i, ClampChannel((b - a) * t + a));
    }
    return out;
}

}  // namespace Kv
