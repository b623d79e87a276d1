// The 2D collision world: Bullet objects, box membership, rays, and the script class.
#include "engine/scene/world2d.h"

#include <BulletCollision/BroadphaseCollision/btAxisSweep3.h>
#include <BulletCollision/CollisionDispatch/btBox2dBox2dCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include "app/core/registration_hooks.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor_collision_data.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// How far the broadphase reaches beyond the area "Init" names, and its z slab.
constexpr float kAreaBorder = 1000.0f;
// Half the depth of the broadphase in z: the slab spans -100 to 100.
constexpr float kSlabHalfDepth = 100.0f;
// The handle count passed to btAxisSweep3, whose constructor takes it as unsigned short.
constexpr unsigned short kMaxHandles = 16384;
// The fixed substep length used by Update.
constexpr float kStep = 1.0f / 60.0f;

btVector3 ToBullet(const ZQ4::VECTOR3& v) {
    return btVector3(v.x, v.y, v.z);
}

ZQ4::VECTOR3 FromBullet(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}

}  // namespace

World2D::World2D() = default;

// Releasing before the members are destroyed resets each inside box's world pointer, so no box
// keeps pointing at this object after it is gone.
World2D::~World2D() {
    Release();
}

// The z arguments are unnamed because the slab depth is fixed.
void World2D::Init(float minX, float minY, float, float maxX, float maxY, float) {
    // Release takes out the boxes of a live world and deletes its Bullet objects before new ones
    // replace them.
    Release();
    // This Bullet global is shared by all worlds; nulling it means contact processing calls no
    // user hook.
    gContactProcessedCallback = nullptr;

    btDefaultCollisionConstructionInfo info;
    // With null pools, the configuration allocates its own, sized by the two values below.
    info.m_persistentManifoldPool = nullptr;
    info.m_collisionAlgorithmPool = nullptr;
    // Bullet fills its pools when the world is made (4096 manifolds alone touch 3.5 MB) and takes
    // further manifolds and algorithms from the heap once they are used up: small pools.
    info.m_defaultMaxPersistentManifoldPoolSize = 128;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 128;
    // A size of 0 lets the configuration size pool elements from its own algorithms.
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    // Convex pairs that are not two flat boxes use EPA for penetration.
    info.m_useEpaPenetrationAlgorithm = true;
    configuration_ = std::make_unique<btDefaultCollisionConfiguration>(info);
    // The dispatcher keeps a pointer to the configuration, so Release resets the dispatcher first.
    dispatcher_ = std::make_unique<btCollisionDispatcher>(configuration_.get());
    // Two boxes meet through the flat box-pair algorithm: the default convex pair algorithm
    // solves every overlap with the general penetration solver, the main cost of actor contacts.
    if (!boxPairs_) boxPairs_ = std::make_unique<btBox2dBox2dCollisionAlgorithm::CreateFunc>();
    dispatcher_->registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, boxPairs_.get());
    // Contact tests ask the closest-points table.
    dispatcher_->registerClosestPointsCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, boxPairs_.get());

    // For Init(0, 0, _, 1000, 1000, _), this gives -1000 to 2000 in x and y.
    const btVector3 areaMin(minX - kAreaBorder, minY - kAreaBorder, -kSlabHalfDepth);
    const btVector3 areaMax(maxX + kAreaBorder, maxY + kAreaBorder, kSlabHalfDepth);
    // A null pair cache makes the sweep build its own; false keeps its ray-cast accelerator.
    broadphase_ = std::make_unique<btAxisSweep3>(areaMin, areaMax, kMaxHandles, nullptr, false);
    ghostPairCallback_ = std::make_unique<btGhostPairCallback>();
    // Ghost objects see their overlapping pairs only through this callback on the pair cache.
    broadphase_->getOverlappingPairCache()->setInternalGhostPairCallback(ghostPairCallback_.get());

    // The dynamics world's constructor takes a solver, even though there are no rigid bodies to
    // solve.
    solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
    dynamics_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                          configuration_.get());
    dynamics_->setGravity(btVector3(0, 0, 0));
}

void World2D::Release() {
    // Clear runs while the Bullet world still exists, because Remove calls removeCollisionObject
    // on it.
    Clear();
    if (dynamics_) {
        // Every box leaves, so that no owner later removes anything from a world that is gone.
        btCollisionObjectArray& objects = dynamics_->getCollisionObjectArray();
        // The loop takes the last object each time until the array is empty.
        while (objects.size() > 0) {
            btCollisionObject* object = objects[objects.size() - 1];
            dynamics_->removeCollisionObject(object);
            // Objects that do not belong to a box are still removed, but there is no world pointer
            // to reset.
            if (ActorCollisionData* box = ActorCollisionData::FromObject(object)) box->world_ = nullptr;
        }
    }
    // The dynamics world goes first because it uses the solver, broadphase, dispatcher and
    // configuration; the ghost callback goes after the broadphase whose pair cache points to it.
    dynamics_.reset();
    solver_.reset();
    broadphase_.reset();
    ghostPairCallback_.reset();
    dispatcher_.reset();
    configuration_.reset();
}

void World2D::Clear() {
    // Remove ignores boxes that are no longer in this world.
    for (auto& [map, boxes] : mapBoxes_)
        for (ActorCollisionData* box : boxes) Remove(*box);
    mapBoxes_.clear();
}

void World2D::Update() {
    // With a time of 1.0, at most 1 substep and a substep of 1/60, each call runs one 1/60 step;
    // that step also recomputes the bounds of every box.
    if (dynamics_) dynamics_->stepSimulation(1.0f, 1, kStep);
}

bool World2D::Add(ActorCollisionData& box, std::int32_t group, std::int32_t mask) {
    if (!dynamics_) return false;
    // For example, a group of 0x10001 becomes 1, and -1 stays -1 (all 16 bits set).
    const std::int16_t g = CollisionFilterBits(group);
    const std::int16_t m = CollisionFilterBits(mask);
    // A box already here keeps its proxy; only the filter values are rewritten.
    if (box.world_ == this) {
        btBroadphaseProxy* proxy = box.object_.getBroadphaseHandle();
        proxy->m_collisionFilterGroup = g;
        proxy->m_collisionFilterMask = m;
        return true;
    }
    // Leaving the old world first keeps each box in at most one world.
    if (box.world_ != nullptr) box.world_->Remove(box);
    dynamics_->addCollisionObject(&box.object_, g, m);
    box.world_ = this;
    return true;
}

bool World2D::Remove(ActorCollisionData& box) {
    // This check makes a late removal harmless: Release and other worlds reset or change world_,
    // so the pointer matches only while this world holds the box.
    if (box.world_ != this) return false;
    // dynamics_ is live here, because world_ can equal this only between Add and Release.
    dynamics_->removeCollisionObject(&box.object_);
    box.world_ = nullptr;
    return true;
}

bool World2D::Contains(const ActorCollisionData& box) const {
    return box.world_ == this;
}

bool World2D::SetCollisionGroup(ActorCollisionData& box, std::int32_t group) {
    if (box.world_ != this) return false;
    // Only the group changes; the mask set by Add is kept.
    box.object_.getBroadphaseHandle()->m_collisionFilterGroup = CollisionFilterBits(group);
    return true;
}

bool World2D::UpdateAabb(ActorCollisionData& box) {
    if (box.world_ != this) return false;
    dynamics_->updateSingleAabb(&box.object_);
    return true;
}

std::size_t World2D::BoxCount() const {
    // Without a world the count is 0.
    return dynamics_ ? static_cast<std::size_t>(dynamics_->getNumCollisionObjects()) : 0;
}

btCollisionWorld* World2D::GetCollisionWorld() const {
    return dynamics_.get();
}

World2D::RayHit World2D::RayTest(const ZQ4::VECTOR3& from, const ZQ4::VECTOR3& to, std::int32_t mask) const {
    RayHit result;
    // A zero-length ray and a missing world both return the default: no hit, fraction 1.
    if (!dynamics_ || (from.x == to.x && from.y == to.y && from.z == to.z)) return result;
    const btVector3 a = ToBullet(from), b = ToBullet(to);
    btCollisionWorld::ClosestRayResultCallback callback(a, b);
    // A query group of -1 shares a bit with any object mask that is not 0, so the object's mask
    // never rejects a ray.
    callback.m_collisionFilterGroup = -1;
    // For example, a mask of 0x30000 becomes 0 and matches no group.
    callback.m_collisionFilterMask = CollisionFilterBits(mask);
    dynamics_->rayTest(a, b, callback);
    if (!callback.hasHit()) return result;
    result.hit = true;
    // The fraction is measured along from to to: 0.3 for a ray from x 0 to x 300 that hits at x
    // 90.
    result.fraction = callback.m_closestHitFraction;
    result.point = FromBullet(callback.m_hitPointWorld);
    result.normal = FromBullet(callback.m_hitNormalWorld);
    // This is null when the hit object does not belong to a box.
    result.box = ActorCollisionData::FromObject(callback.m_collisionObject);
    return result;
}

float World2D::RayTest(SqVector3* point, const SqVector3& from, const SqVector3& to,
                       std::int32_t mask) const {
    const RayHit hit = RayTest(ZQ4::VECTOR3{from.x, from.y, from.z}, ZQ4::VECTOR3{to.x, to.y, to.z}, mask);
    // On a miss, or with a null point, the caller's vector stays untouched.
    if (hit.hit && point != nullptr) *point = SqVector3{hit.point.x, hit.point.y, hit.point.z};
    return hit.fraction;
}

float World2D::RayTestEx(SqVector3& point, SqVector3& normal, const SqVector3& from, const SqVector3& to,
                         std::int32_t mask) const {
    const RayHit hit = RayTest(ZQ4::VECTOR3{from.x, from.y, from.z}, ZQ4::VECTOR3{to.x, to.y, to.z}, mask);
    // Both vectors are written only on a hit, so a miss leaves the caller's values.
    if (hit.hit) {
        point = SqVector3{hit.point.x, hit.point.y, hit.point.z};
        normal = SqVector3{hit.normal.x, hit.normal.y, hit.normal.z};
    }
    return hit.fraction;
}

void RegisterWorld2D(Sqrat::Table& table) {
    Sqrat::Class<World2D, Sqrat::SharedPoolAllocator<World2D>> c(table.GetVM(), "World2D");
    c.Func("Init", &World2D::Init)
        .Func("Release", &World2D::Release)
        .Func("Clear", &World2D::Clear)
        .Func("Update", &World2D::Update)
        .Func("CreateCollisionByMap", [](World2D&, Sqrat::Object, std::int32_t) {})
        .Func("RemoveCollisionByMap", [](World2D&, Sqrat::Object) {})
        .Func("RayTest", [](World2D& self, SqVector3* point, const SqVector3& from, const SqVector3& to,
                            std::int32_t mask) { return self.RayTest(point, from, to, mask); })
        .Func("RayTestEx", [](World2D& self, SqVector3& point, SqVector3& normal, const SqVector3& from,
                              const SqVector3& to,
                              std::int32_t mask) { return self.RayTestEx(point, normal, from, to, mask); });
    table.Bind("World2D", c);
}

void InstallWorld2D() {
    // RegisterWorld2D runs later, at the World2D step of class registration.
    SetClassRegistration(ClassStep::World2D, RegisterWorld2D);
}

}  // namespace Varnok
