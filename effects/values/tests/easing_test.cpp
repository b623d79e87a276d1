#include "effects/values/easing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Kv::cEasing;

std::vector<float> RunUpdates(cEasing<float>& e, int updates) {
    std::vector<float> out;
    for (int i = 0; i < updates; ++i) {
        e.update(1.0f);
        out.push_back(e.current);
    }
    return out;
}

// Each update shows the value at the elapsed time before it advances; the update that passes the
// duration lands on the end and stops a once-mode easing.
TEST(Easing, OnceModeCurvesStepByStep) {
    struct Case {
        std::uint8_t curve;
        float param;
        std::vector<float> values;
    } cases[] = {
        {Kv::kCurveLinear, 2.0f, {0, 2.5f, 5, 7.5f, 10}},
        {Kv::kCurveEaseIn, 2.0f, {0, 0.625f, 2.5f, 5.625f, 10}},
        {Kv::kCurveEaseOut, 2.0f, {0, 4.375f, 7.5f, 9.375f, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.curve));
        cEasing<float> e;
        e.set(4, c.curve, c.param, 0, 10);
        EXPECT_EQ(e.mode, Kv::kEasingOnce);
        const std::vector<float> got = RunUpdates(e, 5);
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.values[i]) << "update " << i;
        EXPECT_EQ(e.mode, Kv::kEasingStopped);
        e.update(1.0f);  // stopped: keeps its value
        EXPECT_EQ(e.current, 10);
    }
}

TEST(Easing, EndRulesOfTheModes) {
    cEasing<float> e;
    e.set(10, Kv::kCurveLinear, 0, 0, 10);
    e.elapsed = 10;  // exactly the duration: the end value, no end rule yet
    float out = -1;
    e.evaluate(out, e.start, e.end);
    EXPECT_EQ(out, 10);

    e.mode = Kv::kEasingRepeat;
    e.elapsed = 9.5f;
    e.update(1.0f);
    EXPECT_FLOAT_EQ(e.elapsed, 0.5f);
    EXPECT_EQ(e.mode, Kv::kEasingRepeat);

    e.mode = Kv::kEasingBackAndForth;
    e.elapsed = 9.5f;
    e.update(1.0f);
    EXPECT_EQ(e.elapsed, 0);
    EXPECT_EQ(e.start, 10);
    EXPECT_EQ(e.end, 0);

    // A zero duration shows the start, then ends at the end on the same update.
    cEasing<float> z;
    z.set(0, Kv::kCurveLinear, 0, 3, 7);
    z.update(1.0f);
    EXPECT_EQ(z.current, 7);
    EXPECT_EQ(z.mode, Kv::kEasingStopped);

    // An unknown curve leaves the value, but the time still runs.
    cEasing<float> u;
    u.set(4, 9, 0, 1, 2);
    u.current = 42;
    u.update(1.0f);
    EXPECT_EQ(u.current, 42);
    EXPECT_EQ(u.elapsed, 1);
}

TEST(Easing, StoredEasingStartRule) {
    EXPECT_FLOAT_EQ(Kv::StoredEasingParameter(Kv::kCurveEaseIn, 255), 8.0f);
    EXPECT_EQ(Kv::StoredEasingParameter(Kv::kCurveEaseIn, 0), 0.0f);
    EXPECT_EQ(Kv::StoredEasingParameter(Kv::kCurveAccelerate, 0), -1.0f);

    // Equal from and to: stopped at from whatever the curve, timing untouched.
    cEasing<float> e;
    e.elapsed = 5;
    Kv::StartStoredEasing(e, 3.0f, 3.0f, Kv::kCurveAccelerate, 100, 30);
    EXPECT_EQ(e.mode, Kv::kEasingStopped);
    EXPECT_EQ(e.current, 3);
    EXPECT_EQ(e.duration, 60);
    EXPECT_EQ(e.elapsed, 5);

    cEasing<Kv::Vec3> v;
    Kv::StartStoredEasing(v, Kv::Vec3{1, 2, 3}, Kv::Vec3{1, 2, 4}, Kv::kCurveLinear, 0, 30);
    EXPECT_EQ(v.mode, Kv::kEasingOnce);
    EXPECT_EQ(v.duration, 30);
}

// Curve 3 always accelerates for half the duration (at least 1 frame): strength 0 (-1) and 255
// (8.0) both become 30 for duration 60, and the two parabolas meet at the middle.
TEST(Easing, AccelerateDecelerateCurve) {
    for (std::uint8_t strength : {0, 255}) {
        SCOPED_TRACE(static_cast<int>(strength));
        cEasing<float> e;
        Kv::StartStoredEasing(e, 0.0f, 1.0f, Kv::kCurveAccelerate, strength, 60);
        const struct {
            float t, value;
        } points[] = {{0, 0}, {15, 0.125f}, {30, 0.5f}, {45, 0.875f}, {60, 1}};
        for (const auto& p : points) {
            float out = -1;
            e.elapsed = p.t;
            e.evaluate(out, e.start, e.end);
            EXPECT_FLOAT_EQ(out, p.value) << "t " << p.t;
        }
        EXPECT_EQ(e.param, 30);
    }
}

// A strength that asks for more than half of a short duration: the curve still runs continuously
// and monotonically from the start to the end.
TEST(Easing, AccelerateWithLargeParameterStaysContinuous) {
    cEasing<float> e;
    Kv::StartStoredEasing(e, 0.0f, 1.0f, Kv::kCurveAccelerate, 255, 8);
    float previous = 0;
    for (float t = 0; t <= 8.0f; t += 1.0f / 64) {
        float out = -1;
        e.elapsed = t;
        e.evaluate(out, e.start, e.end);
        EXPECT_GE(out, previous - 1e-6f) << "t " << t;
        EXPECT_LE(out - previous, 0.02f) << "t " << t;
        EXPECT_LE(out, 1.0f);
        previous = out;
    }
    EXPECT_EQ(previous, 1.0f);
    e.elapsed = 0;
    for (int i = 0; i < 9; ++i) e.update(1.0f);
    EXPECT_EQ(e.current, 1.0f);
    EXPECT_EQ(e.mode, Kv::kEasingStopped);
}

TEST(Easing, VectorsAndColours) {
    cEasing<Kv::Vec3> v;
    v.set(4, Kv::kCurveLinear, 0, {0, 10, -4}, {4, 10, 4});
    v.update(1);
    v.update(1);
    v.update(1);
    EXPECT_FLOAT_EQ(v.current.x, 2);
    EXPECT_FLOAT_EQ(v.current.y, 10);
    EXPECT_FLOAT_EQ(v.current.z, 0);

    // Channels are eased as floats 0..1 and written back truncated.
    cEasing<Kv::Color> c;
    c.set(4, Kv::kCurveLinear, 0, Kv::Color(0x00000000), Kv::Color(0xFFFFFF00));
    c.elapsed = 2;
    Kv::Color out;
    c.evaluate(out, c.start, c.end);
    EXPECT_EQ(out.value, 0x7F7F7F00u);

    // Scaling doubles every byte of the three colours, alpha included, limited to 255.
    c.current = c.start = c.end = Kv::Color(0x80404040);
    c.scale(2);
    EXPECT_EQ(c.current.value, 0xFF808080u);
    EXPECT_EQ(c.start.value, 0xFF808080u);
    EXPECT_EQ(c.end.value, 0xFF808080u);

    cEasing<float> f;
    f.set(4, Kv::kCurveLinear, 0, 1, 2);
    f.scale(3);
    EXPECT_EQ(f.current, 3);
    EXPECT_EQ(f.end, 6);
}

TEST(Easing, EasedValueAt) {
    EXPECT_FLOAT_EQ(Kv::EasedValueAt(Kv::kCurveLinear, 4, 2, 1, 0, 10), 2.5f);
    EXPECT_FLOAT_EQ(Kv::EasedValueAt(Kv::kCurveEaseIn, 4, 2, 2, 0, 10), 2.5f);
    EXPECT_EQ(Kv::EasedValueAt(Kv::kCurveEaseIn, 4, 2, 9, 0, 10), 10);
    EXPECT_EQ(Kv::EasedValueAt(Kv::kCurveAccelerate, 4, 2, 1, 5, 5), 5);
}

}  // namespace
