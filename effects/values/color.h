// Kv::Color: one 32-bit colour, bytes blue, green, red, alpha in memory (0xAARRGGBB as a value),
// and its HSV form in the same four bytes: value, saturation, hue, alpha.
#pragma once

#include <bit>
#include <cstdint>

namespace Kv {

static_assert(std::endian::native == std::endian::little, "colour bytes assume a little-endian machine");

struct Color {
    std::uint32_t value = 0;

    Color() = default;
    constexpr explicit Color(std::uint32_t argb) : value(argb) {}
    static constexpr Color FromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
        return Color(std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24);
    }

    // Byte i in memory order: 0 blue (HSV value), 1 green (saturation), 2 red (hue), 3 alpha.
    constexpr std::uint8_t byte(int i) const { return static_cast<std::uint8_t>(value >> (8 * i)); }
    constexpr void setByte(int i, std::uint8_t v) {
        value = (value & ~(0xFFu << (8 * i))) | std::uint32_t{v} << (8 * i);
    }
    constexpr std::uint8_t b() const { return byte(0); }
    constexpr std::uint8_t g() const { return byte(1); }
    constexpr std::uint8_t r() const { return byte(2); }
    constexpr std::uint8_t a() const { return byte(3); }

    // The HSV form (hue 0..255 for 0 up to 360 degrees); alpha copied.
    Color toHSV() const;
    // This HSV form back to a colour; alpha copied.
    Color fromHSV() const;
    // Channels on the 0..255 scale, each limited to 0..255 and truncated.
    static Color fromRGB(float red, float green, float blue, std::uint8_t alpha);
    // Each byte: truncation of (b - a) x t + a, in floats.
    Color lerp(float t, Color b) const;

    friend constexpr bool operator==(Color a, Color b) { return a.value == b.value; }
};
static_assert(sizeof(Color) == 4);

// A float channel on the 0..255 scale limited to 0..255 and truncated; NaN gives 0.
std::uint8_t ClampChannel(float v);

}  // namespace Kv
