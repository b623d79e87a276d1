// Box casts: a table of fractions and normals (faces, rounded corners, boxes turned against each
// other, casts starting in contact or inside, what is not flat), agreement with Bullet's convex
// cast for boxes in the plane, turned boxes against a brute-force march, and the world sweep's
// filters and fallback.
#include "engine/scene/box_sweep.h"

#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "engine/scene/actor_collision_data.h"
#include "engine/scene/world2d.h"

namespace Varnok {
namespace {

// A box of outer half extents (hx, hy, hz) with its margin, turned by angle about z (mirrored in x
// when told) and centred at (x, y, z).
struct Placed {
    btBox2dShape shape{btVector3(1, 1, 1)};
    btTransform t;

    Placed(float hx, float hy, float margin, float x, float y, float angle = 0, bool mirror = false, float z = 0,
           float hz = 1) {
        shape = btBox2dShape(btVector3(hx, hy, hz));
        shape.setMargin(margin);
        btMatrix3x3 basis;
        basis.setEulerZYX(0, 0, angle);
        if (mirror) basis = basis * btMatrix3x3(-1, 0, 0, 0, 1, 0, 0, 0, 1);
        t = btTransform(basis, btVector3(x, y, z));
    }
};

// A mover of margin 1 (as sweeps set it) and an obstacle of the boxes' own margin.
Placed Mover(float hx, float hy, float x, float y, float angle = 0, bool mirror = false) {
    return Placed(hx, hy, 1.0f, x, y, angle, mirror);
}
Placed Obstacle(float hx, float hy, float x, float y, float angle = 0, bool mirror = false) {
    return Placed(hx, hy, ActorCollisionData::kMargin, x, y, angle, mirror);
}

struct Outcome {
    bool hit = false;
    float fraction = 1.0f;
    btVector3 normal{0, 0, 0};
};

// As a sweep in the plane sees it: hits whose normal points mostly along z are dropped.
Outcome Ours(const Placed& a, const btVector3& motion, const Placed& b) {
    BoxCast cast;
    Outcome o;
    if (CastBox(a.shape, a.t, motion, b.shape, b.t, cast) != BoxCastResult::kHit) return o;
    if (std::fabs(cast.normal.z()) > 0.5f || !(cast.fraction < 1.0f)) return o;
    return {true, cast.fraction, cast.normal};
}

Outcome Bullets(Placed& a, const btVector3& motion, Placed& b) {
    btCollisionObject object;
    object.setCollisionShape(&b.shape);
    object.setWorldTransform(b.t);
    btCollisionWorld::ClosestConvexResultCallback callback(btVector3(0, 0, 0), btVector3(0, 0, 0));
    btTransform to = a.t;
    to.setOrigin(a.t.getOrigin() + motion);
    btCollisionWorld::objectQuerySingle(&a.shape, a.t, to, &object, &b.shape, b.t, callback, 0.0f);
    if (!callback.hasHit() || std::fabs(callback.m_hitNormalWorld.z()) > 0.5f) return {};
    return {true, callback.m_closestHitFraction, callback.m_hitNormalWorld};
}

TEST(BoxSweepTest, CastsGiveWhereTheRoundedBoxesFirstTouch) {
    // The mover's core is 5 each way with margin 1, the obstacle's 20 with margin 0.1: they touch
    // when the cores are 1.1 apart.
    const float r = 1.1f;
    const float root2 = std::sqrt(2.0f);
    struct Case {
        const char* what;
        Placed a;
        btVector3 motion;
        Placed b;
        bool hit;
        float fraction;
        btVector3 normal;
    };
    const float diagonal = (30.0f - 25.0f - r / root2) / 10.0f;  // a corner circle met head-on
    const Case cases[] = {
        {"head-on: the faces meet", Mover(6, 6, -50, 0), {40, 0, 0}, Obstacle(20.1f, 20.1f, 0, 0), true,
         (50 - 25 - r) / 40, {-1, 0, 0}},
        {"corner to corner: the rounded corner decides", Mover(6, 6, -30, -30), {10, 10, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, diagonal, {-1 / root2, -1 / root2, 0}},
        {"passing the corner by more than the margins", Mover(6, 6, -40, -25 - r - 0.01f), {80, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0), false, 1, {}},
        {"grazing the corner within the margins", Mover(6, 6, -40, -25 - r + 0.01f), {80, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, -1, {}},
        {"stopping short", Mover(6, 6, -50, 0), {20, 0, 0}, Obstacle(20.1f, 20.1f, 0, 0), false, 1, {}},
        // Turned a quarter of pi: the obstacle's corner points at the mover, whose face meets it.
        {"obstacle turned 45 degrees, its corner ahead", Mover(6, 6, -60, 0), {40, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0, 0.785398163f), true, (60 - 20 * root2 - 5 - r) / 40, {-1, 0, 0}},
        {"both turned alike: a rectangle sum", Mover(6, 6, -40, 40, 0.785398163f), {30, -30, 0},
         Obstacle(20.1f, 20.1f, 0, 0, 0.785398163f), true, (40 * root2 - 25 - r) / (30 * root2),
         {-1 / root2, 1 / root2, 0}},
        {"mirrored boxes are the same boxes", Mover(6, 6, -50, 0, 0, true), {40, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0, 0, true), true, (50 - 25 - r) / 40, {-1, 0, 0}},
        {"in the margins, moving toward: a hit at once", Mover(6, 6, -25.5f, 0), {10, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, 0, {-1, 0, 0}},
        {"in the margins, moving away", Mover(6, 6, -25.5f, 0), {-10, 0, 0}, Obstacle(20.1f, 20.1f, 0, 0),
         false, 1, {}},
        {"in the margins, moving along", Mover(6, 6, -25.5f, 0), {0, 10, 0}, Obstacle(20.1f, 20.1f, 0, 0),
         false, 1, {}},
        {"in the margins, along and slightly toward", Mover(6, 6, -25.5f, 0), {0.001f, 10, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, 0, {-1, 0, 0}},
        {"under 0.001 apart counts as touching", Mover(6, 6, -26.1005f, 0), {10, 0, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, 0, {-1, 0, 0}},
        {"cores 0.4 into each other: out through the shallowest face", Mover(6, 6, -3, 24.6f), {10, -10, 0},
         Obstacle(20.1f, 20.1f, 0, 0), true, 0, {0, 1, 0}},
        {"deep inside: the way out is along z, dropped", Mover(6, 6, 10, 0), {10, 3, 0},
         Obstacle(20.1f, 20.1f, 0, 0), false, 1, {}},
    };
    for (const Case& c : cases) {
        const Outcome o = Ours(c.a, c.motion, c.b);
        EXPECT_EQ(o.hit, c.hit) << c.what;
        if (!o.hit || !c.hit || c.fraction < 0) continue;
        EXPECT_NEAR(o.fraction, c.fraction, 1e-4f) << c.what;
        EXPECT_NEAR((o.normal - c.normal).length(), 0.0f, 1e-4f) << c.what;
    }

    // Sliding along a face inside the margins approaches nothing, wherever along the face.
    for (const float y : {-17.3f, -7.7f, 3.3f, 11.1f, 19.9f}) {
        EXPECT_FALSE(Ours(Mover(6, 6, -25.5f, y), {0, 10, 0}, Obstacle(20.1f, 20.1f, 0, 0)).hit) << y;
        EXPECT_FALSE(Ours(Mover(6, 6, -25.5f, y), {0, -10, 0}, Obstacle(20.1f, 20.1f, 0, 0)).hit) << y;
        EXPECT_FALSE(Ours(Mover(6, 6, y, 25.7f), {10, 0, 0}, Obstacle(20.1f, 20.1f, 0, 0)).hit) << y;
    }

    // The z way out is a hit at once with a z normal, whatever the motion.
    BoxCast deep;
    ASSERT_EQ(CastBox(Mover(6, 6, 10, 0).shape, Mover(6, 6, 10, 0).t, {-10, 0, 0}, Obstacle(20.1f, 20.1f, 0, 0).shape,
                      Obstacle(20.1f, 20.1f, 0, 0).t, deep),
              BoxCastResult::kHit);
    EXPECT_EQ(deep.fraction, 0.0f);
    EXPECT_EQ(std::fabs(deep.normal.z()), 1.0f);

    // Not flat: left to Bullet.
    const Placed flat = Obstacle(20.1f, 20.1f, 0, 0);
    Placed tilted = Obstacle(20.1f, 20.1f, 0, 0);
    tilted.t.getBasis().setEulerZYX(0, 0.5f, 0);
    const Placed tiny = Mover(0.5f, 6, -50, 0);  // smaller than its margin: a negative core
    const Placed mover = Mover(6, 6, -50, 0);
    BoxCast unused;
    EXPECT_EQ(CastBox(mover.shape, mover.t, {40, 0, 0}, tilted.shape, tilted.t, unused), BoxCastResult::kNotFlat);
    EXPECT_EQ(CastBox(tiny.shape, tiny.t, {40, 0, 0}, flat.shape, flat.t, unused), BoxCastResult::kNotFlat);
    EXPECT_EQ(CastBox(mover.shape, mover.t, {40, 0, 1}, flat.shape, flat.t, unused), BoxCastResult::kNotFlat);
}

TEST(BoxSweepTest, AgreesWithBulletsConvexCastForBoxesInThePlane) {
    // Boxes along the axes (mirrored or not), as actors and maps hold them: fractions and normals
    // as Bullet's convex cast gives them, after the sweep's |normal z| filter.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> size(1.5f, 30.0f);
    std::uniform_real_distribution<float> position(-40.0f, 40.0f);
    std::uniform_real_distribution<float> move(-60.0f, 60.0f);
    std::bernoulli_distribution coin(0.5);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        Placed a(size(random), size(random), 1.0f, position(random), position(random), 0, coin(random));
        Placed b(size(random), size(random), ActorCollisionData::kMargin, 0, 0, coin(random) ? 3.14159265f : 0,
                 coin(random), 0, coin(random) ? 1.0f : 2.0f);
        const btVector3 motion(move(random), move(random), 0);
        const Outcome ours = Ours(a, motion, b);
        const Outcome bullets = Bullets(a, motion, b);
        ASSERT_EQ(ours.hit, bullets.hit) << "case " << i;
        if (!ours.hit) continue;
        ++hits;
        EXPECT_NEAR(ours.fraction * motion.length(), bullets.fraction * motion.length(), 0.01f) << "case " << i;
        EXPECT_NEAR((ours.normal - bullets.normal).length(), 0.0f, 0.01f) << "case " << i;
    }
    EXPECT_GT(hits, 300);
}

// The core of a placed box as four corners, counter-clockwise or not.
std::array<btVector3, 4> Corners(const Placed& p, const btVector3& offset) {
    const btVector3 h = p.shape.getHalfExtentsWithoutMargin();
    std::array<btVector3, 4> out;
    const float sx[4] = {1, 1, -1, -1};
    const float sy[4] = {1, -1, -1, 1};
    for (int i = 0; i < 4; ++i)
        out[i] = p.t.getOrigin() + offset + p.t.getBasis() * btVector3(sx[i] * h.x(), sy[i] * h.y(), 0);
    return out;
}

float SegmentDistance(const btVector3& p, const btVector3& a, const btVector3& b) {
    const btVector3 e = b - a;
    const float s = std::clamp((p - a).dot(e) / e.length2(), 0.0f, 1.0f);
    return (p - (a + e * s)).length();
}

// Distance of two rectangles in the plane, 0 when they overlap (separating axes, then corners
// against edges).
float RectangleDistance(const std::array<btVector3, 4>& p, const std::array<btVector3, 4>& q) {
    bool apart = false;
    for (const auto* poly : {&p, &q}) {
        for (int i = 0; i < 4; ++i) {
            const btVector3 edge = (*poly)[(i + 1) % 4] - (*poly)[i];
            const btVector3 axis(-edge.y(), edge.x(), 0);
            float p0 = 1e30f, p1 = -1e30f, q0 = 1e30f, q1 = -1e30f;
            for (const btVector3& v : p) p0 = std::min(p0, v.dot(axis)), p1 = std::max(p1, v.dot(axis));
            for (const btVector3& v : q) q0 = std::min(q0, v.dot(axis)), q1 = std::max(q1, v.dot(axis));
            apart = apart || p1 < q0 || q1 < p0;
        }
    }
    if (!apart) return 0.0f;
    float d = 1e30f;
    for (int i = 0; i < 4; ++i) {
        for (const btVector3& v : p) d = std::min(d, SegmentDistance(v, q[i], q[(i + 1) % 4]));
        for (const btVector3& v : q) d = std::min(d, SegmentDistance(v, p[i], p[(i + 1) % 4]));
    }
    return d;
}

TEST(BoxSweepTest, TurnedBoxesMeetWhereABruteForceMarchFindsThem) {
    // Turned against each other the cores' sum is an octagon. Bullet's cast misses or misplaces
    // some of these hits; a march in small steps, refined by halving, finds the first touch.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> size(1.5f, 25.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::bernoulli_distribution coin(0.5);
    constexpr int kSteps = 200;
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        // From 50 to 90 away, aimed roughly at the obstacle.
        const float bearing = angle(random);
        const btVector3 start(std::cos(bearing) * (50 + 40 * unit(random)), std::sin(bearing) * (50 + 40 * unit(random)), 0);
        const btVector3 motion = start * -(0.5f + unit(random)) + btVector3(40 * unit(random) - 20, 40 * unit(random) - 20, 0);
        Placed a(size(random), size(random), 1.0f, start.x(), start.y(), angle(random), coin(random));
        Placed b(size(random), size(random), ActorCollisionData::kMargin, 0, 0, angle(random), coin(random));
        const float reach = a.shape.getMargin() + b.shape.getMargin();
        const auto q = Corners(b, btVector3(0, 0, 0));
        const auto touching = [&](float t) { return RectangleDistance(Corners(a, motion * t), q) <= reach; };
        if (touching(0)) continue;
        int first = -1;
        for (int k = 1; k <= kSteps && first < 0; ++k)
            if (touching(static_cast<float>(k) / kSteps)) first = k;
        const Outcome ours = Ours(a, motion, b);
        if (first < 0) {
            EXPECT_FALSE(ours.hit) << "case " << i;
            continue;
        }
        float lo = static_cast<float>(first - 1) / kSteps;
        float hi = static_cast<float>(first) / kSteps;
        for (int k = 0; k < 16; ++k) (touching((lo + hi) / 2) ? hi : lo) = (lo + hi) / 2;
        ++hits;
        ASSERT_TRUE(ours.hit) << "case " << i;
        EXPECT_NEAR(ours.fraction * motion.length(), hi * motion.length(), 0.01f) << "case " << i;
    }
    EXPECT_GT(hits, 100);
}

TEST(BoxSweepTest, WorldSweepsFilterLikeBulletsAndLeaveOtherShapesToIt) {
    World2D world;
    world.Init(-500, -500, 0, 500, 500, 0);
    const auto box = [&](float x, std::int32_t group) {
        auto b = ActorCollisionData::Create(nullptr, 0, ActorCollisionData::kMapBox, nullptr);
        b->SetHalfExtents(10, 10, 2);
        b->Object().setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(x, 0, 0)));
        world.Add(*b, group, -1);
        return b;
    };
    const auto near = box(100, 1);  // faces at x 90 and 110
    const auto far = box(200, 2);
    btCollisionWorld& bullet = *world.GetCollisionWorld();
    // A sphere is no box: the whole sweep is Bullet's.
    btSphereShape sphere(5);
    btBox2dShape mover(btVector3(5, 5, 1));
    mover.setMargin(1.0f);
    struct Case {
        const char* what;
        const btConvexShape* shape;
        std::int32_t mask;
        float fraction;  // 1: no hit
    };
    const Case cases[] = {
        {"box: the nearer box", &mover, -1, 85.0f / 300.0f},
        {"box: the mask passes the nearer box by", &mover, 2, 185.0f / 300.0f},
        {"box: a mask of neither group", &mover, 4, 1},
        {"sphere (Bullet's cast): the nearer box", &sphere, -1, 85.0f / 300.0f},
        {"sphere (Bullet's cast): the farther box", &sphere, 2, 185.0f / 300.0f},
    };
    for (const Case& c : cases) {
        btCollisionWorld::ClosestConvexResultCallback callback(btVector3(0, 0, 0), btVector3(0, 0, 0));
        callback.m_collisionFilterGroup = -1;
        callback.m_collisionFilterMask = CollisionFilterBits(c.mask);
        const btTransform from(btQuaternion::getIdentity(), btVector3(0, 0, 0));
        const btTransform to(btQuaternion::getIdentity(), btVector3(300, 0, 0));
        ConvexSweep(bullet, *c.shape, from, to, callback);
        EXPECT_EQ(callback.hasHit(), c.fraction < 1) << c.what;
        EXPECT_NEAR(callback.m_closestHitFraction, c.fraction, 1e-3f) << c.what;
        if (callback.hasHit()) {
            EXPECT_NEAR(callback.m_hitNormalWorld.x(), -1.0f, 1e-3f) << c.what;
        }
    }
}

}  // namespace
}  // namespace Varnok
