// Varnok::ActorCollisionData: one collision box of the 2D scene, a Bullet box shape with a
// collision object whose user pointer leads back to this record. Controllers make them from their
// key frames' boxes (kind 2, owner the actor), maps from their tiles (kind 8, owner the tile
// placement); contact and sweep callbacks read owner, index and kind of what they hit.
//
//   transform  M0 or M1 of the owning controller's placement (null for map boxes, which are
//              placed once): world basis = M x local basis, world origin = M row 3 + M x local
//              origin (column vectors, as Bullet's matrices)
//   extents    full half extents, margin included, set from the box record (never through
//              Bullet's relative local scaling, so a zero never poisons the shape)
//
// A record is in at most one World2D at a time (World2D::Add / Remove); a record destroyed while
// still in a world leaves it first, so the world never keeps a dangling object.
//
// Records come from a process-wide pool (own mutex) and are held by shared references.
//
// This header includes Bullet: include it only where boxes are made or read.
//
// Threads: game thread only, except the pool.
#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>

#include <cstdint>
#include <memory>

#include "framework/maths.h"

namespace Varnok {

class Actor2D;
class World2D;

class ActorCollisionData {
public:
    static constexpr std::uint16_t kActorBox = 2;
    static constexpr std::uint16_t kMapBox = 8;
    static constexpr float kMargin = 0.1f;

    // From the pool: half extents (1, 1, 1), margin 0.1, identity world transform, in no world.
    static std::shared_ptr<ActorCollisionData> Create(const void* owner, std::uint16_t index,
                                                      std::uint16_t kind, const ZQ4::MATRIX* transform);
    // The record of a collision object that a world query reports.
    static ActorCollisionData* FromObject(const btCollisionObject* object) {
        return object != nullptr ? static_cast<ActorCollisionData*>(object->getUserPointer()) : nullptr;
    }

    ActorCollisionData(const void* owner, std::uint16_t index, std::uint16_t kind,
                       const ZQ4::MATRIX* transform);
    ~ActorCollisionData();
    ActorCollisionData(const ActorCollisionData&) = delete;
    ActorCollisionData& operator=(const ActorCollisionData&) = delete;

    // Half extents with the margin included; a component below the margin gives a box of the
    // margin's size in that direction.
    void SetHalfExtents(float x, float y, float z);
    btVector3 GetHalfExtents() const { return shape_.getHalfExtentsWithMargin(); }

    // The world transform from the transform record, the local basis and the local origin;
    // nothing without a transform record.
    void Place();

    btCollisionObject& Object() { return object_; }
    const btCollisionObject& Object() const { return object_; }
    btBox2dShape& Shape() { return shape_; }
    const btBox2dShape& Shape() const { return shape_; }
    // The world this box is in, or null.
    World2D* GetWorld() const { return world_; }
    // The owning actor of an actor box; null for map boxes.
    Actor2D* GetActor() const {
        return kind == kActorBox ? static_cast<Actor2D*>(const_cast<void*>(owner)) : nullptr;
    }

    const void* owner;
    std::uint16_t index;
    std::uint16_t kind;
    const ZQ4::MATRIX* transform;  // not owned
    float localBasis[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    float localOrigin[4] = {0, 0, 0, 0};

private:
    friend class World2D;

    World2D* world_ = nullptr;
    btBox2dShape shape_;
    btCollisionObject object_;
};

}  // namespace Varnok
