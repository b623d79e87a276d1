// Collision shapes of the effects library: the shape interface Kv::iCollision, the capsule
// Kv::cCollisionLine, the sphere Kv::cCollisionSphere, the plane or rectangle Kv::cCollisionPlane,
// the oriented box Kv::cCollisionBox, the hit result, and Kv::sCollision, which can flatten
// positions onto a plane as seen from the effect camera.
//
// Threads: the tests only read shapes, the collision plane and the current camera, so the
// emitters' jobs may run them in parallel while nothing changes a shape.
#pragma once

#include <cstdint>

#include "effects/core/attachment.h"
#include "effects/core/object.h"
#include "effects/values/color.h"
#include "effects/values/plane.h"
#include "effects/values/vec3.h"

namespace Kv {

// Geometry of the shapes' tests.
// (N.x, N.y, N.z, -dot(O, N)).
Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal);
// Where the line through a and b meets the plane; all components NaN when the line runs (within
// the float epsilon) parallel to it.
Vec3 PlaneIntersectLine(const Plane& plane, const Vec3& a, const Vec3& b);
// v - 2 dot(v, n) n.
Vec3 Vec3Reflect(const Vec3& v, const Vec3& n);
bool Vec3IsNaN(const Vec3& v);
inline float Vec3Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Parameters s (on p1..q1) and t (on p2..q2) of the closest points of two segments.
void ClosestPointsSegmentSegment(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2, float& s,
                                 float& t);

enum HitFlag : std::uint32_t {
    kHitNoNormal = 1u << 0,     // the normal could not be formed and is (0, 1, 0)
    kHitProbeReversed = 1u << 1,  // sphere-line: the contact was probed from the line's end
};

// Face bits of a box; a face's code in a hit result is its bit shifted right by one.
enum BoxFace : std::uint32_t {
    kBoxFaceCorners = 0x1,  // face normals from the face's corner points
    kBoxSolid = 0x2,        // the sphere test treats the box as solid, else as a container
    kBoxFaceNegX = 0x8,
    kBoxFacePosX = 0x10,
    kBoxFaceNegY = 0x20,
    kBoxFacePosY = 0x40,
    kBoxFaceNegZ = 0x80,
    kBoxFacePosZ = 0x100,
    kBoxAllFaces = 0x1F8,
};

struct HitResult {
    std::uint32_t flags = 0;  // HitFlag bits, or a box's face codes
    Vec3 point;
    Vec3 normal;
    float depth = 0;  // how far the shapes overlap
};

enum CollisionType : int { kCollisionSphere = 1, kCollisionLine = 2, kCollisionPlane = 3, kCollisionBox = 4 };

// Where shapes draw their outlines: the debug overlay installs itself here; with none installed
// shapes draw nothing. Mask 0 is the current camera.
class iCollisionDrawSink {
public:
    virtual ~iCollisionDrawSink() = default;
    virtual void addCapsule(const Vec3& start, const Vec3& end, float radius, Color colour, std::uint32_t mask) = 0;
    virtual void addCircle(const Vec3& centre, float radius, Color colour, std::uint8_t segments,
                           std::uint32_t mask) = 0;
};
void SetCollisionDrawSink(iCollisionDrawSink* sink);

class cCollisionLine;
class cCollisionSphere;
class cCollisionPlane;
class cCollisionBox;

class iCollision {
public:
    virtual ~iCollision() = default;

    virtual int getType() const = 0;
    // Each test returns whether the shapes hit and, when a result is given, fills it (zeroed
    // first). A disabled or inactive shape on either side gives no hit and leaves the result alone.
    virtual bool hitBox(const cCollisionBox* box, HitResult* result) const = 0;
    virtual bool hitPlane(const cCollisionPlane* plane, HitResult* result) const = 0;
    virtual bool hitLine(const cCollisionLine* line, HitResult* result) const = 0;
    virtual bool hitSphere(const cCollisionSphere* sphere, HitResult* result) const = 0;
    // Unprojected world points; (0, 0, 0) while the shape is disabled.
    virtual Vec3 getPosition() const = 0;
    virtual Vec3 getStart() const = 0;
    virtual Vec3 getEnd() const = 0;
    virtual float getRadius() const = 0;
    // One outline through the draw sink; nothing while the shape is disabled.
    virtual void drawDebug(const Color* colour, std::uint32_t mask) const = 0;
    // Red while enabled and active, else blue.
    virtual void draw(std::uint32_t mask) const;
    virtual void setProjected(std::uint8_t value) { projected = value; }

    bool takesPart() const { return enabled != 0 && active != 0; }

    std::uint8_t enabled = 1;
    std::uint8_t active = 1;
    std::uint8_t projected = 0;  // 1: points go through sCollision::project before a test
    std::uint32_t flags = 0;

protected:
    iCollision() = default;
    iCollision(const iCollision&) = default;
    iCollision& operator=(const iCollision&) = default;
    // A placement's world position, projected when this shape asks for it.
    Vec3 point(const cAttachment& placement) const;
};

// A capsule: the points within the radius of the segment from start to end.
class cCollisionLine : public iCollision {
public:
    cCollisionLine(float radius, const cAttachment& start, const cAttachment& end)
        : start(start), end(end), radius(radius) {}

    int getType() const override { return kCollisionLine; }
    bool hitBox(const cCollisionBox* box, HitResult* result) const override;
    bool hitPlane(const cCollisionPlane* plane, HitResult* result) const override;
    bool hitLine(const cCollisionLine* line, HitResult* result) const override;
    // The sphere's line test.
    bool hitSphere(const cCollisionSphere* sphere, HitResult* result) const override;
    Vec3 getPosition() const override { return getEnd(); }
    Vec3 getStart() const override;
    Vec3 getEnd() const override;
    // Start-to-end distance plus the radius.
    float getRadius() const override;
    void drawDebug(const Color* colour, std::uint32_t mask) const override;

    Vec3 startPoint() const { return point(start); }
    Vec3 endPoint() const { return point(end); }

    cAttachment start;
    cAttachment end;
    float radius;
};

class cCollisionSphere : public iCollision {
public:
    cCollisionSphere(float radius, const cAttachment& centre) : centre(centre), radius(radius) {}

    int getType() const override { return kCollisionSphere; }
    bool hitBox(const cCollisionBox* box, HitResult* result) const override;
    bool hitPlane(const cCollisionPlane* plane, HitResult* result) const override;
    bool hitLine(const cCollisionLine* line, HitResult* result) const override;
    bool hitSphere(const cCollisionSphere* sphere, HitResult* result) const override;
    Vec3 getPosition() const override;
    Vec3 getStart() const override { return getPosition(); }
    Vec3 getEnd() const override { return getPosition(); }
    float getRadius() const override { return radius; }
    void drawDebug(const Color* colour, std::uint32_t mask) const override;

    Vec3 centrePoint() const { return point(centre); }

    cAttachment centre;
    float radius;
};

// A plane or a box: placed by one attachment, answering lines and spheres with their own tests;
// tests between two such shapes give no hit, and no outline primitive fits them.
class cCollisionSurface : public iCollision {
public:
    bool hitBox(const cCollisionBox*, HitResult*) const override { return false; }
    bool hitPlane(const cCollisionPlane*, HitResult*) const override { return false; }
    Vec3 getPosition() const override { return enabled ? placement.GetPosition() : Vec3{}; }
    Vec3 getStart() const override { return getPosition(); }
    Vec3 getEnd() const override { return getPosition(); }
    void drawDebug(const Color*, std::uint32_t) const override {}

    cAttachment placement;

protected:
    explicit cCollisionSurface(const cAttachment& placement) : placement(placement) {}
};

// A plane through its placement, or a rectangle on it when a half extent is not near 0.
class cCollisionPlane : public cCollisionSurface {
public:
    // Axis 0: the stored normal, offset, corners and edges are used. 1 to 3: the normal is that
    // row of the placement's rotation, 4 to 6 the same rows negated; (0, 1, 0) without a parent
    // and for any other value.
    cCollisionPlane(const cAttachment& placement, float halfWidth, float halfHeight, std::uint8_t axis,
                    std::uint8_t twoSided)
        : cCollisionSurface(placement), halfWidth(halfWidth), halfHeight(halfHeight), twoSided(twoSided), axis(axis) {}

    int getType() const override { return kCollisionPlane; }
    bool hitLine(const cCollisionLine* line, HitResult* result) const override;
    bool hitSphere(const cCollisionSphere* sphere, HitResult* result) const override;
    // Half the rectangle's diagonal.
    float getRadius() const override;

    bool bounded() const { return halfWidth * halfWidth + halfHeight * halfHeight > 0.00001f; }
    Vec3 origin() const { return point(placement); }
    Vec3 normal() const;
    // Whether a point on the plane lies outside the rectangle.
    bool outside(const Vec3& p, const Vec3& origin, const Vec3& normal) const;

    float halfWidth, halfHeight;
    std::uint8_t twoSided;  // 0: only a line moving against the normal hits
    std::uint8_t axis;
    Vec3 storedNormal{0, 1, 0};
    Vec3 storedOffset;
    Vec3 storedCorners[4];
    Vec3 storedEdges[4];
};

// An oriented box about its placement.
class cCollisionBox : public cCollisionSurface {
public:
    cCollisionBox(const cAttachment& placement, const Vec3& halfExtents, std::uint32_t faceFlags)
        : cCollisionSurface(placement), faceFlags(faceFlags), halfExtents(halfExtents) {}

    int getType() const override { return kCollisionBox; }
    bool hitLine(const cCollisionLine* line, HitResult* result) const override;
    bool hitSphere(const cCollisionSphere* sphere, HitResult* result) const override;
    // Half the box's diagonal.
    float getRadius() const override { return Vec3Length(halfExtents); }

    Vec3 centrePoint() const { return point(placement); }

    std::uint32_t faceFlags;
    Vec3 halfExtents;
};

class sCollision : public Singleton {
public:
    sCollision();
    ~sCollision() override;

    static sCollision* Instance() { return instance_; }

    // The point where the line from the current effect camera's eye through p meets the plane;
    // p itself when projection is off, without a current camera or when the line runs parallel.
    Vec3 project(const Vec3& p) const;

    Plane plane;
    std::uint8_t noProjection = 0;

private:
    static inline sCollision* instance_ = nullptr;
};

}  // namespace Kv
