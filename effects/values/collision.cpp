// Hit tests of the collision shapes.
#include "effects/values/collision.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>

#include "effects/graphics/camera.h"
#include "effects/values/matrix.h"

namespace Kv {

namespace {

// The fallback normal for tests that cannot form a direction; UnitOrUp pairs it with kHitNoNormal,
// and the sphere-sphere test sets the flag itself.
constexpr Vec3 kUp{0, 1, 0};
constexpr Color kRed{0xFFFF0000u};
constexpr Color kBlue{0xFF0000FFu};
constexpr std::uint8_t kCircleSegments = 16;

// An atomic pointer, so installing or removing a sink does not race with loading it. Each
// drawDebug loads it once, and a null sink means nothing is drawn.
std::atomic<iCollisionDrawSink*> g_drawSink{nullptr};

// Unit vector; a vector of length at most 0.00001 counts as zero.
Vec3 Unit(const Vec3& v) {
    return Vec3Length(v) <= kZero ? Vec3{} : Vec3Normalize(v);
}
bool IsZero(const Vec3& v) {
    return Vec3Length(v) <= kZero;
}
// Unit vector, or (0, 1, 0) with the no-normal flag set.
Vec3 UnitOrUp(const Vec3& v, HitResult& r) {
    // The flag is ORed in so bits already set, such as kHitProbeReversed in the sphere-line test,
    // stay set.
    if (IsZero(v)) {
        r.flags |= kHitNoNormal;
        return kUp;
    }
    return Vec3Normalize(v);
}
float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// A test's result: the caller's record zeroed, or a scratch record when none was given.
struct ResultSlot {
    // scratch is declared before r, so it is constructed before r binds to it. Each test builds
    // the slot only after every miss check, so a miss leaves the caller's record untouched.
    explicit ResultSlot(HitResult* given) : r(given ? *given : scratch) { r = {}; }
    HitResult scratch;
    HitResult& r;
};

// The box's faces in the order the tests try them, with their axis (0 x, 1 y, 2 z) and side.
struct Face {
    std::uint32_t bit;
    int axis;
    float sign;
};
// The order matters. The line-box test keeps the last qualifying face in this order, and the
// sphere-box tests keep the first of equally near faces. A face's code is its bit shifted right by
// one: -Y 0x20 gives 0x10.
constexpr Face kFaces[6] = {{kBoxFaceNegY, 1, -1}, {kBoxFacePosY, 1, 1}, {kBoxFaceNegZ, 2, -1},
                            {kBoxFacePosZ, 2, 1},  {kBoxFaceNegX, 0, -1}, {kBoxFacePosX, 0, 1}};

// Any axis other than 0 or 1 selects z.
float& At(Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}
float At(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}
// A face's code takes part only when the box's two other extents are non-zero.
bool FaceHasArea(const Vec3& e, int axis) {
    // With extents (2, 0, 3), the x faces have no area because their y extent is 0.
    return At(e, (axis + 1) % 3) != 0 && At(e, (axis + 2) % 3) != 0;
}
// Distance from a box-space point to a face, measured toward the inside.
float FaceDistance(const Face& f, const Vec3& local, const Vec3& e) {
    // The distance is positive inside and negative beyond the face. With x extent 2 and a local x
    // of -1.5, the -X face gives 0.5 and the +X face gives 3.5.
    return f.sign < 0 ? At(local, f.axis) + At(e, f.axis) : At(e, f.axis) - At(local, f.axis);
}
// Three corners of a face in box space, wound so that (c1 - c0) x (c2 - c0) points outward.
void FaceCorners(const Face& f, const Vec3& e, Vec3 corners[3]) {
    const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
    // For the +X face with extents (1, 2, 3), the corners give (c1 - c0) x (c2 - c0) = (24, 0, 0).
    // This normal is not unit length; its size grows with the face's area.
    const float uv[3][2] = {{-1, -1}, {f.sign, -f.sign}, {1, 1}};
    for (int i = 0; i < 3; ++i) {
        Vec3 c;
        At(c, f.axis) = f.sign * At(e, f.axis);
        At(c, u) = uv[i][0] * At(e, u);
        At(c, v) = uv[i][1] * At(e, v);
        corners[i] = c;
    }
}

Vec3 ToBoxSpace(const Vec3& p, const Vec3& centre, const ZQ4::MATRIX& rotation) {
    // The offset from the centre is turned by the inverse rotation, giving the point in the box's
    // unrotated frame.
    return Vec3TransformNormal(p - centre, MatrixInverseCopy(rotation));
}

}  // namespace

Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal) {
    return {normal.x, normal.y, normal.z, -Vec3Dot(point, normal)};
}

Vec3 PlaneIntersectLine(const Plane& plane, const Vec3& a, const Vec3& b) {
    const Vec3 n{plane.a, plane.b, plane.c};
    const float da = Vec3Dot(n, a);
    const float d = da - Vec3Dot(n, b);
    if (std::fabs(d) <= FLT_EPSILON) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan};
    }
    // This solves n.(a + (b - a)t) + d = 0 for t on the unbounded line. For the plane y = 0 with a
    // = (0, 2, 0) and b = (0, -2, 0), t is 2 / 4, giving (0, 0, 0). A t outside 0..1 gives a point
    // beyond a or b.
    return a + (b - a) * ((da + plane.d) / d);
}

Vec3 Vec3Reflect(const Vec3& v, const Vec3& n) {
    return v - n * (2 * Vec3Dot(v, n));
}

bool Vec3IsNaN(const Vec3& v) {
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

void ClosestPointsSegmentSegment(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2, float& s,
                                 float& t) {
    const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const float a = Vec3Dot(d1, d1), e = Vec3Dot(d2, d2), f = Vec3Dot(d2, r);
    // a and e are the segments' squared lengths. A segment at or below kZero is treated as a
    // point, and the other parameter is the clamped projection onto the remaining segment.
    if (a <= kZero && e <= kZero) {
        s = t = 0;
        return;
    }
    if (a <= kZero) {
        s = 0;
        t = Clamp01(f / e);
        return;
    }
    const float c = Vec3Dot(d1, r);
    if (e <= kZero) {
        t = 0;
        s = Clamp01(-c / a);
        return;
    }
    const float b = Vec3Dot(d1, d2);
    const float denominator = a * e - b * b;
    // When the segments are parallel the denominator is 0 and s starts at 0. t is then derived
    // from s; if t leaves 0..1 it is clamped, and s is recomputed for that end.
    s = denominator != 0 ? Clamp01((b * f - c * e) / denominator) : 0;
    // Example: p1 (0,0,0), q1 (2,0,0), p2 (1,1,0), q2 (1,-1,0). This gives a = e = 4, b = 0, c =
    // -2, f = 2 and a denominator of 16, so s = 8 / 16 = 0.5 and t = 2 / 4 = 0.5, both at (1,0,0).
    t = (b * s + f) / e;
    if (t < 0) {
        t = 0;
        s = Clamp01(-c / a);
    } else if (t > 1) {
        t = 1;
        s = Clamp01((b - c) / a);
    }
}

void SetCollisionDrawSink(iCollisionDrawSink* sink) {
    g_drawSink.store(sink);
}

// ---- the interface

void iCollision::draw(std::uint32_t mask) const {
    // drawDebug returns early for a disabled shape, so blue appears only for a shape that is
    // enabled but inactive. Planes and boxes draw nothing at all.
    const Color colour = takesPart() ? kRed : kBlue;
    drawDebug(&colour, mask);
}

Vec3 iCollision::point(const cAttachment& placement) const {
    const Vec3 p = placement.GetPosition();
    // With projection on but no sCollision instance, the raw position is used.
    if (!projected) return p;
    const sCollision* collision = sCollision::Instance();
    return collision ? collision->project(p) : p;
}

// ---- the line

Vec3 cCollisionLine::getStart() const {
    return enabled ? start.GetPosition() : Vec3{};
}
Vec3 cCollisionLine::getEnd() const {
    return enabled ? end.GetPosition() : Vec3{};
}
float cCollisionLine::getRadius() const {
    return Vec3Distance(start.GetPosition(), end.GetPosition()) + radius;
}

void cCollisionLine::drawDebug(const Color* colour, std::uint32_t mask) const {
    iCollisionDrawSink* sink = g_drawSink.load();
    if (!enabled || !sink || !colour) return;
    // The outline uses the unprojected attachment positions, even for a projected shape.
    sink->addCapsule(start.GetPosition(), end.GetPosition(), radius, *colour, mask);
}

bool cCollisionLine::hitLine(const cCollisionLine* other, HitResult* result) const {
    if (!other || !takesPart() || !other->takesPart()) return false;
    const Vec3 p1 = startPoint(), q1 = endPoint(), p2 = other->startPoint(), q2 = other->endPoint();
    // A zero-length line is a sphere at its start.
    if (Vec3Distance(p1, q1) <= kZero) {
        const cCollisionSphere atStart(radius, start);
        // This hands the test to the sphere-line test with the other line as its argument.
        return atStart.hitLine(other, result);
    }
    if (Vec3Distance(p2, q2) <= kZero) {
        const cCollisionSphere atStart(other->radius, other->start);
        // The roles swap here: the other line becomes the sphere, and this line is its argument.
        return atStart.hitLine(this, result);
    }

    // Radii below kZero are raised to kZero.
    const float ra = std::max(radius, kZero), rb = std::max(other->radius, kZero);
    float s = 0, t = 0;
    ClosestPointsSegmentSegment(p1, q1, p2, q2, s, t);
    const Vec3 c1 = p1 + (q1 - p1) * s, c2 = p2 + (q2 - p2) * t;
    // depth is half the overlap of the two radii. With radii 1 and 1 and closest points 1.5 apart,
    // depth is (2 - 1.5) * 0.5 = 0.25.
    const float depth = (ra + rb - Vec3Distance(c1, c2)) * 0.5f;
    // Written as !(depth >= 0) so that a NaN depth also counts as a miss.
    if (!(depth >= 0)) return false;

    ResultSlot slot(result);
    HitResult& r = slot.r;
    r.point = (c1 + c2) * 0.5f;
    r.depth = depth;
    // Both radii at the minimum and the closest points equal: the line's own direction.
    r.normal = depth + kZero >= ra + rb ? Unit(q1 - p1) : UnitOrUp(c2 - c1, r);
    return true;
}

bool cCollisionLine::hitSphere(const cCollisionSphere* sphere, HitResult* result) const {
    // The result is filled from the sphere's side of the test.
    return sphere && sphere->hitLine(this, result);
}

bool cCollisionLine::hitPlane(const cCollisionPlane* plane, HitResult* result) const {
    if (!plane || !takesPart() || !plane->takesPart()) return false;
    const Vec3 p = startPoint(), q = endPoint();
    // A zero-length line becomes a sphere at its end, unlike hitLine, which uses the start.
    if (Vec3Distance(p, q) <= kZero) {
        const cCollisionSphere atEnd(radius, end);
        return atEnd.hitPlane(plane, result);
    }
    const float r = std::max(radius, kZero);

    const Vec3 u = Unit(q - p);
    const Vec3 o = plane->origin(), n = plane->normal();
    if (!plane->twoSided && Vec3Dot(n, u) > 0) return false;
    // Both ends, pushed out by the radius along the line, on one side: no crossing.
    const Vec3 pr = p - u * r, qr = q + u * r;
    // A product at or above kZero means both extended ends lie on one side, or one end touches the
    // plane. Example: plane y = 0, normal up, p (0,2,0), q (0,-1,0), radius 0.5. The extended dots
    // are 2.5 and -1.5, so the test continues; the hit is (0,0,0), depth is 1 - 0.5 = 0.5, and the
    // normal is (0,1,0).
    if (Vec3Dot(qr - o, n) * Vec3Dot(pr - o, n) >= kZero) return false;
    const Vec3 hit = PlaneIntersectLine(PlaneFromPointNormal(o, n), p, q);
    if (Vec3IsNaN(hit)) return false;
    if (plane->bounded() && plane->outside(hit, o, n)) return false;

    ResultSlot slot(result);
    slot.r.point = hit;
    slot.r.depth = Vec3Distance(q, hit) - r;
    slot.r.normal = Vec3Reflect(u, n);
    return true;
}

bool cCollisionLine::hitBox(const cCollisionBox* box, HitResult* result) const {
    if (!box || !takesPart() || !box->takesPart()) return false;
    const Vec3 b = box->centrePoint(), e = box->halfExtents;
    const ZQ4::MATRIX m = box->placement.GetRotationMatrix();
    const Vec3 lp = ToBoxSpace(startPoint(), b, m), lq = ToBoxSpace(endPoint(), b, m);
    for (int axis = 0; axis < 3; ++axis) {
        const float ext = At(e, axis), a = At(lp, axis), c = At(lq, axis);
        // The line misses at once when both ends lie on or beyond the same face's slab on any
        // axis.
        if ((a <= -ext && c <= -ext) || (a >= ext && c >= ext)) return false;
    }

    std::uint32_t code = 0;
    Vec3 local;
    for (const Face& f : kFaces) {
        if (!(box->faceFlags & f.bit)) continue;
        const float plane = f.sign * At(e, f.axis);
        const float a = At(lp, f.axis), c = At(lq, f.axis);
        // When the segment runs parallel to this face, c - a is 0. The cut is then infinite or
        // NaN, fails the within test, and the face is skipped.
        const Vec3 cut = lp + (lq - lp) * ((plane - a) / (c - a));
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        const bool within = std::fabs(At(cut, u)) <= At(e, u) && std::fabs(At(cut, v)) <= At(e, v);
        const bool beyond = f.sign < 0 ? (a <= plane || c <= plane) : (a >= plane || c >= plane);
        // A later face in kFaces overwrites an earlier one, so the last face that qualifies gives
        // the code and point.
        if (within && beyond) {
            code = f.bit >> 1;
            local = cut;
        }
    }
    if (code == 0) return false;

    ResultSlot slot(result);
    HitResult& r = slot.r;
    r.flags = code;
    r.point = Vec3TransformNormal(local, m) + b;
    // The normal points from the hit point toward the box centre. depth is always 1 in this test.
    r.normal = UnitOrUp(b - r.point, r);
    r.depth = 1;
    return true;
}

// ---- the sphere

Vec3 cCollisionSphere::getPosition() const {
    return enabled ? centre.GetPosition() : Vec3{};
}

void cCollisionSphere::drawDebug(const Color* colour, std::uint32_t mask) const {
    iCollisionDrawSink* sink = g_drawSink.load();
    if (!enabled || !sink || !colour) return;
    sink->addCircle(centre.GetPosition(), radius, *colour, kCircleSegments, mask);
}

bool cCollisionSphere::hitSphere(const cCollisionSphere* other, HitResult* result) const {
    if (!other || !takesPart() || !other->takesPart()) return false;
    if (radius < kZero || other->radius < kZero) return false;
    const Vec3 c1 = centrePoint(), c2 = other->centrePoint();
    const Vec3 d = c1 - c2;
    const float length = Vec3Length(d), reach = radius + other->radius;
    // A touching pair counts as a hit, and a NaN length is a miss.
    if (!(length <= reach)) return false;

    ResultSlot slot(result);
    HitResult& r = slot.r;
    r.depth = reach - length;
    if (length < kZero) {
        r.flags |= kHitNoNormal;
        r.normal = kUp;
        r.point = c1;
        return true;
    }
    const Vec3 n = Vec3Normalize(d);
    // The middle of the overlap on the line of centres; the normal points toward the other.
    r.point = c1 + n * (r.depth * 0.5f - radius);
    r.normal = n * -1.0f;
    return true;
}

bool cCollisionSphere::hitLine(const cCollisionLine* line, HitResult* result) const {
    if (!line || !takesPart() || !line->takesPart()) return false;
    const Vec3 c = centrePoint(), p = line->startPoint(), q = line->endPoint();
    const Vec3 d = q - p;
    if (Vec3Length(d) <= kZero) {
        const cCollisionSphere atEnd(line->radius, line->end);
        return hitSphere(&atEnd, result);
    }
    const float rs = radius, rl = line->radius, reach = rs + rl;

    // The test tries the end, then the start, then the centre's foot strictly inside the segment.
    // The first distance within reach becomes h. Example: centre (0,1,0) with radius 1, line
    // (-5,0,0)..(5,0,0) with radius 0.5. Both ends miss, along is 0.5, h is 1 and depth is 0.5.
    float h = Vec3Distance(c, q);
    if (!(h <= reach)) {
        h = Vec3Distance(c, p);
        if (!(h <= reach)) {
            const float along = Vec3Dot(c - p, d) / Vec3Dot(d, d);
            if (!(along > 0 && along < 1)) return false;
            h = Vec3Distance(c, p + d * along);
            if (!(h <= reach)) return false;
        }
    }

    ResultSlot slot(result);
    HitResult& r = slot.r;
    r.depth = reach - h;

    // The contact line: the segment moved toward the centre by the line's share of the reach.
    Vec3 p2 = p, q2 = q;
    // (d x (c - p)) x d equals (c - p)|d|^2 - d(d.(c - p)), the part of c - p at right angles to
    // the line. In the example the line moves up by 0.5 / 1.5 of the distance of 1, giving P' (-5,
    // 1/3, 0).
    const Vec3 toward = Vec3Cross(Vec3Cross(d, c - p), d);
    if (!IsZero(toward) && reach > 0) {
        const Vec3 n = Vec3Normalize(toward);
        const float k = Vec3Dot(n, p - c) * rl / reach;
        p2 = p - n * k;
        q2 = q - n * k;
    }
    Vec3 direction = q2 - p2;
    // After this choice the probe direction never points away from the centre along the line.
    if (Vec3Dot(p2 - c, q2 - p2) >= 0) {
        r.flags |= kHitProbeReversed;
        direction = p2 - q2;
    }
    if (IsZero(direction)) {
        r.point = p2;
        r.normal = UnitOrUp(p2 - c, r);
        return true;
    }
    // The probe from P' along the direction meets the sphere's surface.
    const Vec3 u = Vec3Normalize(direction);
    const float a = Vec3Dot(u, u), b = 2 * Vec3Dot(u, p2 - c), cc = Vec3Dot(p2 - c, p2 - c) - rs * rs;
    const float disc = std::fabs(b * b - 4 * a * cc);
    const float root = disc >= kZero ? std::sqrt(disc) : 0;
    // u is unit length, so a is 1. The smaller root is where the probe first reaches the sphere's
    // surface.
    r.point = p2 + u * ((-b - root) / (2 * a));
    r.normal = Vec3Distance(r.point, c) <= kZero ? Unit(q2 - p2) : Unit(r.point - c);
    return true;
}

bool cCollisionSphere::hitPlane(const cCollisionPlane* plane, HitResult* result) const {
    if (!plane || !takesPart() || !plane->takesPart()) return false;
    if (radius < kZero) return false;
    const Vec3 c = centrePoint(), o = plane->origin(), n = plane->normal();
    // The component-wise product: the distance for normals along an axis.
    const Vec3 offset = plane->axis == 0 ? plane->storedOffset : Vec3{-o.x * n.x, -o.y * n.y, -o.z * n.z};
    // Example: normal (0,1,0), origin (0,2,0), centre (3,2.5,1). The offset is (0,-2,0), so h =
    // 0.5.
    const float h = Vec3Length({c.x * n.x + offset.x, c.y * n.y + offset.y, c.z * n.z + offset.z});
    if (!(h <= radius)) return false;
    // The foot is where the line from the centre along the normal meets the plane.
    const Vec3 foot = PlaneIntersectLine(PlaneFromPointNormal(o, n), c, c + n);
    if (plane->bounded() && plane->outside(foot, o, n)) return false;

    ResultSlot slot(result);
    slot.r.point = foot;
    slot.r.normal = n;
    slot.r.depth = radius - h;
    return true;
}

bool cCollisionSphere::hitBox(const cCollisionBox* box, HitResult* result) const {
    if (!box || !takesPart() || !box->takesPart()) return false;
    const Vec3 c = centrePoint(), b = box->centrePoint(), e = box->halfExtents;
    const std::uint32_t faces = box->faceFlags;
    const ZQ4::MATRIX m = box->placement.GetRotationMatrix();
    const Vec3 local = ToBoxSpace(c, b, m);
    const float rs = radius;

    std::uint32_t code = 0;
    const Face* chosen = nullptr;
    float depth = 0;
    Vec3 nearest = local;
    bool allInside = true;
    if (faces & kBoxSolid) {
        // X, Y, Z: the nearest point of the box and the faces the centre lies beyond.
        static constexpr Face kByAxis[3][2] = {{kFaces[4], kFaces[5]}, {kFaces[0], kFaces[1]}, {kFaces[2], kFaces[3]}};
        float squared = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const float ext = At(e, axis), v = At(local, axis);
            const Face* beyond = nullptr;
            if ((faces & kByAxis[axis][0].bit) && v < -ext) beyond = &kByAxis[axis][0];
            else if ((faces & kByAxis[axis][1].bit) && v > ext) beyond = &kByAxis[axis][1];
            if (!beyond) continue;
            allInside = false;
            At(nearest, axis) = beyond->sign * ext;
            // An axis whose other two extents are 0 widens the nearest point but adds no face
            // code.
            if (FaceHasArea(e, axis)) code |= beyond->bit >> 1;
            squared += (v - At(nearest, axis)) * (v - At(nearest, axis));
        }
        const float gap = std::sqrt(squared);
        // A gap exactly equal to the radius is a miss.
        if (!(gap < rs)) return false;
        if (allInside) {
            float best = std::numeric_limits<float>::max();
            for (const Face& f : kFaces) {
                // With the centre inside, the test picks the enabled face with area whose plane is
                // nearest. depth then counts the radius plus that distance.
                if (!(faces & f.bit) || !FaceHasArea(e, f.axis)) continue;
                const float distance = std::fabs(FaceDistance(f, local, e));
                if (distance < best) {
                    best = distance;
                    chosen = &f;
                }
            }
            code = chosen ? chosen->bit >> 1 : 0;
            depth = rs + best;
        } else {
            // The first face in kFaces order among the collected codes is the one used for the
            // point.
            for (const Face& f : kFaces)
                if (code & (f.bit >> 1)) {
                    chosen = &f;
                    break;
                }
            depth = rs - gap;
        }
    } else {
        float best = std::numeric_limits<float>::max();
        for (const Face& f : kFaces) {
            if (!(faces & f.bit)) continue;
            const float distance = FaceDistance(f, local, e);
            if (distance < best) {
                best = distance;
                // Every face that improves on the running best adds its code, so the code can hold
                // several bits. A centre beyond a face has a negative distance and is always a
                // hit.
                code |= f.bit >> 1;
                chosen = &f;
            }
        }
        if (!(best < rs)) return false;
        depth = rs - best;
    }

    ResultSlot slot(result);
    HitResult& r = slot.r;
    r.flags = code;
    r.depth = depth;
    if (faces & kBoxSolid) {
        r.normal = Unit(b - c);  // no fallback: coinciding centres give the zero vector
    } else {
        r.normal = UnitOrUp(b - c, r);
    }
    if (!chosen) {
        // A solid hit without a face: the nearest point of the box.
        r.point = Vec3TransformNormal(nearest, m) + b;
        return true;
    }
    // Where the line through the centres meets the chosen face's plane; the plane is taken in the
    // box's own frame unless its corners go through the box's world matrix.
    Vec3 corners[3];
    FaceCorners(*chosen, e, corners);
    Vec3 facePoint = corners[0], faceNormal;
    // Corners go through the world matrix only when face corners are used and the placement
    // follows.
    if ((faces & kBoxFaceCorners) && box->placement.Follows()) {
        const ZQ4::MATRIX world = box->placement.GetWorldMatrix();
        for (Vec3& corner : corners) corner = Vec3TransformCoord(corner, world);
    }
    if (faces & kBoxFaceCorners) {
        facePoint = corners[0];
        faceNormal = Vec3Cross(corners[1] - corners[0], corners[2] - corners[0]);
    } else {
        At(faceNormal, chosen->axis) = chosen->sign;
    }
    // This solves (b + (b - c)s - facePoint).N = 0, so the size of N cancels out. Example: b at
    // the origin, c (3,0,0), N (1,0,0), face at x = 2: s = 2 / -3, giving the point (2,0,0).
    const float along = Vec3Dot(b - c, faceNormal);
    if (along != 0) {
        r.point = b + (b - c) * (Vec3Dot(facePoint - b, faceNormal) / along);
    } else {
        // The centres coincide (or their line runs along the face): the foot of the box centre.
        r.point = b + faceNormal * (Vec3Dot(facePoint - b, faceNormal) / Vec3Dot(faceNormal, faceNormal));
    }
    if ((faces & kBoxSolid) && !allInside) {
        const bool follows = box->placement.Follows();
        for (int axis = 0; axis < 3; ++axis) {
            // Each axis is clamped to the box's extents, about the box centre when the placement
            // follows and about the origin otherwise.
            const float base = follows ? At(b, axis) : 0, ext = At(e, axis);
            At(r.point, axis) = std::clamp(At(r.point, axis), base - ext, base + ext);
        }
    }
    return true;
}

// ---- the plane

float cCollisionPlane::getRadius() const {
    return std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
}

Vec3 cCollisionPlane::normal() const {
    if (axis == 0) return storedNormal;
    if (axis > 6 || !placement.Follows()) return kUp;
    const ZQ4::MATRIX m = placement.GetRotationMatrix();
    // Axes 1 and 4 use row 0, 2 and 5 use row 1, and 3 and 6 use row 2; axes above 3 negate the
    // row.
    const int row = (axis - 1) % 3;
    const float sign = axis > 3 ? -1.0f : 1.0f;
    return Vec3{m.m[row][0], m.m[row][1], m.m[row][2]} * sign;
}

bool cCollisionPlane::outside(const Vec3& p, const Vec3& o, const Vec3& n) const {
    Vec3 corners[4], edges[4];
    if (axis == 0) {
        std::copy(storedCorners, storedCorners + 4, corners);
        std::copy(storedEdges, storedEdges + 4, edges);
    } else {
        // The helper vector is chosen so it is not nearly parallel to the normal. s and t then
        // span the plane, with halfHeight along s and halfWidth along t.
        const Vec3 h = std::fabs(Vec3Normalize(n).y) > 0.9f ? Vec3{1, 0, 0} : kUp;
        const Vec3 s = Unit(Vec3Cross(n, h)), t = Unit(Vec3Cross(s, n));
        corners[0] = o - s * halfHeight - t * halfWidth;
        corners[1] = o - s * halfHeight + t * halfWidth;
        corners[2] = o + s * halfHeight + t * halfWidth;
        corners[3] = o + s * halfHeight - t * halfWidth;
        for (int i = 0; i < 4; ++i) edges[i] = corners[(i + 1) % 4] - corners[i];
    }
    for (int i = 0; i < 4; ++i)
        if (Vec3Dot(Vec3Cross(p - corners[i], edges[i]), n) > kZero) return true;
    return false;
}

bool cCollisionPlane::hitLine(const cCollisionLine* line, HitResult* result) const {
    // The line's own plane test is used, with the roles swapped.
    return line && line->hitPlane(this, result);
}
bool cCollisionPlane::hitSphere(const cCollisionSphere* sphere, HitResult* result) const {
    return sphere && sphere->hitPlane(this, result);
}

// ---- the box

bool cCollisionBox::hitLine(const cCollisionLine* line, HitResult* result) const {
    return line && line->hitBox(this, result);
}
bool cCollisionBox::hitSphere(const cCollisionSphere* sphere, HitResult* result) const {
    return sphere && sphere->hitBox(this, result);
}

// ---- the manager

sCollision::sCollision() {
    // The most recently constructed manager becomes the instance.
    instance_ = this;
}
sCollision::~sCollision() {
    // The instance is cleared only if it still points at this object, so a newer manager is not
    // dropped.
    if (instance_ == this) instance_ = nullptr;
}

Vec3 sCollision::project(const Vec3& p) const {
    if (noProjection) return p;
    const sCamera* cameras = sCamera::Instance();
    const tCamera* camera = cameras ? cameras->Current() : nullptr;
    if (!camera) return p;
    const ZQ4::MATRIX& eyeMatrix = camera->CameraMatrix();
    // The eye position is the translation row of the camera matrix.
    const Vec3 eye{eyeMatrix.m[3][0], eyeMatrix.m[3][1], eyeMatrix.m[3][2]};
    // The line through the eye and p is unbounded, so the projected point may lie beyond p or
    // behind the eye.
    const Vec3 hit = PlaneIntersectLine(plane, eye, p);
    return Vec3IsNaN(hit) ? p : hit;
}

}  // namespace Kv
