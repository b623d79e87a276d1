// Varnok::ConvexSweep: the convex sweep of the 2D scene. A flat box moved along the plane is cast
// against the flat boxes of a World2D by our own time of impact; any other shape or placement goes
// to Bullet's convex cast, object by object.
//
// A box as the world holds it is its core (the half extents less the margin) grown by the margin:
// flat faces, rounded corners. Two such boxes touch when their cores are the sum of the margins
// apart, so a box cast is a point moving against the cores' Minkowski sum (a rectangle, or an
// octagon for boxes turned against each other) rounded by that sum. The world is flat: z plays no
// part while the cores are apart.
//
//      n      The normal of a hit points from the hit box toward the moving one: a face normal,
//    __|__    or the direction from a rounded corner's centre.
//   /     \   a box seen from above: its core with the margin
//   |     |   around it, corners rounded by the margin
//   \_____/   (not to scale)
//
// A cast that starts less than 0.001 from the box, or with the margins overlapping, hits at
// fraction 0 if it moves toward the box (the nearest way out's normal); moving away or along, it
// does not hit. With the cores overlapping the way out is the shallowest face, or z when the
// boxes' depth is shallower (a box deep inside another): that is a hit at fraction 0 with normal
// (0, 0, +-1) whatever the motion, which sweeps in the plane drop. Otherwise the fraction is where
// the rounded boxes first touch.
//
// A box is flat when its basis turns only about z (a mirror included) and its core has no negative
// half extent; the motion must have no z part.
//
// This header includes Bullet: include it only where sweeps run.
//
// Threads: any; a sweep only reads the world.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>

namespace Varnok {

enum class BoxCastResult { kNotFlat, kMiss, kHit };

struct BoxCast {
    float fraction = 1.0f;
    btVector3 normal{0, 0, 0};  // unit
    btVector3 point{0, 0, 0};   // on the hit box's surface, at the hit
};

// Box a placed at from and moved by motion, against box b placed at placed. kNotFlat when either
// box or the motion is not flat (nothing written).
BoxCastResult CastBox(const btBox2dShape& a, const btTransform& from, const btVector3& motion,
                      const btBox2dShape& b, const btTransform& placed, BoxCast& out);

// What btCollisionWorld::convexSweepTest gives (no allowed penetration; to's basis must equal
// from's for the own cast, else the whole sweep is Bullet's): every object the callback's filter
// lets through whose broadphase bounds meet the swept bounds is cast against, and a hit closer than
// the callback's closest so far goes to its addSingleResult with the normal in world space.
void ConvexSweep(btCollisionWorld& world, const btConvexShape& shape, const btTransform& from,
                 const btTransform& to, btCollisionWorld::ConvexResultCallback& callback);

}  // namespace Varnok
