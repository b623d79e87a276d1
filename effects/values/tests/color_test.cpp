/*
 * Checks the packed 32-bit colour and the range rules. It covers the byte order, HSV conversion
 * into the same four bytes, clamped construction from floats, interpolation, and what each range
 * rule returns and stores.
 */
#include "effects/values/color.h"
#include "effects/values/range.h"

#include <gtest/gtest.h>

namespace {

using Kv::Color;

// The lowest byte is blue and the highest is alpha, and FromBytes takes them in that same order.
TEST(Color, ByteOrderInMemory) {
    const Color c(0x11223344);
    EXPECT_EQ(c.b(), 0x44);
    EXPECT_EQ(c.g(), 0x33);
    EXPECT_EQ(c.r(), 0x22);
    EXPECT_EQ(c.a(), 0x11);
    EXPECT_EQ(Color::FromBytes(0x44, 0x33, 0x22, 0x11), c);
}

// HSV reuses the byte slots: value in byte 0, saturation in 1, hue in 2 and alpha copied. Hue
// scales 360 degrees onto the byte, so 120 degrees becomes 85.
TEST(Color, ToHsv) {
    struct Case {
        std::uint32_t colour;
        std::uint8_t hue, saturation, value;
    } cases[] = {
        {0xFFFF0000, 0, 255, 255},    // red
        {0xFF00FF00, 85, 255, 255},   // green, 120 degrees
        {0xFF0000FF, 170, 255, 255},  // blue, 240 degrees
        {0xFF808080, 0, 0, 128},      // grey
        {0x80000000, 0, 0, 0},        // black
        {0xFFFF00FF, 213, 255, 255},  // magenta: red wins the tie, hue (-60 + 360) mod 360
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        const Color hsv = Color(c.colour).toHSV();
        EXPECT_EQ(hsv.byte(2), c.hue);
        EXPECT_EQ(hsv.byte(1), c.saturation);
        EXPECT_EQ(hsv.byte(0), c.value);
        EXPECT_EQ(hsv.byte(3), Color(c.colour).a());
    }
}

TEST(Color, FromHsv) {
    struct Case {
        std::uint8_t hue, saturation, value, alpha;
        std::uint32_t colour;
    } cases[] = {
        {85, 255, 255, 255, 0xFF00FF00},  // h just below 2: red = 1 - f truncates to 0
        {0, 255, 255, 0x40, 0x40FF0000},
        {0, 0, 128, 255, 0xFF808080},
        {170, 255, 255, 255, 0xFF0000FF},
        {255, 255, 255, 255, 0xFFFF0000},  // the last sector ends just short of 360 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.hue));
        // The input packs value, saturation, hue and alpha into the blue, green, red and alpha
        // bytes, matching toHSV.
        EXPECT_EQ(Color::FromBytes(c.value, c.saturation, c.hue, c.alpha).fromHSV().value, c.colour);
    }
}

TEST(Color, FromRgbAndLerp) {
    // The arguments run red, green, blue, alpha: 300 clamps to 255, -5 clamps to 0, and 127.9
    // truncates to 127.
    EXPECT_EQ(Color::fromRGB(300, -5, 127.9f, 7).value, 0x07FF007Fu);
    const Color a(0x00000000), b(0xFF804020);
    // Halfway from zero, 0xFF gives 127.5, stored as 0x7F, so channels truncate rather than round.
    EXPECT_EQ(a.lerp(0.5f, b).value, 0x7F402010u);
    EXPECT_EQ(a.lerp(1.0f, b), b);
    EXPECT_EQ(b.lerp(0.0f, a), b);
}

TEST(Range, ApplyRules) {
    struct Case {
        std::uint8_t rule;
        float in, out;
        float now;  // now after the call, starting from 5
    } cases[] = {
        {Kv::kRangeClamp, -1, 0, 0}, {Kv::kRangeClamp, 11, 10, 10}, {Kv::kRangeClamp, 3, 3, 3},
        {Kv::kRangeWrap, -1, 10, 10}, {Kv::kRangeWrap, 11, 0, 0},   {Kv::kRangeWrap, 3, 3, 3},
        {Kv::kRangeFree, -1, -1, 5},  {7, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.rule} << " " << c.in);
        Kv::cRangeNow<float> r;
        r.rule = c.rule;
        r.a = 0;
        r.b = 10;
        r.now = 5;
        // Below a, wrap gives b, and above b it gives a. Clamp and wrap store their result in now,
        // free leaves now at 5, and rule 7 stores the input.
        EXPECT_EQ(r.apply(c.in), c.out);
        EXPECT_EQ(r.now, c.now);
    }
}

}  // namespace
