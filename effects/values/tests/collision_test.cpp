/*
 * Table-driven tests of the line, sphere, plane and box collision shapes, each placed through a
 * cAttachment at fixed world points. Each table row builds two shapes, calls one hit method and
 * passes the outcome to Check, which compares the hit flag and, for hits, the result flags, point,
 * normal and depth within 1e-4. Most loops also call the reverse pair's method and require the
 * same yes or no, without comparing its result. Further tests switch shapes off, record draw calls
 * through a sink, delete shapes through the base pointer and project points through a current
 * camera onto a plane. The draw sink and the current camera are set inside their tests and cleared
 * again at the end.
 */
#include "effects/values/collision.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "effects/graphics/camera.h"

namespace {

using namespace Kv;

// Compares component by component with a tolerance of 1e-4, so a failure names the axis and
// carries the label in what.
void ExpectVec(const Vec3& got, const Vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// Radius first, then the two ends; an attachment made from a bare point keeps the end at that
// world position.
cCollisionLine Line(Vec3 p, Vec3 q, float radius) {
    return cCollisionLine(radius, cAttachment(p), cAttachment(q));
}
cCollisionSphere Sphere(Vec3 c, float radius) {
    return cCollisionSphere(radius, cAttachment(c));
}

// An expected hit; hit false means a miss and nothing else is checked.
struct Expect {
    // The one field without a default, so a table entry of {false} is a complete miss.
    bool hit;
    std::uint32_t flags = 0;
    Vec3 point{}, normal{};
    float depth = 0;
};

// SCOPED_TRACE adds the case name to every failure reported inside this call.
void Check(bool hit, const HitResult& r, const Expect& want, const char* name) {
    SCOPED_TRACE(name);
    // ASSERT_EQ returns only from Check, so a wrong hit flag skips that case's detail checks while
    // the calling loop goes on to the next row.
    ASSERT_EQ(hit, want.hit);
    if (!want.hit) return;
    EXPECT_EQ(r.flags, want.flags);
    ExpectVec(r.point, want.point, "point");
    ExpectVec(r.normal, want.normal, "normal");
    EXPECT_NEAR(r.depth, want.depth, 1e-4f);
}

TEST(Collision, LineLine) {
    // One row per pair of segments with their radii. In the point rows a radius-1 sphere at (5,
    // 0.5, 0) sits 0.5 from the x axis: the point is 5 - sqrt(1 - 0.25) = 4.1339746, the normal
    // runs from the centre to that point, and the depth is 1 - 0.5. Both point rows expect the
    // same result, so a zero-length line must answer alike on either side.
    struct Case {
        const char* name;
        Vec3 p1, q1;
        float ra;
        Vec3 p2, q2;
        float rb;
        Expect want;
    } cases[] = {
        {"crossing one apart", {-5, 0, 0}, {5, 0, 0}, 1, {0, 1, -5}, {0, 1, 5}, 1, {true, 0, {0, 0.5f, 0}, {0, 1, 0}, 0.5f}},
        // Parallel: s = 0 first, t leaves 0..1 and s follows from the clamped end.
        {"parallel, t below 0", {0, 0, 0}, {10, 0, 0}, 1, {2, 1, 0}, {4, 1, 0}, 1, {true, 0, {2, 0.5f, 0}, {0, 1, 0}, 0.5f}},
        {"parallel, t above 1", {0, 0, 0}, {10, 0, 0}, 1, {4, 1, 0}, {2, 1, 0}, 1, {true, 0, {2, 0.5f, 0}, {0, 1, 0}, 0.5f}},
        {"too far apart", {-5, 0, 0}, {5, 0, 0}, 1, {0, 3, -5}, {0, 3, 5}, 0.9f, {false}},
        // Zero radii meeting in one point: the normal is this line's direction.
        {"touching thin lines", {-1, 0, 0}, {1, 0, 0}, 0, {0, -1, 0}, {0, 1, 0}, 0, {true, 0, {0, 0, 0}, {1, 0, 0}, 0.00001f}},
        // Zero-length lines are spheres: here the sphere-line test through the interior.
        {"this one a point", {5, 0.5f, 0}, {5, 0.5f, 0}, 1, {0, 0, 0}, {10, 0, 0}, 0,
         {true, 0, {4.1339746f, 0, 0}, {-0.8660254f, -0.5f, 0}, 0.5f}},
        {"the other a point", {0, 0, 0}, {10, 0, 0}, 0, {5, 0.5f, 0}, {5, 0.5f, 0}, 1,
         {true, 0, {4.1339746f, 0, 0}, {-0.8660254f, -0.5f, 0}, 0.5f}},
    };
    // A fresh HitResult per row, so nothing carries over between cases. The thin-line row expects
    // a depth of 0.00001, which the 1e-4 tolerance lets through for any value near zero.
    for (const Case& c : cases) {
        const cCollisionLine a = Line(c.p1, c.q1, c.ra), b = Line(c.p2, c.q2, c.rb);
        HitResult r;
        Check(a.hitLine(&b, &r), r, c.want, c.name);
    }
}

TEST(Collision, SphereSphereAndSphereLine) {
    // p is the other sphere's centre, and q is read only when otherIsLine is set. For equal
    // centres the table expects kHitNoNormal with the fallback normal (0, 1, 0) and a depth of 2,
    // the sum of the radii. A zero-radius sphere is expected to miss although its centre lies
    // inside the other.
    struct Case {
        const char* name;
        Vec3 c1;
        float r1;
        // In the line rows, "past the end" has the sphere at x = 11 against a line ending at x =
        // 10, with depth 1 + 0.5 - 1 = 0.5 and the point on the line's end.
        bool otherIsLine;
        Vec3 p, q;  // the other sphere's centre in p
        float r2;
        Expect want;
    } cases[] = {
        {"1.5 apart", {0, 0, 0}, 1, false, {1.5f, 0, 0}, {}, 1, {true, 0, {0.75f, 0, 0}, {1, 0, 0}, 0.5f}},
        {"equal centres", {2, 3, 4}, 1, false, {2, 3, 4}, {}, 1, {true, kHitNoNormal, {2, 3, 4}, {0, 1, 0}, 2}},
        {"apart", {0, 0, 0}, 1, false, {2.5f, 0, 0}, {}, 1, {false}},
        {"zero radius", {0, 0, 0}, 0, false, {0.5f, 0, 0}, {}, 1, {false}},
        {"line interior", {5, 0.5f, 0}, 1, true, {0, 0, 0}, {10, 0, 0}, 0,
         {true, 0, {4.1339746f, 0, 0}, {-0.8660254f, -0.5f, 0}, 0.5f}},
        {"past the end", {11, 0, 0}, 1, true, {0, 0, 0}, {10, 0, 0}, 0.5f, {true, 0, {10, 0, 0}, {-1, 0, 0}, 0.5f}},
        // Before the start the probe runs backwards: flag bit 1.
        {"before the start", {-1, 0, 0}, 1, true, {0, 0, 0}, {10, 0, 0}, 0.5f,
         {true, kHitProbeReversed, {0, 0, 0}, {1, 0, 0}, 0.5f}},
        {"beside the line", {5, 3, 0}, 1, true, {0, 0, 0}, {10, 0, 0}, 1, {false}},
        // A zero-length line is a sphere at its end.
        {"point line", {0, 0, 0}, 1, true, {1.5f, 0, 0}, {1.5f, 0, 0}, 1, {true, 0, {0.75f, 0, 0}, {1, 0, 0}, 0.5f}},
    };
    // For line rows the line's own hitSphere is called as well; only its yes or no is compared.
    for (const Case& c : cases) {
        const cCollisionSphere s = Sphere(c.c1, c.r1);
        HitResult r;
        bool hit;
        if (c.otherIsLine) {
            const cCollisionLine line = Line(c.p, c.q, c.r2);
            hit = s.hitLine(&line, &r);
            HitResult viaLine;
            EXPECT_EQ(line.hitSphere(&s, &viaLine), hit) << c.name;
        } else {
            const cCollisionSphere other = Sphere(c.p, c.r2);
            hit = s.hitSphere(&other, &r);
        }
        Check(hit, r, c.want, c.name);
    }
}

TEST(Collision, Planes) {
    // A sphere row uses p as its centre and ignores q. Half sizes of zero leave the plane
    // unbounded in these rows, while 1 and 2 limit it in x and z. A one-sided plane misses a line
    // coming from below, and a two-sided one turns the normal to (0, -1, 0). The expected depths
    // include -0.5.
    struct Case {
        const char* name;
        bool sphere;
        Vec3 p, q;  // a sphere's centre in p
        float radius;
        std::uint8_t twoSided;
        float halfWidth, halfHeight;
        // In "sphere touching" the centre is 0.5 above the plane with radius 1, giving depth 0.5
        // and the point at the foot (0, 0, 0).
        Expect want;
    } cases[] = {
        {"falling through", false, {0, 5, 0}, {0, -5, 0}, 0.5f, 0, 0, 0, {true, 0, {0, 0, 0}, {0, 1, 0}, 4.5f}},
        {"one-sided from behind", false, {0, -5, 0}, {0, 5, 0}, 0.5f, 0, 0, 0, {false}},
        {"two-sided from behind", false, {0, -5, 0}, {0, 5, 0}, 0.5f, 1, 0, 0, {true, 0, {0, 0, 0}, {0, -1, 0}, 4.5f}},
        // The radius reaches the plane sideways, but the ends pushed out along the line do not.
        {"ends on one side", false, {-5, 1.5f, 0}, {5, 1, 0}, 2, 1, 0, 0, {false}},
        // The end pushed out by the radius crosses: the cut lies past the segment.
        {"end pushed across", false, {0, 3, 0}, {0, 0.5f, 0}, 1, 0, 0, 0, {true, 0, {0, 0, 0}, {0, 1, 0}, -0.5f}},
        {"in the plane", false, {-5, 0, 0}, {5, 0, 0}, 1, 1, 0, 0, {false}},
        // Half width along x, half height along z.
        {"inside the rectangle", false, {0.5f, 5, 1.5f}, {0.5f, -5, 1.5f}, 0, 0, 1, 2,
         {true, 0, {0.5f, 0, 1.5f}, {0, 1, 0}, 5}},
        {"beside it in x", false, {1.5f, 5, 0}, {1.5f, -5, 0}, 0, 0, 1, 2, {false}},
        {"beside it in z", false, {0.5f, 5, 2.5f}, {0.5f, -5, 2.5f}, 0, 0, 1, 2, {false}},
        {"sphere touching", true, {0, 0.5f, 0}, {}, 1, 0, 0, 0, {true, 0, {0, 0, 0}, {0, 1, 0}, 0.5f}},
        {"sphere above", true, {0, 1.5f, 0}, {}, 1, 0, 0, 0, {false}},
        {"sphere beside the rectangle", true, {3, 0.5f, 0}, {}, 1, 0, 1, 2, {false}},
        {"zero sphere", true, {0, 0, 0}, {}, 0, 0, 0, 0, {false}},
    };
    for (const Case& c : cases) {
        // Axis 1 without a parent: the normal (0, 1, 0).
        const cCollisionPlane plane(cAttachment(Vec3{}), c.halfWidth, c.halfHeight, 1, c.twoSided);
        HitResult r, viaPlane;
        bool hit, hitViaPlane;
        // Both directions are called, and only the reverse call's hit flag is compared.
        if (c.sphere) {
            const cCollisionSphere s = Sphere(c.p, c.radius);
            hit = s.hitPlane(&plane, &r);
            hitViaPlane = plane.hitSphere(&s, &viaPlane);
        } else {
            const cCollisionLine line = Line(c.p, c.q, c.radius);
            hit = line.hitPlane(&plane, &r);
            hitViaPlane = plane.hitLine(&line, &viaPlane);
        }
        Check(hit, r, c.want, c.name);
        EXPECT_EQ(hitViaPlane, hit) << c.name;
    }
}

// A parent turned 90 degrees about Z: its rows are (0, 1, 0), (-1, 0, 0), (0, 0, 1). The rows pin
// these results: axes 1 and 2 give the parent's rows 0 and 1, axes 4 and 6 the negated rows 0 and
// 2, axis 7 gives (0, 1, 0), and axis 0 gives the stored normal. Without a parent, axis 2 gives
// (0, 1, 0).
TEST(Collision, PlaneNormalFromAxisOrStore) {
    // A parent turned 90 degrees about Z: its rows are (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const ZQ4::MATRIX turned{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    struct Case {
        std::uint8_t axis;
        bool parent;
        Vec3 normal;
    } cases[] = {{1, true, {0, 1, 0}}, {2, true, {-1, 0, 0}}, {6, true, {0, 0, -1}}, {4, true, {0, -1, 0}},
                 {2, false, {0, 1, 0}}, {7, true, {0, 1, 0}}, {0, true, {0, 0, 1}}};
    for (const Case& c : cases) {
        cCollisionPlane plane(c.parent ? cAttachment(&turned, {}) : cAttachment(Vec3{}), 0, 0, c.axis, 1);
        // The stored normal is set for every row, but only the axis-0 row expects to see it.
        plane.storedNormal = {0, 0, 1};
        ExpectVec(plane.normal(), c.normal, "normal");
    }

    // The stored normal and offset: the plane y = 2.
    cCollisionPlane stored(cAttachment(Vec3{0, 2, 0}), 0, 0, 0, 0);
    stored.storedOffset = {0, -2, 0};
    HitResult r;
    // The sphere's centre is 0.5 above the plane y = 2 and its radius is 1, so depth 0.5 and the
    // contact at (0, 2, 0).
    const cCollisionSphere s = Sphere({0, 2.5f, 0}, 1);
    Check(s.hitPlane(&stored, &r), r, {true, 0, {0, 2, 0}, {0, 1, 0}, 0.5f}, "stored offset");
}

TEST(Collision, LineBox) {
    // A box stretched along x, turned 90 degrees about Z: its long side runs along world y.
    const ZQ4::MATRIX turned{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // In these rows flag 8 goes with the +X face, 0x10 with -Y and 0x20 with +Y, and each normal
    // is that face's inward direction. In the turned row the box's x extent of 2 lies along world
    // y, so a line coming down meets the +X face at (0, 2, 0).
    struct Case {
        const char* name;
        bool turned;
        Vec3 extents;
        std::uint32_t faces;
        Vec3 p, q;
        Expect want;
    } cases[] = {
        {"into the top", false, {1, 1, 1}, kBoxAllFaces, {0, 5, 0}, {0, 0, 0}, {true, 0x20, {0, 1, 0}, {0, -1, 0}, 1}},
        // Both -Y and +Y qualify; the later face wins.
        {"through", false, {1, 1, 1}, kBoxAllFaces, {0, 5, 0}, {0, -5, 0}, {true, 0x20, {0, 1, 0}, {0, -1, 0}, 1}},
        {"through, top face off", false, {1, 1, 1}, kBoxAllFaces & ~kBoxFacePosY, {0, 5, 0}, {0, -5, 0},
         {true, 0x10, {0, -1, 0}, {0, 1, 0}, 1}},
        {"beyond one face", false, {1, 1, 1}, kBoxAllFaces, {3, 5, 0}, {3, -5, 0}, {false}},
        {"past a corner", false, {1, 1, 1}, kBoxAllFaces, {-5, 1.5f, 0}, {1.5f, 5, 0}, {false}},
        {"no faces", false, {1, 1, 1}, 0, {0, 5, 0}, {0, 0, 0}, {false}},
        {"turned box", true, {2, 1, 1}, kBoxAllFaces, {0, 5, 0}, {0, 0, 0}, {true, 8, {0, 2, 0}, {0, -1, 0}, 1}},
    };
    // Every row uses a line of radius 0.25. box.hitLine must agree with the expected yes or no.
    for (const Case& c : cases) {
        const cCollisionBox box(c.turned ? cAttachment(&turned, {}) : cAttachment(Vec3{}), c.extents, c.faces);
        const cCollisionLine line = Line(c.p, c.q, 0.25f);
        HitResult r, viaBox;
        Check(line.hitBox(&box, &r), r, c.want, c.name);
        EXPECT_EQ(box.hitLine(&line, &viaBox), c.want.hit) << c.name;
    }
}

TEST(Collision, SphereBox) {
    // Adding kBoxSolid makes the box a solid block. Without it the rows treat the box as a
    // container, so a sphere hits only near the inner faces.
    constexpr std::uint32_t kSolid = kBoxAllFaces | kBoxSolid;
    struct Case {
        const char* name;
        Vec3 extents;
        std::uint32_t faces;
        Vec3 centre;
        float radius;
        // Inside the solid box the centre is 0.5 from the +X face, so depth = 1 + 0.5 = 1.5. At
        // the corner the centre is sqrt(0.18) = 0.4242641 from (1, -1, 0), so depth = 1 -
        // 0.4242641 = 0.5757359, with the normal from the centre toward the corner. The centred
        // container sphere has radius 6, giving depth 6 - 5 = 1.
        Expect want;
    } cases[] = {
        {"container, near the floor", {5, 5, 5}, kBoxAllFaces, {0, -4.5f, 0}, 1, {true, 16, {0, -5, 0}, {0, 1, 0}, 0.5f}},
        {"container, well inside", {5, 5, 5}, kBoxAllFaces, {0, 0, 0.5f}, 1, {false}},
        {"container, no faces", {5, 5, 5}, 0, {0, -4.9f, 0}, 1, {false}},
        // Coinciding centres: the normal falls back, the point is the face's foot.
        {"container, centred", {5, 5, 5}, kBoxAllFaces, {0, 0, 0}, 6, {true, 16 | kHitNoNormal, {0, -5, 0}, {0, 1, 0}, 1}},
        {"solid, outside +X", {1, 1, 1}, kSolid, {1.5f, 0, 0}, 1, {true, 8, {1, 0, 0}, {-1, 0, 0}, 0.5f}},
        // Inside: -Y at 1 comes first, +X at 0.5 is nearer.
        {"solid, inside", {1, 1, 1}, kSolid, {0.5f, 0, 0}, 1, {true, 8, {1, 0, 0}, {-1, 0, 0}, 1.5f}},
        {"solid, apart", {1, 1, 1}, kSolid, {3, 0, 0}, 1, {false}},
        // A corner: two codes, the point on the first face (-Y) limited to the box.
        {"solid, corner", {1, 1, 1}, kSolid, {1.3f, -1.3f, 0}, 1, {true, 8 | 16, {1, -1, 0}, {-0.7071068f, 0.7071068f, 0}, 0.5757359f}},
        // A flat box holds the X codes back: no face, the point is the nearest point.
        {"solid, flat", {1, 0, 1}, kSolid, {1.5f, 0, 0}, 1, {true, 0, {1, 0, 0}, {-1, 0, 0}, 0.5f}},
    };
    // The box sits at the origin without a parent.
    for (const Case& c : cases) {
        const cCollisionBox box(cAttachment(Vec3{}), c.extents, c.faces);
        const cCollisionSphere s = Sphere(c.centre, c.radius);
        HitResult r, viaBox;
        Check(s.hitBox(&box, &r), r, c.want, c.name);
        EXPECT_EQ(box.hitSphere(&s, &viaBox), c.want.hit) << c.name;
    }
}

// Every test of every pair: a disabled or inactive shape on either side gives no hit and leaves
// the result alone.
TEST(Collision, DisabledOrInactiveShapesNeverHit) {
    // The shapes are placed so that every listed call hits while all are on.
    cCollisionLine line = Line({0, 5, 0}, {0, -5, 0}, 1);
    cCollisionLine other = Line({-5, 0, 0}, {5, 0, 0}, 1);
    cCollisionSphere sphere = Sphere({0, 0, 0}, 1);
    cCollisionSphere other2 = Sphere({0.5f, 0, 0}, 1);
    cCollisionPlane plane(cAttachment(Vec3{}), 0, 0, 1, 1);
    cCollisionBox box(cAttachment(Vec3{}), {1, 1, 1}, kBoxAllFaces | kBoxSolid);
    // Each entry pairs the shape that is switched off with a call on that shape.
    const std::vector<std::pair<iCollision*, std::function<bool(HitResult*)>>> tests = {
        {&line, [&](HitResult* r) { return line.hitLine(&other, r); }},
        {&line, [&](HitResult* r) { return line.hitSphere(&sphere, r); }},
        {&line, [&](HitResult* r) { return line.hitPlane(&plane, r); }},
        {&line, [&](HitResult* r) { return line.hitBox(&box, r); }},
        {&sphere, [&](HitResult* r) { return sphere.hitSphere(&other2, r); }},
        {&sphere, [&](HitResult* r) { return sphere.hitLine(&line, r); }},
        {&sphere, [&](HitResult* r) { return sphere.hitPlane(&plane, r); }},
        {&sphere, [&](HitResult* r) { return sphere.hitBox(&box, r); }},
        {&plane, [&](HitResult* r) { return plane.hitLine(&line, r); }},
        {&box, [&](HitResult* r) { return box.hitSphere(&sphere, r); }},
    };
    for (std::size_t i = 0; i < tests.size(); ++i) {
        auto& [shape, test] = tests[i];
        // The first call passes a null result and must hit. This shows that a null result is
        // accepted and that a later miss comes from the switch alone.
        ASSERT_TRUE(test(nullptr)) << i;
        // A pointer to member walks both flags. Each flag is cleared on its own and set back to 1
        // before the next.
        for (std::uint8_t iCollision::*field : {&iCollision::enabled, &iCollision::active}) {
            shape->*field = 0;
            HitResult r;
            // The sentinel depth shows that a rejected test does not write into the result.
            r.depth = 42;
            EXPECT_FALSE(test(&r)) << i;
            EXPECT_EQ(r.depth, 42) << i;
            shape->*field = 1;
        }
    }
    // The other side switched off.
    other.active = 0;
    // Now the other shape is switched off, on the argument side.
    EXPECT_FALSE(line.hitLine(&other, nullptr));
    box.enabled = 0;
    EXPECT_FALSE(sphere.hitBox(&box, nullptr));
}

// Records one sink call. Segments stay 0 for capsules, which carry no segment count.
struct Drawn {
    bool capsule;
    Vec3 a, b;
    float radius;
    std::uint32_t colour;
    std::uint8_t segments;
    std::uint32_t mask;
};

class RecordingSink : public iCollisionDrawSink {
public:
    void addCapsule(const Vec3& start, const Vec3& end, float radius, Color colour, std::uint32_t mask) override {
        drawn.push_back({true, start, end, radius, colour.value, 0, mask});
    }
    void addCircle(const Vec3& centre, float radius, Color colour, std::uint8_t segments, std::uint32_t mask) override {
        drawn.push_back({false, centre, {}, radius, colour.value, segments, mask});
    }
    std::vector<Drawn> drawn;
};

// Read as 0xAARRGGBB, an enabled and active shape is drawn opaque red, an enabled but inactive one
// opaque blue, and a disabled one not at all.
TEST(Collision, DrawColoursAndGetters) {
    RecordingSink sink;
    SetCollisionDrawSink(&sink);
    cCollisionLine line = Line({0, 0, 0}, {3, 4, 0}, 0.5f);
    cCollisionSphere sphere = Sphere({1, 2, 3}, 2);
    struct Case {
        std::uint8_t enabled, active;
        bool drawn;
        std::uint32_t colour;
    } cases[] = {{1, 1, true, 0xFFFF0000u}, {1, 0, true, 0xFF0000FFu}, {0, 1, false, 0}, {0, 0, false, 0}};
    for (const Case& c : cases) {
        for (iCollision* shape : {static_cast<iCollision*>(&line), static_cast<iCollision*>(&sphere)}) {
            shape->enabled = c.enabled;
            shape->active = c.active;
            sink.drawn.clear();
            // The mask 7 must reach the sink unchanged. Lines arrive as capsules and spheres as
            // 16-segment circles.
            shape->draw(7);
            ASSERT_EQ(sink.drawn.size(), c.drawn ? 1u : 0u);
            if (c.drawn) {
                EXPECT_EQ(sink.drawn[0].colour, c.colour);
                EXPECT_EQ(sink.drawn[0].mask, 7u);
                EXPECT_EQ(sink.drawn[0].capsule, shape == &line);
                EXPECT_EQ(sink.drawn[0].segments, shape == &line ? 0 : 16);
            }
            // The point getters read (0, 0, 0) while disabled.
            const Vec3 want = c.enabled ? (shape == &line ? Vec3{3, 4, 0} : Vec3{1, 2, 3}) : Vec3{};
            ExpectVec(shape->getPosition(), want, "position");
            ExpectVec(shape->getEnd(), want, "end");
        }
    }
    SetCollisionDrawSink(nullptr);
    // For the line this is its length 5, from (0, 0, 0) to (3, 4, 0), plus its radius 0.5: 5.5.
    EXPECT_FLOAT_EQ(line.getRadius(), 5.5f);
    EXPECT_FLOAT_EQ(sphere.getRadius(), 2);
}

TEST(Collision, DeletedThroughTheBase) {
    std::vector<std::unique_ptr<iCollision>> shapes;
    shapes.push_back(std::make_unique<cCollisionSphere>(1.0f, cAttachment(Vec3{})));
    shapes.push_back(std::make_unique<cCollisionLine>(1.0f, cAttachment(Vec3{}), cAttachment(Vec3{1, 0, 0})));
    shapes.push_back(std::make_unique<cCollisionPlane>(cAttachment(Vec3{}), 1.0f, 1.0f, 1, 0));
    shapes.push_back(std::make_unique<cCollisionBox>(cAttachment(Vec3{}), Vec3{1, 1, 1}, kBoxAllFaces));
    // getType is expected to give 1 to 4 in the order sphere, line, plane, box.
    for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(shapes[i]->getType(), static_cast<int>(i) + 1);
    shapes.clear();  // ASan checks each delete against its allocation's size
}

TEST(Collision, ProjectionThroughTheCamera) {
    // cameras holds the current camera that project reads, and collision holds the plane and the
    // noProjection switch.
    sCamera cameras;
    sCollision collision;
    // No current camera: points stay.
    ExpectVec(collision.project({1, 2, 3}), {1, 2, 3}, "no camera");

    tCamera camera;
    camera.eye = {0, 10, 0};
    camera.target = {0, 0, 1};
    camera.UpdateMatrices();
    cameras.SetCurrent(&camera);
    // The zero plane: every line runs parallel to it, points stay.
    ExpectVec(collision.project({1, 2, 3}), {1, 2, 3}, "zero plane");

    collision.plane = PlaneFromPointNormal({}, {0, 1, 0});
    // From the eye at height 10 through (2, 5, 0) to the ground: (4, 0, 0).
    ExpectVec(collision.project({2, 5, 0}), {4, 0, 0}, "ground");
    // Setting noProjection returns points unchanged even with a camera and a plane in place.
    collision.noProjection = 1;
    ExpectVec(collision.project({2, 5, 0}), {2, 5, 0}, "switched off");
    collision.noProjection = 0;

    // A projected sphere meets the ground at the projected position.
    cCollisionSphere high = Sphere({2, 5, 0}, 0.5f);
    const cCollisionSphere onGround = Sphere({4, 0, 0}, 0.5f);
    EXPECT_FALSE(high.hitSphere(&onGround, nullptr));
    high.setProjected(1);
    HitResult r;
    ASSERT_TRUE(high.hitSphere(&onGround, &r));
    EXPECT_NEAR(r.depth, 1, 1e-4f);
    // Clearing the current camera keeps it from reaching later tests.
    cameras.SetCurrent(nullptr);
}

}  // namespace
