// Varnok::Sensor: the region sums of a table of circles around a centre actor, the mirrored
// sectors, gone actors, out-of-range indices and degenerate radii. The script class is tested with
// the other actor classes.
#include "engine/scene/sensor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/scene/actor2d.h"

namespace Varnok {
namespace {

using Sums = std::array<std::int32_t, Sensor::kSectorCount>;

// One watched actor: its position, an offset added to it (mirrored by the actor's facing), the
// radius of its circle, and the weight added to every region the circle touches.
struct Watched {
    float x, y;  // the watched actor's position
    float offsetX, offsetY, radius;
    std::int32_t weight;
    float facing = 1.0f;
};

// The expected centre sum and the inner and outer sums of each sector for one setup. Sector 0 lies
// along +x, 2 along +y and 6 along -y.
struct Case {
    const char* name;
    std::vector<Watched> watched;
    std::int32_t centre;
    Sums inner;
    Sums outer;
    float facing = 1.0f;                                 // of the centre actor, at (0, 0)
    std::array<float, 3> radii = {5.0f, 30.0f, 100.0f};  // centre, inner, outer
};

constexpr Sums kNone = {};
constexpr Sums Every(std::int32_t w) {
    return {w, w, w, w, w, w, w, w};
}

// Every sector is read so that a mismatch shows all eight sums at once.
void ExpectSums(const Sensor& sensor, std::int32_t centre, const Sums& inner, const Sums& outer) {
    Sums gotInner{};
    Sums gotOuter{};
    for (std::int32_t k = 0; k < Sensor::kSectorCount; ++k) {
        gotInner[static_cast<std::size_t>(k)] = sensor.GetInner(k);
        gotOuter[static_cast<std::size_t>(k)] = sensor.GetOuter(k);
    }
    EXPECT_EQ(sensor.GetCenter(), centre);
    EXPECT_EQ(gotInner, inner);
    EXPECT_EQ(gotOuter, outer);
}

// For example, a radius 10 circle at 50 along +x spans 40 to 60 from the centre. That lies beyond
// the inner radius 30 and within the outer 100, so only outer sector 0 gets its weight. The two
// weights in "sums wrap" add to more than INT32_MAX and must come out as INT32_MIN + 1.
TEST(SensorTest, SumsTheRegionsEachCircleTouches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"radius 10 at 50 along +x: outer 0 only",
         {{50, 0, 0, 0, 10, 3}},
         0,
         kNone,
         {3, 0, 0, 0, 0, 0, 0, 0}},
        {"the centre facing -1 mirrors it to sector 4",
         {{50, 0, 0, 0, 10, 3}},
         0,
         kNone,
         {0, 0, 0, 0, 3, 0, 0, 0},
         -1.0f},
        {"the watched actor's facing mirrors its offset",
         {{70, 0, 20, 0, 10, 3, -1.0f}},
         0,
         kNone,
         {3, 0, 0, 0, 0, 0, 0, 0}},
        {"out of reach at 111, touching the outer circle at 109",
         {{111, 0, 0, 0, 10, 3}, {0, 109, 0, 0, 10, 5}},
         0,
         kNone,
         {0, 0, 5, 0, 0, 0, 0, 0}},
        {"containing the centre inside the inner disc: centre and every inner",
         {{2, 0, 0, 0, 5, 4}},
         4,
         Every(4),
         kNone},
        {"covering the inner disc: everything", {{5, 0, 0, 0, 40, 2}}, 2, Every(2), Every(2)},
        {"containing the centre, crossing the inner circle: outer 7, 0, 1",
         {{15, 0, 0, 0, 20, 1}},
         1,
         Every(1),
         {1, 1, 0, 0, 0, 0, 0, 1}},
        {"crossing all the way round visits each outer sector once",
         {{10, 0, 0, 0, 40, 1}},
         1,
         Every(1),
         Every(1)},
        {"on the inner circle: inner and outer of sector 0",
         {{30, 0, 0, 0, 10, 6}},
         0,
         {6, 0, 0, 0, 0, 0, 0, 0},
         {6, 0, 0, 0, 0, 0, 0, 0}},
        {"inside the inner ring along +y: inner 2",
         {{0, 15, 0, 0, 5, 7}},
         0,
         {0, 0, 7, 0, 0, 0, 0, 0},
         kNone},
        {"touching the centre disc below: centre and inner 5 .. 7",
         {{0, -8, 0, 0, 5, 7}},
         7,
         {0, 0, 0, 0, 0, 7, 7, 7},
         kNone},
        {"a wide circle beside the centre: sectors 6 .. 2 of both rings and the centre",
         {{100, 0, 0, 0, 99, 1}},
         1,
         {1, 1, 1, 0, 0, 0, 1, 1},
         {1, 1, 1, 0, 0, 0, 1, 1}},
        {"sums add up over entries",
         {{50, 0, 0, 0, 10, 3}, {60, 0, 0, 0, 10, 4}},
         0,
         kNone,
         {7, 0, 0, 0, 0, 0, 0, 0}},
        {"sums wrap",
         {{2, 0, 0, 0, 5, INT32_MAX}, {2, 0, 0, 0, 5, 2}},
         INT32_MIN + 1,
         Every(INT32_MIN + 1),
         kNone},
        {"a position that is not a number touches nothing", {{nan, 0, 0, 0, 10, 3}}, 0, kNone, kNone},
        // With a zero inner radius, a circle through the centre point gives 0/0 for its arc.
        {"zero inner radius, circle through the centre",
         {{10, 0, 0, 0, 10, 1}},
         1,
         Every(1),
         kNone,
         1.0f,
         {0.0f, 0.0f, 100.0f}},
        {"zero radii",
         {{0, 0, 0, 0, 0, 1}, {50, 0, 0, 0, 0, 2}},
         1,
         Every(1),
         {2, 0, 0, 0, 0, 0, 0, 0},
         1.0f,
         {0.0f, 0.0f, 100.0f}},
    };
    // actors keeps the watched actors alive until Update; the sensor does not keep them alive
    // itself, as the next test shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto centre = std::make_shared<Actor2D>();
        centre->direction = c.facing;
        std::vector<std::shared_ptr<Actor2D>> actors;
        Sensor sensor;
        sensor.Init(centre, c.radii[0], c.radii[1], c.radii[2]);
        for (const Watched& w : c.watched) {
            auto a = std::make_shared<Actor2D>();
            a->x = w.x;
            a->y = w.y;
            a->direction = w.facing;
            sensor.Add(a, w.offsetX, w.offsetY, w.radius, w.weight);
            actors.push_back(a);
        }
        sensor.Update();
        ExpectSums(sensor, c.centre, c.inner, c.outer);
    }
}

// Covers entries for null actors, a sensor without a centre, sector indices outside 0 to 7, and
// entries whose actor is gone.
TEST(SensorTest, GoneActorsIndicesAndANullCentre) {
    auto centre = std::make_shared<Actor2D>();
    auto near = std::make_shared<Actor2D>();
    auto far = std::make_shared<Actor2D>();
    far->x = 50.0f;
    Sensor sensor;
    // A null actor is not added at all.
    sensor.Add(nullptr, 0, 0, 10, 1);
    EXPECT_EQ(sensor.EntryCount(), 0u);
    sensor.Add(near, 0, 0, 5, 4);
    sensor.Add(far, 0, 0, 10, 3);
    sensor.Update();
    ExpectSums(sensor, 0, kNone, kNone);  // no centre actor yet

    // A null centre leaves the sensor as it was, without a centre; the next Init sets one.
    sensor.Init(nullptr, 1, 2, 3);  // changes nothing
    sensor.Init(centre, 5, 30, 100);
    sensor.Update();
    // near, at the centre with radius 5, contains it, giving a centre sum of 4 and 4 in every
    // inner sector; far, 50 along +x with radius 10, gives outer sector 0 its 3.
    ExpectSums(sensor, 4, Every(4), {3, 0, 0, 0, 0, 0, 0, 0});
    for (const std::int32_t index : {-1, 8, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(sensor.GetInner(index), 0) << index;
        EXPECT_EQ(sensor.GetOuter(index), 0) << index;
    }

    near.reset();
    // A gone actor's entry stays until the next Update drops it.
    EXPECT_EQ(sensor.EntryCount(), 2u);
    EXPECT_EQ(sensor.GetCenter(), 4);  // the last Update's sums until the next
    sensor.Update();
    EXPECT_EQ(sensor.EntryCount(), 1u);
    ExpectSums(sensor, 0, kNone, {3, 0, 0, 0, 0, 0, 0, 0});

    // Without a centre, Update zeroes the sums and skips the entries, so the remaining entry is
    // not dropped.
    centre.reset();
    sensor.Update();
    ExpectSums(sensor, 0, kNone, kNone);
    EXPECT_EQ(sensor.EntryCount(), 1u);  // entries are only walked with a centre
}

}  // namespace
}  // namespace Varnok
