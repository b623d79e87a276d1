// Box-against-box time of impact and the sweep over a world's broadphase.
#include "engine/scene/box_sweep.h"

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Varnok {

namespace {

// A cast starting this close is in contact: it hits at once.
constexpr float kTouching = 0.001f;
// Basis entries off by less than this still count as a turn about z.
constexpr float kBasisTolerance = 1e-5f;
// Axes of two boxes this close to parallel or perpendicular make a rectangle of their sum.
constexpr float kAligned = 1e-6f;

struct V2 {
    float x, y;
};

V2 operator+(V2 a, V2 b) {
    return {a.x + b.x, a.y + b.y};
}
V2 operator-(V2 a, V2 b) {
    return {a.x - b.x, a.y - b.y};
}
V2 operator*(V2 a, float k) {
    return {a.x * k, a.y * k};
}
V2 operator-(V2 a) {
    return {-a.x, -a.y};
}
float Dot(V2 a, V2 b) {
    return a.x * b.x + a.y * b.y;
}
float Cross(V2 a, V2 b) {
    return a.x * b.y - a.y * b.x;
}
// Turned a quarter counter-clockwise.
V2 Perp(V2 a) {
    return {-a.y, a.x};
}

// A box's core in the plane: centre, unit axes, half extents without the margin.
struct FlatBox {
    V2 centre;
    float z;
    V2 u, v;
    float hx, hy, hz;
    float margin;

    // Half width of the core across direction d.
    float Reach(V2 d) const { return hx * std::fabs(Dot(d, u)) + hy * std::fabs(Dot(d, v)); }
    // The core's corner furthest along d (relative to the centre).
    V2 Corner(V2 d) const {
        return u * (Dot(d, u) >= 0.0f ? hx : -hx) + v * (Dot(d, v) >= 0.0f ? hy : -hy);
    }
    // The core point nearest p (relative to the centre).
    V2 Clamp(V2 p) const {
        const float a = std::clamp(Dot(p, u), -hx, hx);
        const float b = std::clamp(Dot(p, v), -hy, hy);
        return u * a + v * b;
    }
};

bool Flatten(const btBox2dShape& shape, const btTransform& t, FlatBox& out) {
    const btMatrix3x3& m = t.getBasis();
    if (!(std::fabs(m[2][0]) <= kBasisTolerance && std::fabs(m[2][1]) <= kBasisTolerance &&
          std::fabs(m[0][2]) <= kBasisTolerance && std::fabs(m[1][2]) <= kBasisTolerance &&
          std::fabs(std::fabs(m[2][2]) - 1.0f) <= kBasisTolerance))
        return false;
    out.u = {m[0][0], m[1][0]};
    out.v = {m[0][1], m[1][1]};
    if (!(std::fabs(Dot(out.u, out.u) - 1.0f) <= kBasisTolerance &&
          std::fabs(Dot(out.v, out.v) - 1.0f) <= kBasisTolerance && std::fabs(Dot(out.u, out.v)) <= kBasisTolerance))
        return false;
    const btVector3& core = shape.getHalfExtentsWithoutMargin();
    const btVector3& o = t.getOrigin();
    out.hx = core.x();
    out.hy = core.y();
    out.hz = core.z();
    out.margin = shape.getMargin();
    out.centre = {o.x(), o.y()};
    out.z = o.z();
    // A negative core (a box smaller than its margin) is no box; NaNs fail here too.
    return out.hx >= 0.0f && out.hy >= 0.0f && out.hz >= 0.0f && out.margin >= 0.0f && std::isfinite(o.x()) &&
           std::isfinite(o.y()) && std::isfinite(o.z());
}

// The Minkowski sum of two cores about the origin, a convex polygon counter-clockwise: face i has
// outward normal n[i] and lies on n[i] . p = h[i]; corner i joins face i and face i + 1.
struct CoreSum {
    int count = 0;
    V2 n[8];
    float h[8];
    V2 corner[8];

    CoreSum(const FlatBox& a, const FlatBox& b) {
        const float c = Cross(a.u, b.u);
        const float d = Dot(a.u, b.u);
        if (std::fabs(c) < kAligned || std::fabs(d) < kAligned) {
            count = 4;
            n[0] = b.u;
            n[1] = Perp(b.u);
        } else {
            // b's axis turned into the quarter after a's, so that the normals go round in order.
            V2 w = b.u;
            for (int turns = 0; turns < 3 && !(Dot(a.u, w) > 0.0f && Cross(a.u, w) > 0.0f); ++turns) w = Perp(w);
            count = 8;
            n[0] = a.u;
            n[1] = w;
            n[2] = Perp(a.u);
            n[3] = Perp(w);
        }
        const int half = count / 2;
        for (int i = 0; i < half; ++i) n[i + half] = -n[i];
        for (int i = 0; i < count; ++i) h[i] = a.Reach(n[i]) + b.Reach(n[i]);
        for (int i = 0; i < count; ++i) {
            const V2 between = n[i] + n[(i + 1) % count];
            corner[i] = a.Corner(between) + b.Corner(between);
        }
    }

    // The start of face i (its end is corner[i]).
    V2 FaceStart(int i) const { return corner[(i + count - 1) % count]; }
};

// Where p stands against the sum: outside, the distance and the direction from the nearest
// boundary point (a face's own normal in front of a face, so that motion along the face is
// exactly along); inside, the shallowest face (distance 0 or below).
struct Nearest {
    float distance;
    V2 normal;  // unit, outward
};

Nearest NearestOf(const CoreSum& k, V2 p) {
    int deepest = 0;
    float separation = -FLT_MAX;
    for (int i = 0; i < k.count; ++i) {
        const float s = Dot(k.n[i], p) - k.h[i];
        if (s > separation) {
            separation = s;
            deepest = i;
        }
    }
    if (separation <= 0.0f) return {separation, k.n[deepest]};
    for (int i = 0; i < k.count; ++i) {
        const float s = Dot(k.n[i], p) - k.h[i];
        if (!(s > 0.0f)) continue;
        const V2 a = k.FaceStart(i);
        const V2 edge = k.corner[i] - a;
        const float along = Dot(p - a, edge);
        if (along >= 0.0f && along <= Dot(edge, edge)) return {s, k.n[i]};
    }
    float best = FLT_MAX;
    V2 offset{0, 0};
    for (int i = 0; i < k.count; ++i) {
        const V2 d = p - k.corner[i];
        if (Dot(d, d) < best) {
            best = Dot(d, d);
            offset = d;
        }
    }
    const float distance = std::sqrt(best);
    if (!(distance > 0.0f)) return {0.0f, k.n[deepest]};
    return {distance, offset * (1.0f / distance)};
}

// First time in [0, 1] the point p + t e comes within radius of the sum; false if it does not.
bool Entry(const CoreSum& k, V2 p, V2 e, float radius, float& t, V2& normal) {
    t = FLT_MAX;
    for (int i = 0; i < k.count; ++i) {
        const float closing = Dot(k.n[i], e);
        if (!(closing < 0.0f)) continue;
        const float ti = (k.h[i] + radius - Dot(k.n[i], p)) / closing;
        if (ti < 0.0f || ti >= t) continue;
        const V2 a = k.FaceStart(i);
        const V2 edge = k.corner[i] - a;
        const float s = Dot(p + e * ti - a, edge);
        if (s < 0.0f || s > Dot(edge, edge)) continue;
        t = ti;
        normal = k.n[i];
    }
    const float e2 = Dot(e, e);
    for (int i = 0; i < k.count; ++i) {
        const V2 w = p - k.corner[i];
        const float b = Dot(w, e);
        if (!(b < 0.0f)) continue;
        const float disc = b * b - e2 * (Dot(w, w) - radius * radius);
        if (disc < 0.0f) continue;
        const float ti = std::max((-b - std::sqrt(disc)) / e2, 0.0f);
        if (ti >= t) continue;
        t = ti;
        const V2 at = w + e * ti;
        const float length = std::sqrt(Dot(at, at));
        normal = length > 0.0f ? at * (1.0f / length) : k.n[i];
    }
    return t <= 1.0f;
}

// The point of b's core nearest a's core (b and a apart), relative to nothing: world coordinates.
V2 NearestOnB(const FlatBox& a, const FlatBox& b, V2 aCentre) {
    float best = FLT_MAX;
    V2 onB = b.centre + b.Clamp(aCentre - b.centre);
    const V2 signs[4] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const V2 s : signs) {
        const V2 ca = aCentre + a.u * (s.x * a.hx) + a.v * (s.y * a.hy);
        const V2 q = b.centre + b.Clamp(ca - b.centre);
        const V2 d = ca - q;
        if (Dot(d, d) < best) {
            best = Dot(d, d);
            onB = q;
        }
        const V2 cb = b.centre + b.u * (s.x * b.hx) + b.v * (s.y * b.hy);
        const V2 r = aCentre + a.Clamp(cb - aCentre);
        const V2 f = r - cb;
        if (Dot(f, f) < best) {
            best = Dot(f, f);
            onB = cb;
        }
    }
    return onB;
}

// Flat box a moved by e against flat box b: kMiss or kHit.
BoxCastResult Cast(const FlatBox& fa, V2 e, const FlatBox& fb, BoxCast& out) {
    if (!(Dot(e, e) > 0.0f)) return BoxCastResult::kMiss;

    const CoreSum sum(fa, fb);
    const V2 p = fa.centre - fb.centre;
    const float radius = fa.margin + fb.margin;
    const Nearest start = NearestOf(sum, p);

    float fraction = 0.0f;
    btVector3 normal(start.normal.x, start.normal.y, 0.0f);
    if (start.distance <= 0.0f) {
        // The cores overlap: out through the shallowest face, or along z when the boxes' depth is
        // the shallower way (a hit whatever the motion, which sweeps in the plane drop).
        const float dz = fa.z - fb.z;
        const float zDepth = radius + fa.hz + fb.hz - std::fabs(dz);
        if (zDepth < radius - start.distance) {
            normal = btVector3(0.0f, 0.0f, dz > 0.0f ? 1.0f : -1.0f);
        } else if (!(-Dot(start.normal, e) > FLT_EPSILON)) {
            return BoxCastResult::kMiss;
        }
    } else if (start.distance - radius <= kTouching) {
        // Touching (or the margins overlap): a hit at once unless moving away or along.
        if (!(-Dot(start.normal, e) > FLT_EPSILON)) return BoxCastResult::kMiss;
    } else {
        V2 n{0, 0};
        if (!Entry(sum, p, e, radius, fraction, n)) return BoxCastResult::kMiss;
        normal = btVector3(n.x, n.y, 0.0f);
    }

    const V2 aAt = fa.centre + e * fraction;
    const V2 onB = NearestOnB(fa, fb, aAt);
    const float zOnB = std::clamp(fa.z, fb.z - fb.hz, fb.z + fb.hz);
    out.fraction = fraction;
    out.normal = normal;
    out.point = btVector3(onB.x, onB.y, zOnB) + normal * fb.margin;
    return BoxCastResult::kHit;
}

// Every broadphase proxy met: filtered as Bullet's sweep filters, then cast.
class SweepCandidates final : public btBroadphaseAabbCallback {
public:
    SweepCandidates(const FlatBox& box, const btConvexShape& convex, const btTransform& from, const btTransform& to,
                    btCollisionWorld::ConvexResultCallback& callback)
        : box_(box), convex_(convex), from_(from), to_(to),
          motion_{to.getOrigin().x() - from.getOrigin().x(), to.getOrigin().y() - from.getOrigin().y()},
          callback_(callback) {}

    bool process(const btBroadphaseProxy* proxy) override {
        if (callback_.m_closestHitFraction == 0.0f) return false;
        auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
        // The object's own handle carries its current filter (the proxy met here may be the
        // broadphase's ray accelerator copy).
        if (!callback_.needsCollision(object->getBroadphaseHandle())) return true;
        const btCollisionShape* shape = object->getCollisionShape();
        FlatBox other;
        if (shape->getShapeType() == BOX_2D_SHAPE_PROXYTYPE &&
            Flatten(*static_cast<const btBox2dShape*>(shape), object->getWorldTransform(), other)) {
            BoxCast hit;
            if (Cast(box_, motion_, other, hit) == BoxCastResult::kHit && hit.fraction < callback_.m_closestHitFraction) {
                btCollisionWorld::LocalConvexResult result(object, nullptr, hit.normal, hit.point, hit.fraction);
                callback_.addSingleResult(result, true);
            }
            return true;
        }
        btCollisionWorld::objectQuerySingle(&convex_, from_, to_, object, shape, object->getWorldTransform(),
                                            callback_, 0.0f);
        return true;
    }

private:
    const FlatBox& box_;
    const btConvexShape& convex_;
    const btTransform& from_;
    const btTransform& to_;
    const V2 motion_;
    btCollisionWorld::ConvexResultCallback& callback_;
};

}  // namespace

BoxCastResult CastBox(const btBox2dShape& a, const btTransform& from, const btVector3& motion,
                      const btBox2dShape& b, const btTransform& placed, BoxCast& out) {
    FlatBox fa;
    FlatBox fb;
    if (motion.z() != 0.0f || !Flatten(a, from, fa) || !Flatten(b, placed, fb)) return BoxCastResult::kNotFlat;
    return Cast(fa, V2{motion.x(), motion.y()}, fb, out);
}

void ConvexSweep(btCollisionWorld& world, const btConvexShape& shape, const btTransform& from,
                 const btTransform& to, btCollisionWorld::ConvexResultCallback& callback) {
    FlatBox box;
    if (shape.getShapeType() != BOX_2D_SHAPE_PROXYTYPE || !(from.getBasis() == to.getBasis()) ||
        to.getOrigin().z() != from.getOrigin().z() ||
        !Flatten(static_cast<const btBox2dShape&>(shape), from, box)) {
        world.convexSweepTest(&shape, from, to, callback, 0.0f);
        return;
    }
    // The swept bounds: the box's bounds at both ends.
    btVector3 lo;
    btVector3 hi;
    shape.getAabb(from, lo, hi);
    const btVector3 motion = to.getOrigin() - from.getOrigin();
    btVector3 sweptLo = lo;
    btVector3 sweptHi = hi;
    sweptLo.setMin(lo + motion);
    sweptHi.setMax(hi + motion);
    SweepCandidates candidates(box, shape, from, to, callback);
    world.getBroadphase()->aabbTest(sweptLo, sweptHi, candidates);
}

}  // namespace Varnok
