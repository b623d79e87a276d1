// Varnok::World2D (script class "World2D"): the collision world of the 2D scene, a Bullet
// dynamics world that simulates nothing (zero gravity, no rigid bodies). Actors, controllers and
// maps put collision boxes (ActorCollisionData) into it so that sweeps, contact tests and rays
// find them. Play is in x and y; z spans a thin slab.
//
// Membership: boxes enter and leave only through Add and Remove, and the world records which
// boxes it holds (each box knows its world). Remove of a box this world does not hold does
// nothing, so a stale owner can never take another box out; "Release" takes every box out and
// deletes the Bullet objects; a box destroyed while inside leaves first.
//
// Collision groups and masks: script integers of which the low 16 bits count (Bullet's filter:
// a query hits an object whose group shares a bit with the query's mask, and whose mask shares a
// bit with the query's group).
//
// Queries that Add/Remove do not cover (convex sweeps, contact tests, AABB updates of moved
// boxes) run on GetCollisionWorld() directly; they never add or remove objects there.
//
// This header does not include Bullet (forward declarations only).
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/maths.h"
#include "script/sqrat/table.h"

class btBroadphaseInterface;
class btCollisionDispatcher;
struct btCollisionAlgorithmCreateFunc;
class btCollisionWorld;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btGhostPairCallback;
class btSequentialImpulseConstraintSolver;

namespace Varnok {

class ActorCollisionData;
struct SqVector3;

// The low 16 bits of a script group or mask, as Bullet's signed 16-bit filter value.
constexpr std::int16_t CollisionFilterBits(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

class World2D : public std::enable_shared_from_this<World2D> {
public:
    World2D();
    // "Release" first.
    virtual ~World2D();
    World2D(const World2D&) = delete;
    World2D& operator=(const World2D&) = delete;

    // Builds the world over (min x, min y) - (max x, max y), widened by 1000 on every side, z from
    // -100 to 100; the two z arguments are not used. A live world is released first.
    void Init(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
    // "Clear", every box out, then the Bullet objects deleted; the world can be initialised again.
    void Release();
    // Takes the boxes of the per-map register out and empties it.
    void Clear();
    // One 1/60 simulation step (AABBs of every box follow their transforms); nothing without a world.
    void Update();
    bool IsInitialised() const { return dynamics_ != nullptr; }

    // --- Boxes -----------------------------------------------------------------------------
    // Puts the box into this world with the low 16 bits of group and mask. A box in another world
    // leaves it first; a box already here only takes the new group and mask. False without a
    // world.
    bool Add(ActorCollisionData& box, std::int32_t group, std::int32_t mask);
    // Takes the box out; false (nothing done) when this world does not hold it.
    bool Remove(ActorCollisionData& box);
    bool Contains(const ActorCollisionData& box) const;
    // The broadphase group of a box this world holds (low 16 bits); false otherwise.
    bool SetCollisionGroup(ActorCollisionData& box, std::int32_t group);
    // Recomputes the bounding box of a box this world holds after it moved; false otherwise.
    bool UpdateAabb(ActorCollisionData& box);
    // Boxes in the world now.
    std::size_t BoxCount() const;

    // --- Queries ---------------------------------------------------------------------------
    struct RayHit {
        bool hit = false;
        float fraction = 1.0f;  // 0 at from, 1 at to
        ZQ4::VECTOR3 point{};   // world coordinates
        ZQ4::VECTOR3 normal{};
        ActorCollisionData* box = nullptr;
    };
    // The closest box on the segment whose group shares a bit with the low 16 bits of mask
    // (query group -1). No hit when from equals to or there is no world.
    RayHit RayTest(const ZQ4::VECTOR3& from, const ZQ4::VECTOR3& to, std::int32_t mask) const;
    // "RayTest" and "RayTestEx": the hit fraction, 1.0 for no hit; point (when not null) and
    // normal are written only on a hit.
    float RayTest(SqVector3* point, const SqVector3& from, const SqVector3& to, std::int32_t mask) const;
    float RayTestEx(SqVector3& point, SqVector3& normal, const SqVector3& from, const SqVector3& to,
                    std::int32_t mask) const;

    // Null until "Init" and after "Release". For sweeps and contact tests only.
    btCollisionWorld* GetCollisionWorld() const;
    btDiscreteDynamicsWorld* GetDynamicsWorld() const { return dynamics_.get(); }

private:
    std::unique_ptr<btDefaultCollisionConfiguration> configuration_;
    std::unique_ptr<btCollisionDispatcher> dispatcher_;
    std::unique_ptr<btCollisionAlgorithmCreateFunc> boxPairs_;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
    std::unique_ptr<btBroadphaseInterface> broadphase_;
    std::unique_ptr<btGhostPairCallback> ghostPairCallback_;
    std::unique_ptr<btDiscreteDynamicsWorld> dynamics_;
    // Boxes the world made for a map ("CreateCollisionByMap" makes none, so it stays empty).
    std::map<const void*, std::vector<ActorCollisionData*>> mapBoxes_;
};

// Registers "World2D" in the engine's script table.
void RegisterWorld2D(Sqrat::Table& table);
// Puts RegisterWorld2D at its step of the engine object's class registration; the program calls it
// at start-up.
void InstallWorld2D();

}  // namespace Varnok
