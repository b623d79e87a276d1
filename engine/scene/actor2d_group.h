// Varnok::Actor2DGroup (script class "Actor2DGroup"): the unit in which a scene updates, moves and
// contact-tests its 2D actors. It owns the actors the manager put into it, keeps them in an array
// ordered by priority (stable: equal priorities keep the order of addition), and runs one of three
// update sequences per step:
//
//   type 0  Refresh; per selected actor Update, the move (MoveStep with a camera, else Move(v)
//           when the update allowed it), ContactTest; Refresh
//   type 1  Refresh; Update of all; the move function; MoveStep of all; Refresh (no contacts)
//   type 2  Refresh; Update of all; the move function; Move(v) of all allowed; ContactTest of
//           all; Refresh
//
// An actor is selected while it is active, not released, and its "group" bits share a bit with the
// update mask.
//
// The contact cache (CacheContactTest, then ContactTest by group masks) is stamped with the update
// step it was made in and keyed by weak actor references: a cache of an earlier step reads as
// empty, and pairs with an actor that is released or gone are not delivered.
//
// An actor that the group drops (released, then Refresh) forgets the group; the group holds a
// reference to the actor's script instance only while the actor is in its list.
//
// Script errors of the actors' functions and of the group's callbacks leave Update (and
// ContactTest) as Sqrat::Exception; the update step that called the script reports them.
//
// Threads: game thread only.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/scene/actor2d.h"
#include "script/sqrat/function.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Camera2D;
class World2D;

class Actor2DGroup : public std::enable_shared_from_this<Actor2DGroup> {
public:
    static constexpr std::size_t kMaxActors = 268435454;

    Actor2DGroup();
    virtual ~Actor2DGroup();
    Actor2DGroup(const Actor2DGroup&) = delete;
    Actor2DGroup& operator=(const Actor2DGroup&) = delete;

    // Takes the actor in (a script reference to its instance, when it has one), gives it this
    // group and its world; "list<T> too long" past kMaxActors.
    void Add(const std::shared_ptr<Actor2D>& actor);
    // Puts the actor last in the list (last among equal priorities at the next Refresh).
    void MoveToEnd(Actor2D& actor);
    void MarkDirty() { dirty_ = true; }

    void Update();
    void Refresh();
    std::uint32_t GetSize() const { return count_; }
    void Clear(std::int32_t mask);
    void CacheContactTest();
    // function(actor A, actor B, points) for each cached pair whose A's callbackGroup shares a bit
    // with maskA and B's with maskB; each pair is delivered once per CacheContactTest.
    void ContactTest(std::int32_t maskA, std::int32_t maskB, const Sqrat::Object& function);
    void Move(float dx, float dy);
    void LoopVertical(float height);

    void SetWorld(std::shared_ptr<World2D> world) { world_ = std::move(world); }
    const std::shared_ptr<World2D>& GetWorld() const { return world_; }
    // Keeps object (a "Camera2D" instance) and its native camera; null clears both.
    void SetCamera(const Sqrat::Object& object, Camera2D* camera);
    Camera2D* GetCamera() const { return camera_; }
    // 1 and 2 choose those types, anything else type 0.
    void SetUpdateType(std::int32_t type) { type_ = (type == 1 || type == 2) ? type : 0; }
    std::int32_t GetUpdateType() const { return type_; }
    void SetUpdateMask(std::int32_t mask) { mask_ = mask; }
    void SetMoveFunction(const Sqrat::Function& f) { move_ = f; }
    void SetOnHitActorFunction(const Sqrat::Function& f) { onHitActor_ = f; }
    void SetOnHitCollisionFunction(const Sqrat::Function& f) { onHitCollision_ = f; }

    // The actors in update order (valid up to GetSize()).
    Actor2D* At(std::uint32_t i) const { return i < count_ ? order_[i] : nullptr; }
    std::size_t ListSize() const { return actors_.size(); }

    // The actors' contact tests report through these (no call when the function is not set).
    void ReportHitActor(Actor2D& actor, Actor2D& other, const std::vector<Actor2D::ContactPoint>& points);
    void ReportHitCollision(Actor2D& actor, const std::vector<Actor2D::ContactPoint>& points);

private:
    // Weak: the cache keeps no actor alive (an actor outliving its script instance would hand
    // scripts a freed instance).
    struct CachedContact {
        std::weak_ptr<Actor2D> other;
        std::vector<Actor2D::ContactPoint> points;
    };
    struct CacheRecord {
        std::weak_ptr<Actor2D> actor;
        std::vector<CachedContact> contacts;  // by order index at the time of caching
    };

    // A released actor is never selected, also when a script set "isActive" again.
    bool Selected(const Actor2D& a) const { return a.isActive && !a.released && (a.group & mask_) != 0; }
    void CallMoveFunction();
    void ReleaseScriptReference(Actor2D& actor);

    std::list<std::shared_ptr<Actor2D>> actors_;
    std::vector<Actor2D*> order_;
    std::uint32_t count_ = 0;
    std::int32_t mask_ = -1;
    bool dirty_ = false;
    std::shared_ptr<World2D> world_;
    Sqrat::Function onHitCollision_;
    Sqrat::Function onHitActor_;
    Sqrat::Function move_;
    std::vector<CacheRecord> cache_;
    std::uint64_t cacheStep_ = 0;
    std::uint64_t cacheGeneration_ = 0;  // changes whenever cache_ is remade or emptied
    bool cacheValid_ = false;
    Sqrat::Object cameraObject_;
    Camera2D* camera_ = nullptr;
    std::int32_t type_ = 1;
    // Inside Update and the contact-test functions of CacheContactTest: Refresh waits for their
    // end (they walk the order array).
    int updating_ = 0;
    bool refreshWaiting_ = false;  // a Refresh asked for meanwhile
};

// The step number used to stamp per-step caches (advances with every frame arena reset).
std::uint64_t CurrentUpdateStep();

}  // namespace Varnok
