/*
 * Keeps a list of actors with a priority-sorted order array, runs their per-frame update, move and
 * contact passes, and delivers contacts to scripts. Add and MoveToEnd mark the list dirty; Refresh
 * rebuilds order_ from it, dropping released actors, and is deferred while updating_ shows a walk
 * in progress. CacheContactTest runs Bullet contact tests for the contact boxes of each selected
 * actor, records the hits grouped per touched actor, then runs the actors' contact-test functions.
 * ContactTest later hands those cached pairs to a script closure, only within the same update
 * step. cacheGeneration_ changes whenever the cache does, so nested script calls stop outer walks.
 */
#include "engine/scene/actor2d_group.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/NarrowPhaseCollision/btManifoldPoint.h>

#include <algorithm>
#include <stdexcept>

#include "app/core/frame_arena.h"
#include "app/core/system.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_controller_base.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/world2d.h"
#include "script/sqrat/runtime.h"

namespace Varnok {

namespace {

// The points of a cached contact test: the tested actor's contact box against the world boxes of
// other actors, keyed by the touched actor.
class CacheCollector final : public btCollisionWorld::ContactResultCallback {
public:
    CacheCollector(Actor2D& tested, std::int32_t mask, std::vector<std::pair<Actor2D*, Actor2D::ContactPoint>>& out)
        : tested_(tested), out_(out) {
        // Group -1 lets the tested object pass every filter on its own side; the mask, taken from
        // the actor's callbackMask, limits which groups are reported.
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = CollisionFilterBits(mask);
    }

    // Set to the tested box before each contactTest so that the callback can tell which wrapper is
    // the other object.
    const btCollisionObject* box = nullptr;

    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override {
        const bool otherIsB = a->getCollisionObject() == box;
        const ActorCollisionData* other =
            ActorCollisionData::FromObject(otherIsB ? b->getCollisionObject() : a->getCollisionObject());
        // Only actor boxes count, and boxes of the tested actor itself are ignored.
        if (other == nullptr || other->kind != ActorCollisionData::kActorBox || other->owner == &tested_) return 0;
        Actor2D* touched = other->GetActor();
        // The touched actor is flagged too, so its own contact-test function runs later even if
        // its boxes found nothing.
        touched->contactFlag = true;
        const btVector3& p = otherIsB ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
        // Each point keeps the world position on the touched actor's side and the index of the
        // touched box.
        out_.push_back({touched, {p.x(), p.y(), p.z(), other->index}});
        return 1;
    }

private:
    Actor2D& tested_;
    std::vector<std::pair<Actor2D*, Actor2D::ContactPoint>>& out_;
};

Sqrat::Array PointsArray(HSQUIRRELVM vm, const std::vector<Actor2D::ContactPoint>& points) {
    Sqrat::Array array(vm, 0);
    for (const Actor2D::ContactPoint& p : points) {
        SqIndexVector3 v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        v.index = static_cast<int>(p.index);
        array.Append(v);
    }
    return array;
}

Sqrat::Object ScriptObjectOf(const Actor2D& actor) {
    const HSQOBJECT self = actor.GetScriptObject();
    // An actor without a script instance is passed to scripts as null.
    if (self._type != OT_INSTANCE) return Sqrat::Object();
    return Sqrat::Object(self, actor.GetVM());
}

// While the order array is walked (Refresh waits for the end).
struct Walking {
    int& depth;
    // Counts up on entry and down at scope exit, early returns included, so nested walks stack.
    explicit Walking(int& d) : depth(d) { ++depth; }
    ~Walking() { --depth; }
    Walking(const Walking&) = delete;
    Walking& operator=(const Walking&) = delete;
};

// An actor that had a script instance which is gone now (a native actor that outlived it).
bool InstanceGone(const Actor2D& actor) {
    // A weak self with no instance behind it means the script object was collected while the
    // native actor lived on.
    return actor.ScriptSelf().GetType() == OT_WEAKREF && !actor.HasScriptObject();
}

}  // namespace

std::uint64_t CurrentUpdateStep() {
    // The count of frame arena resets serves as the update step; a cache tagged with one count is
    // stale under any other.
    return GetFrameArena().Resets();
}

Actor2DGroup::Actor2DGroup() = default;

Actor2DGroup::~Actor2DGroup() {
    // Each actor loses its back link and the strong hold on its script instance taken in Add.
    for (const auto& actor : actors_) {
        actor->group_.reset();
        ReleaseScriptReference(*actor);
    }
    actors_.clear();
    count_ = 0;
    dirty_ = false;
    if (auto system = GetSystem()) {
        system->ReleaseSqFunction(onHitCollision_);
        system->ReleaseSqFunction(onHitActor_);
        system->ReleaseSqFunction(move_);
        system->ReleaseSqObject(cameraObject_);
    }
}

void Actor2DGroup::ReleaseScriptReference(Actor2D& actor) {
    HSQOBJECT& handle = actor.groupHold_;
    // Only an instance handle holds a reference; after the reset below, a second call returns
    // here.
    if (handle._type != OT_INSTANCE) return;
    if (auto system = GetSystem()) {
        system->ReleaseHSQOBJECT(handle);
    } else {
        sq_release(actor.GetVM(), &handle);
    }
    sq_resetobject(&handle);
}

void Actor2DGroup::Add(const std::shared_ptr<Actor2D>& actor) {
    if (actor == nullptr) return;
    // Throws at kMaxActors before the actor is changed.
    if (actors_.size() >= kMaxActors) throw std::length_error("list<T> too long");
    const HSQOBJECT self = actor->GetScriptObject();
    if (self._type == OT_INSTANCE) {
        // A strong reference keeps the script instance alive while the actor is in the group;
        // ReleaseScriptReference drops it.
        actor->groupHold_ = self;
        sq_addref(actor->GetVM(), &actor->groupHold_);
    }
    actor->SetGroup(shared_from_this(), world_);
    // The stored iterator lets MoveToEnd splice the actor in constant time.
    actor->groupPosition_ = actors_.insert(actors_.end(), actor);
    dirty_ = true;
}

void Actor2DGroup::MoveToEnd(Actor2D& actor) {
    // The list position is valid only while the actor is in this group's list (a dropped actor
    // has no group any more).
    if (actor.GetGroup().get() != this) return;
    // At the end of the list, the actor sorts after others of the same priority at the next
    // Refresh, because that sort is stable.
    actors_.splice(actors_.end(), actors_, actor.groupPosition_);
    dirty_ = true;
}

void Actor2DGroup::Refresh() {
    // During a walk order_ must not change under the loop; the request is recorded and served when
    // the walk ends.
    if (updating_ > 0) {
        refreshWaiting_ = true;
        return;
    }
    refreshWaiting_ = false;
    // With nothing added, moved or cleared, released actors are not swept either.
    if (!dirty_) return;
    const std::size_t n = actors_.size();
    if (n == 0) {
        count_ = 0;
        return;
    }
    // Grows to twice the need plus one, e.g. 10 actors with 5 slots gives 21, and never shrinks.
    if (order_.size() < n) order_.resize(2 * n + 1);
    std::size_t k = 0;
    for (auto it = actors_.begin(); it != actors_.end();) {
        if ((*it)->released) {
            // A local copy keeps the actor alive past the erase while its links are cleared.
            const std::shared_ptr<Actor2D> gone = *it;
            it = actors_.erase(it);
            // Out of the group for good: its list position is gone with it.
            gone->group_.reset();
            gone->groupPosition_ = {};
            ReleaseScriptReference(*gone);
            continue;
        }
        order_[k++] = it->get();
        ++it;
    }
    // Lower priority comes first; equal priorities keep list order, which is insertion order
    // unless MoveToEnd changed it.
    std::stable_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(k),
                     [](const Actor2D* a, const Actor2D* b) { return a->priority < b->priority; });
    count_ = static_cast<std::uint32_t>(k);
    // orderIndex lets the contact cache sort touched actors by this order.
    for (std::uint32_t i = 0; i < count_; ++i) order_[i]->orderIndex = i;
    dirty_ = false;
}

void Actor2DGroup::CallMoveFunction() {
    if (!move_.IsNull()) move_.Execute();
}

void Actor2DGroup::Update() {
    // The passes hold the group and walk the actors counted by the first Refresh; an actor that
    // a script releases meanwhile stays in the list (and alive) until the last Refresh.
    const std::shared_ptr<Actor2DGroup> self = weak_from_this().lock();
    Refresh();
    // The count is fixed before the passes; actors added meanwhile wait for the closing Refresh.
    const std::uint32_t n = count_;
    {
    const Walking passes(updating_);
    switch (type_) {
    case 0:
        // The Walking guard still lowers updating_ on this return.
        if (n == 0) return;  // no second Refresh
        for (std::uint32_t i = 0; i < n; ++i) {
            Actor2D& a = *order_[i];
            if (!Selected(a)) continue;
            a.Update();
            // With a camera each actor moves through MoveStep; without one only actors with the
            // move flag move, by their velocity.
            if (camera_ != nullptr) {
                a.MoveStep();
            } else if (a.GetMoveFlag()) {
                a.Move(a.vx, a.vy);
            }
            a.ContactTest();
        }
        break;
    // Type 1 updates all actors, calls the group's move function once, then runs MoveStep on each;
    // there is no contact pass.
    case 1:
        for (std::uint32_t i = 0; i < n; ++i)
            if (Selected(*order_[i])) order_[i]->Update();
        CallMoveFunction();
        for (std::uint32_t i = 0; i < n; ++i)
            if (Selected(*order_[i])) order_[i]->MoveStep();
        break;
    // Any other type runs the stages of type 0 as separate passes over all actors, with the
    // group's move function between updating and moving.
    default:
        for (std::uint32_t i = 0; i < n; ++i)
            if (Selected(*order_[i])) order_[i]->Update();
        CallMoveFunction();
        for (std::uint32_t i = 0; i < n; ++i) {
            Actor2D& a = *order_[i];
            if (Selected(a) && a.GetMoveFlag()) a.Move(a.vx, a.vy);
        }
        for (std::uint32_t i = 0; i < n; ++i)
            if (Selected(*order_[i])) order_[i]->ContactTest();
        break;
    }
    }
    Refresh();
}

void Actor2DGroup::Clear(std::int32_t mask) {
    for (std::uint32_t i = 0; i < count_; ++i) {
        Actor2D& a = *order_[i];
        // The mask meets the actor's group bits; an actor whose group is 0 never matches.
        if ((a.group & mask) == 0) continue;
        a.released = true;
        a.isActive = false;
        dirty_ = true;
        // World boxes go at once, so released actors stop colliding before they leave the list.
        a.RemoveWorldBoxes();
    }
    Refresh();
}

void Actor2DGroup::CacheContactTest() {
    // Bumping the generation first stops any ContactTest walk running over the old cache.
    ++cacheGeneration_;
    cache_.clear();
    cacheValid_ = false;
    if (world_ == nullptr || world_->GetCollisionWorld() == nullptr) return;
    btCollisionWorld* world = world_->GetCollisionWorld();
    // Flags are cleared for all counted actors, so the functions below see only this call's hits.
    for (std::uint32_t i = 0; i < count_; ++i) order_[i]->contactFlag = false;
    std::vector<std::pair<Actor2D*, Actor2D::ContactPoint>> points;
    for (std::uint32_t i = 0; i < count_; ++i) {
        Actor2D& a = *order_[i];
        // Actors without a controller have no contact boxes and are skipped.
        if (!Selected(a) || a.GetController() == nullptr) continue;
        points.clear();
        CacheCollector collector(a, a.callbackMask, points);
        for (const auto& box : a.GetController()->Collision().Boxes(CollisionBoxList::Contact)) {
            collector.box = &box->Object();
            world->contactTest(&box->Object(), collector);
        }
        if (points.empty()) continue;
        a.contactFlag = true;
        CacheRecord record;
        record.actor = a.weak_from_this();
        // One entry per touched actor, ascending order index.
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& l, const auto& r) { return l.first->orderIndex < r.first->orderIndex; });
        // With points on B, C, B and C before B in order, the sort gives C, B, B and two contacts:
        // C with one point and B with two.
        const Actor2D* last = nullptr;
        for (const auto& [touched, point] : points) {
            if (record.contacts.empty() || last != touched) record.contacts.push_back({touched->weak_from_this(), {}});
            last = touched;
            record.contacts.back().points.push_back(point);
        }
        cache_.push_back(std::move(record));
    }
    // Tags the cache with the current step, which ContactTest compares.
    cacheStep_ = CurrentUpdateStep();
    cacheValid_ = true;
    // The functions may release actors and refresh the group: the refresh waits, and each actor is
    // held while its function runs.
    {
        const Walking calls(updating_);
        for (std::uint32_t i = 0; i < count_; ++i) {
            // Held so that an actor which releases itself inside its function stays alive until
            // the function returns.
            const std::shared_ptr<Actor2D> a = order_[i]->shared_from_this();
            if (a->contactFlag && a->ContactTestFunction().IsSet()) a->ContactTestFunction().Run(true, false);
        }
    }
    // Serves a refresh a function asked for, now that the walk has ended.
    if (refreshWaiting_) Refresh();
}

void Actor2DGroup::ContactTest(std::int32_t maskA, std::int32_t maskB, const Sqrat::Object& function) {
    // Native functions and other values are ignored; only script closures are called.
    if (world_ == nullptr || function.GetType() != OT_CLOSURE) return;
    // A cache of an earlier step reads as empty.
    if (!cacheValid_ || cacheStep_ != CurrentUpdateStep()) {
        ++cacheGeneration_;
        cache_.clear();
        cacheValid_ = false;
        return;
    }
    const Sqrat::Function call(Sqrat::Object(), function);
    // Pairs with a released actor, or one that is gone, are not delivered (its instance may be gone).
    const auto absent = [](const std::shared_ptr<Actor2D>& actor) {
        return actor == nullptr || actor->released || InstanceGone(*actor);
    };
    // A local copy compared after each call; a change means the records may have moved.
    std::uint64_t generation = cacheGeneration_;
    for (std::size_t r = 0; r < cache_.size();) {
        CacheRecord& record = cache_[r];
        const std::shared_ptr<Actor2D> a = record.actor.lock();
        // Skipped records stay, so a later call with other masks can still deliver them.
        if (absent(a) || (a->callbackGroup & maskA) == 0) {
            ++r;
            continue;
        }
        for (std::size_t c = 0; c < record.contacts.size();) {
            CachedContact& contact = record.contacts[c];
            const std::shared_ptr<Actor2D> other = contact.other.lock();
            if (absent(other) || (other->callbackGroup & maskB) == 0) {
                ++c;
                continue;
            }
            // Taken out before the call: a nested ContactTest does not deliver it again.
            const std::vector<Actor2D::ContactPoint> points = std::move(contact.points);
            // Removed from the record before the call, so each pair is delivered at most once
            // whatever the function does.
            record.contacts.erase(record.contacts.begin() + static_cast<std::ptrdiff_t>(c));
            call.Execute(ScriptObjectOf(*a), ScriptObjectOf(*other), PointsArray(function.GetVM(), points));
            if (generation != cacheGeneration_) return;  // the function changed the cache's records
        }
        if (record.contacts.empty()) {
            // Erasing shifts the later records down, so r is not advanced.
            cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(r));
            // A walk of an outer call (this one runs inside its function) stops: its records moved.
            generation = ++cacheGeneration_;
        } else {
            ++r;
        }
    }
}

void Actor2DGroup::Move(float dx, float dy) {
    // Only counted actors move; ones added since the last Refresh stay where they are.
    for (std::uint32_t i = 0; i < count_; ++i) {
        order_[i]->x += dx;
        order_[i]->y += dy;
    }
    if (camera_ != nullptr) {
        camera_->left += dx;
        camera_->right += dx;
        camera_->top += dy;
        camera_->bottom += dy;
        camera_->UpdateViewProjectionMatrix();
    }
}

void Actor2DGroup::LoopVertical(float height) {
    if (camera_ == nullptr) return;
    // The band is height tall and centred on the camera: top 0, bottom 480 and height 600 give low
    // -60 and high 540, so y -70 becomes 530 and y 540 becomes -60.
    const float low = (camera_->top + camera_->bottom - height) * 0.5f;
    const float high = low + height;
    for (std::uint32_t i = 0; i < count_; ++i) {
        Actor2D& a = *order_[i];
        if (a.y < low) {
            a.y += height;
        } else if (a.y >= high) {
            a.y -= height;
        }
    }
}

void Actor2DGroup::SetCamera(const Sqrat::Object& object, Camera2D* camera) {
    // A null camera clears the held object too, so no camera instance stays referenced.
    if (camera == nullptr) {
        cameraObject_ = Sqrat::Object();
        camera_ = nullptr;
        return;
    }
    cameraObject_ = object;
    camera_ = camera;
}

void Actor2DGroup::ReportHitActor(Actor2D& actor, Actor2D& other, const std::vector<Actor2D::ContactPoint>& points) {
    // With no function set the hit is dropped; an actor with no instance is passed as null.
    if (onHitActor_.IsNull()) return;
    onHitActor_.Execute(ScriptObjectOf(actor), ScriptObjectOf(other), PointsArray(onHitActor_.GetVM(), points));
}

void Actor2DGroup::ReportHitCollision(Actor2D& actor, const std::vector<Actor2D::ContactPoint>& points) {
    if (onHitCollision_.IsNull()) return;
    onHitCollision_.Execute(ScriptObjectOf(actor), PointsArray(onHitCollision_.GetVM(), points));
}

}  // namespace Varnok
