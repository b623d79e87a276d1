/*
 * Runs an actor's step and keeps its collision state in step with its position. Update calls the
 * script update function, whose result becomes the move flag; it then walks the task list and
 * updates the controller. MoveStep and ContactTest read that flag. Move shortens the step with a
 * two-sweep slide of the first move box, then drags attached children along.
 * UpdateCollisionTransform keeps the controller's world boxes registered in the World2D by index
 * and recomputes the bounds from the first move box. CollectContacts gathers hits for the group to
 * report. Two Bullet callbacks share one rule: boxes whose owner is the moving actor are ignored.
 */
#include "engine/scene/actor2d.h"

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/NarrowPhaseCollision/btManifoldPoint.h>

#include <algorithm>
#include <cmath>

#include "app/core/system.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/actor_collision_data.h"
#include "engine/scene/animation_controller_base.h"
#include "engine/scene/box_sweep.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/world2d.h"
#include "script/sqrat/runtime.h"

namespace Varnok {

namespace {

// Unsigned so that it wraps without overflow; ids read it as int32.
std::uint32_t g_nextTaskId = 0;

// The first move box's closest hit, skipping the actor's own boxes and hits whose normal points
// mostly along z.
class SweepCallback final : public btCollisionWorld::ClosestConvexResultCallback {
public:
    // Group -1 sets every bit, so the sweep passes the group side of each box's filter and only
    // collisionMask narrows it.
    SweepCallback(const void* owner, std::int32_t mask)
        : ClosestConvexResultCallback(btVector3(0, 0, 0), btVector3(0, 0, 0)), owner_(owner) {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = CollisionFilterBits(mask);
    }

    // Lets the same callback serve the second sweep; without it that sweep would only accept hits
    // nearer than the first one's fraction.
    void Reset() {
        m_closestHitFraction = 1.0f;
        m_hitCollisionObject = nullptr;
    }

    // Returning 1.0 drops a hit without narrowing the search. The normal is turned into world
    // space first so that the z test sees world axes.
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
        const btVector3 n = normalInWorldSpace
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (std::fabs(n.z()) > 0.5f) return 1.0f;
        const ActorCollisionData* hit = ActorCollisionData::FromObject(r.m_hitCollisionObject);
        // Owner is compared by pointer only, so every box of the moving actor is skipped.
        if (hit != nullptr && hit->owner == owner_) return 1.0f;
        return ClosestConvexResultCallback::addSingleResult(r, normalInWorldSpace);
    }

private:
    const void* owner_;
};

// Every contact point of one tested box with the boxes of others, one entry per other box.
class ContactCollector final : public btCollisionWorld::ContactResultCallback {
public:
    ContactCollector(const void* owner, std::int32_t mask, std::vector<Actor2D::ContactEntry>& out)
        : owner_(owner), out_(out) {
        m_collisionFilterGroup = -1;
        m_collisionFilterMask = CollisionFilterBits(mask);
    }

    // Must point at the object passed to contactTest before each test; it tells which wrapper
    // holds the other box.
    const btCollisionObject* tested = nullptr;

    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override {
        const bool otherIsB = a->getCollisionObject() == tested;
        const btCollisionObject* other = otherIsB ? b->getCollisionObject() : a->getCollisionObject();
        const ActorCollisionData* record = ActorCollisionData::FromObject(other);
        if (record == nullptr || record->owner == owner_) return 0;
        // Linear search by box record, so all points on one other box merge into one entry, kept
        // in order of first contact.
        auto it = std::find_if(out_.begin(), out_.end(),
                               [&](const Actor2D::ContactEntry& e) { return e.box == record; });
        if (it == out_.end()) {
            Actor2D::ContactEntry entry;
            entry.box = record;
            entry.owner = record->owner;
            entry.kind = record->kind;
            entry.index = record->index;
            // Stays empty when the actor is not owned by a shared_ptr, and ContactTest then drops
            // the entry.
            if (Actor2D* actor = record->GetActor()) entry.actor = actor->weak_from_this().lock();
            out_.push_back(std::move(entry));
            it = out_.end() - 1;
        }
        const btVector3& p = otherIsB ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
        // The point is taken on the other box's side of the manifold.
        it->points.push_back({p.x(), p.y(), p.z(), record->index});
        return 0;
    }

private:
    const void* owner_;
    std::vector<Actor2D::ContactEntry>& out_;
};

// A null object is skipped. Without a System nothing is released.
void ReleaseObject(Sqrat::Object& object) {
    if (object.IsNull()) return;
    if (auto system = GetSystem()) system->ReleaseSqObject(object);
}

}  // namespace

// --- ActorScriptFunction -------------------------------------------------------------------

HSQOBJECT ResolveEnvironment(const Sqrat::Object& env) {
    HSQOBJECT out = env.GetObject();
    // Anything but a weak reference is its own environment.
    if (out._type != OT_WEAKREF) return out;
    // A weak reference is emptied before its object is freed.
    const HSQOBJECT ref = out;
    sqx_getweakreftarget(&ref, &out);
    return out;
}

void ActorScriptFunction::Clear() {
    ReleaseObject(closure);
    ReleaseObject(env);
    closure = Sqrat::Object();
    env = Sqrat::Object();
    vm = nullptr;
}

// Example: with truth false, a closure returning 1 gives nonBool, and one returning false gives
// false. With truth set, 1 gives true.
bool ActorScriptFunction::Run(bool nonBool, bool truth, bool* called) const {
    if (called != nullptr) *called = false;
    // Copies: the call may clear this function (or free the actor that holds it).
    const HSQUIRRELVM v = vm;
    const Sqrat::Object f = closure;
    const HSQOBJECT self = ResolveEnvironment(env);
    // Only a weak environment whose target is gone blocks the call; a plain null environment is
    // still called, with null as `this`.
    if (self._type == OT_NULL && env.GetType() == OT_WEAKREF) return false;
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, f.GetObject());
    SQUnsignedInteger nparams = 0;
    SQUnsignedInteger nfree = 0;
    // nparams counts `this`, so 1 means no further parameters. When the info cannot be read, the
    // call goes ahead.
    if (SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &nparams, &nfree)) && nparams != 1) {
        throw Sqrat::Exception(Sqrat::kWrongParamCount);
    }
    // Set only after the parameter check, so a wrong-count throw leaves it false.
    if (called != nullptr) *called = true;
    sq_pushobject(v, self);
    // Keeps the return value on the stack for the checks below and raises script errors.
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) throw Sqrat::Exception(Sqrat::detail::LastErrorText(v));
    if (truth) {
        SQBool b = SQFalse;
        sq_tobool(v, -1, &b);
        return b != SQFalse;
    }
    if (sq_gettype(v, -1) != OT_BOOL) return nonBool;
    SQBool b = SQFalse;
    sq_getbool(v, -1, &b);
    return b != SQFalse;
}

// Clearing first means a non-closure f leaves the function unset.
void ActorScriptFunction::Set(HSQUIRRELVM v, const Sqrat::Object& f, const Sqrat::Object& environment) {
    Clear();
    if (f.GetType() != OT_CLOSURE) return;
    vm = Sqrat::RootVM(v);
    closure = f;
    env = environment;
}

// --- Actor2D -------------------------------------------------------------------------------

Actor2D::Actor2D() = default;

// Leaving the world first keeps the world from holding boxes of a destroyed actor.
Actor2D::~Actor2D() {
    RemoveWorldBoxes();
    update_.Clear();
    contactTest_.Clear();
    ReleaseObject(self_);
    // Each child keeps its link and offsets but loses its parent, so it moves on its own again.
    if (link_ != nullptr) {
        if (link_->parent != nullptr && link_->parent->link_ != nullptr) {
            auto& siblings = link_->parent->link_->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        }
        for (Actor2D* child : link_->children)
            if (child->link_ != nullptr) child->link_->parent = nullptr;
        link_.reset();
    }
    if (controller_ != nullptr) {
        // The controller may outlive the actor (scripts hold it): nothing it keeps may call back.
        controller_->SetCollisionRebuiltFunction({});
        controller_->SetEndTakeFunction({});
        controller_->SetEndMotionFunction({});
    }
}

// A weak reference is stored so the actor never keeps its owning instance alive.
void Actor2D::SetScriptObject(HSQUIRRELVM vm, HSQOBJECT object) {
    ReleaseObject(self_);
    self_ = Sqrat::Object();
    vm_ = nullptr;
    if (vm == nullptr || object._type != OT_INSTANCE) return;
    vm_ = Sqrat::RootVM(vm);
    Sqrat::detail::StackGuard guard(vm);
    sq_pushobject(vm, object);
    sq_weakref(vm, -1);
    self_ = Sqrat::Object::FromStack(vm, -1);
}

HSQOBJECT Actor2D::GetScriptObject() const {
    // Anything stored but a weak reference counts as no instance.
    if (self_.GetType() != OT_WEAKREF) {
        HSQOBJECT none;
        sq_resetobject(&none);
        return none;
    }
    return ResolveEnvironment(self_);
}

void Actor2D::SetController(std::shared_ptr<AnimationControllerBase> controller) {
    // Only the collision-rebuilt callback is dropped from the old controller, because Init
    // installs it capturing this.
    if (controller_ != nullptr && controller_ != controller) controller_->SetCollisionRebuiltFunction({});
    controller_ = std::move(controller);
}

void Actor2D::SetGroup(const std::shared_ptr<Actor2DGroup>& g, std::shared_ptr<World2D> world) {
    group_ = g;
    world_ = std::move(world);
}

void Actor2D::Init(float newX, float newY, float newDirection, const Sqrat::Object& init,
                   const Sqrat::Object& initArgument) {
    // The bounds collapse to the point until UpdateCollisionTransform below computes them from the
    // move box.
    x = left = right = newX;
    y = top = bottom = newY;
    direction = newDirection;
    if (init.GetType() == OT_CLOSURE && init.GetVM() != nullptr) {
        HSQUIRRELVM v = init.GetVM();
        Sqrat::detail::StackGuard guard(v);
        sq_pushobject(v, init.GetObject());
        SQUnsignedInteger nparams = 0;
        SQUnsignedInteger nfree = 0;
        // Two parameters here: `this` and initArgument.
        if (SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &nparams, &nfree)) && nparams != 2) {
            throw Sqrat::Exception(Sqrat::kWrongParamCount);
        }
        if (const HSQOBJECT self = GetScriptObject(); self._type == OT_INSTANCE) {
            sq_pushobject(v, self);
        } else {
            // Without a live instance, the root table stands in as `this`.
            sq_pushroottable(v);
        }
        sq_pushobject(v, initArgument.GetObject());
        if (SQ_FAILED(sq_call(v, 2, SQFalse, SQTrue))) throw Sqrat::Exception(Sqrat::detail::LastErrorText(v));
    }
    // Captures the raw pointer; the destructor and SetController clear it before the actor or the
    // binding goes.
    if (controller_ != nullptr) controller_->SetCollisionRebuiltFunction([this] { UpdateCollisionTransform(); });
    UpdateCollisionTransform();
    UpdateWorldTransform();
}

void Actor2D::Update() {
    // A false result skips the tasks and the controller this step, and it also blocks MoveStep's
    // move and ContactTest.
    if (update_.IsSet()) {
        // Without its instance the function is not called and the move flag keeps its value.
        bool called = false;
        const bool result = update_.Run(false, true, &called);
        if (called) moveFlag_ = result;
        if (!moveFlag_) return;
    }
    if (!tasks_.empty()) {
        // Entries appended during the walk are reached in it (a deque keeps the running entry in
        // place); removals are marks, erased after the outermost walk (a job may call Update
        // again), also when a job throws.
        struct WalkEnd {
            Actor2D& actor;
            ~WalkEnd() {
                // Runs on normal exit and on a throw, so the depth never stays raised.
                if (--actor.walkDepth_ == 0) std::erase_if(actor.tasks_, [](const task& t) { return t.removed; });
            }
        } end{*this};
        ++walkDepth_;
        // The size is read each pass, so tasks added by a job run in this same walk.
        for (std::size_t i = 0; i < tasks_.size(); ++i) {
            if (tasks_[i].removed) continue;
            // A job returning true is finished and marked for erasing.
            if (tasks_[i].callable()) tasks_[i].removed = true;
        }
    }
    if (controller_ != nullptr) controller_->Update();
}

void Actor2D::MoveStep() {
    // A child is placed by its parent's MoveChildren, so its own step does nothing.
    if (GetParent() != nullptr) return;
    if (moveFlag_) {
        // Hit sides are cleared before each moving step, only when the move flag is set.
        hitLeft = hitTop = hitRight = hitBottom = 0;
        Move(vx, vy);
    }
    MoveChildren();
}

void Actor2D::Move(float dx, float dy) {
    if (GetParent() != nullptr) return;
    // The sweep may shorten or redirect dx and dy before they are applied.
    if (collisionMask != 0) SweepTestSlide(dx, dy);
    x += dx;
    y += dy;
    MoveChildren();
    UpdateCollisionTransform();
    UpdateWorldTransform();
}

void Actor2D::MoveChildren() {
    if (link_ == nullptr) return;
    // Index loop re-reads the size. Recursion ends because SetParent refuses cycles.
    for (std::size_t i = 0; i < link_->children.size(); ++i) {
        Actor2D* child = link_->children[i];
        ActorLink& l = *child->link_;
        // A child's velocity accumulates into its offset, so it drifts relative to the parent.
        l.offsetX += child->vx;
        l.offsetY += child->vy;
        child->x = x + l.offsetX;
        child->y = y + l.offsetY;
        child->UpdateCollisionTransform();
        child->UpdateWorldTransform();
        child->MoveChildren();
    }
}

// Example: dx=3, dy=4 gives length 5 and e=(3.6,4.8), one unit past the move. A hit at f=0.5 with
// normal (0,-1) gives c=-3.6 and slide s=(-1,0)*(-3.6*0.5)=(1.8,0). The box goes to the hit point
// plus the normal, then slides 1.8 along x if the second sweep is clear.
void Actor2D::SweepTestSlide(float& dx, float& dy) {
    if (controller_ == nullptr || collisionMask == 0 || world_ == nullptr) return;
    btCollisionWorld* world = world_->GetCollisionWorld();
    const CollisionBoxes moves = controller_->Collision().Boxes(CollisionBoxList::Move);
    if (world == nullptr || moves.empty() || moves[0] == nullptr) return;
    ActorCollisionData& box = *moves[0];
    const float length = std::sqrt(dx * dx + dy * dy);
    // Avoids dividing by zero or by a non-finite length below.
    if (length == 0.0f || !std::isfinite(length)) return;

    const btVector3 e(dx + dx / length, dy + dy / length, 0.0f);
    btBox2dShape& shape = box.Shape();
    // The margin is written onto the box's shape and stays after the sweep, so the bounds read in
    // UpdateCollisionTransform include it.
    shape.setMargin(1.0f);
    const btTransform from = box.Object().getWorldTransform();
    const btVector3 p = from.getOrigin();
    btTransform to = from;
    to.setOrigin(p + e);

    SweepCallback callback(box.owner, collisionMask);
    ConvexSweep(*world, shape, from, to, callback);
    const float f = callback.m_closestHitFraction;
    // The negated test also treats a NaN fraction as no hit.
    if (!(f < 1.0f)) return;

    const btVector3 n = callback.m_hitNormalWorld;
    // Backing off one unit along the normal keeps the second sweep from starting inside what was
    // hit.
    const btVector3 q = p + e * f + n;
    const float c = n.y() * e.x() - n.x() * e.y();
    // A zero cross product means the move is along the normal. The box then stops at the hit,
    // pushed out by the normal, with no slide.
    if (c == 0.0f || std::isnan(c)) {
        dx = e.x() * f + n.x();
        dy = e.y() * f + n.y();
        return;
    }
    const btVector3 s = btVector3(n.y(), -n.x(), 0.0f) * (c * (1.0f - f));
    // A slide shorter than about 0.03 units cancels the whole move, the approach part included.
    if (s.x() * s.x() + s.y() * s.y() < 0.001f) {
        dx = dy = 0.0f;
        return;
    }
    callback.Reset();
    btTransform qFrom = from;
    qFrom.setOrigin(q);
    btTransform qTo = from;
    qTo.setOrigin(q + s);
    ConvexSweep(*world, shape, qFrom, qTo, callback);
    const float g = callback.m_closestHitFraction;
    if (g < 1.0f) {
        // A blocked slide keeps 90% of the free part, leaving a gap before the second obstacle.
        dx = q.x() + s.x() * g * 0.9f - p.x();
        dy = q.y() + s.y() * g * 0.9f - p.y();
    } else {
        dx = q.x() + s.x() - p.x();
        dy = q.y() + s.y() - p.y();
    }
}

std::vector<Actor2D::ContactEntry> Actor2D::CollectContacts() const {
    std::vector<ContactEntry> entries;
    // No controller, world or collision world gives no entries.
    if (controller_ == nullptr || world_ == nullptr) return entries;
    btCollisionWorld* world = world_->GetCollisionWorld();
    if (world == nullptr) return entries;
    // Own boxes are skipped by comparing their owner with this.
    ContactCollector collector(this, callbackMask, entries);
    for (const auto& box : controller_->Collision().Boxes(CollisionBoxList::Contact)) {
        if (box == nullptr) continue;
        collector.tested = &box->Object();
        world->contactTest(&box->Object(), collector);
    }
    return entries;
}

void Actor2D::ContactTest() {
    // Follows the move flag that Update set from the script function.
    if (!moveFlag_) return;
    const std::shared_ptr<Actor2DGroup> g = group_.lock();
    if (g == nullptr) return;
    // The entries hold the other actors while the callbacks run (a callback may release them).
    const std::shared_ptr<Actor2D> self = weak_from_this().lock();
    const std::vector<ContactEntry> entries = CollectContacts();
    for (const ContactEntry& entry : entries) {
        // Actor hits without a live actor, and kinds other than the two below, are dropped.
        if (entry.kind == ActorCollisionData::kActorBox) {
            if (entry.actor != nullptr) g->ReportHitActor(*this, *entry.actor, entry.points);
        } else if (entry.kind == ActorCollisionData::kMapBox) {
            g->ReportHitCollision(*this, entry.points);
        }
    }
}

void Actor2D::UpdateCollisionTransform() {
    if (controller_ != nullptr) {
        const float position[4] = {x, y, 0.0f, 1.0f};
        // direction scales the x axis, so a negative facing mirrors the boxes.
        const float basis[3][4] = {{direction, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        controller_->SetCollisionTransform(position, basis);
        controller_->UpdateCollisionTransforms();
    }

    // World boxes: the registered ones are kept here, so records that the controller let go of
    // or replaced still leave the world.
    const CollisionBoxes boxes =
        controller_ != nullptr ? controller_->Collision().Boxes(CollisionBoxList::World) : CollisionBoxes{};
    // A released actor stays out of the world, also when a script sets "isActive" again.
    if (world_ != nullptr && world_->IsInitialised() && isActive && !released) {
        // registeredBoxes_ mirrors the controller's world list by index. Trailing extra entries
        // leave their worlds, and each index is then kept, updated or replaced.
        const std::size_t n = boxes.size();
        for (std::size_t i = n; i < registeredBoxes_.size(); ++i) {
            if (World2D* w = registeredBoxes_[i]->GetWorld()) w->Remove(*registeredBoxes_[i]);
        }
        if (registeredBoxes_.size() > n) registeredBoxes_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (i < registeredBoxes_.size() && registeredBoxes_[i] == boxes[i] &&
                boxes[i]->GetWorld() == world_.get()) {
                // An unchanged box only has its group and AABB refreshed, so a changed
                // callbackGroup takes effect without re-adding.
                world_->SetCollisionGroup(*boxes[i], callbackGroup);
                world_->UpdateAabb(*boxes[i]);
                continue;
            }
            if (i < registeredBoxes_.size() && registeredBoxes_[i] != boxes[i]) {
                if (World2D* w = registeredBoxes_[i]->GetWorld()) w->Remove(*registeredBoxes_[i]);
            }
            // Mask -1 lets any group's sweeps and contact tests find the box.
            world_->Add(*boxes[i], callbackGroup, -1);
            if (i < registeredBoxes_.size()) {
                registeredBoxes_[i] = boxes[i];
            } else {
                registeredBoxes_.push_back(boxes[i]);
            }
        }
    } else {
        RemoveWorldBoxes();
    }

    const CollisionBoxes moves =
        controller_ != nullptr ? controller_->Collision().Boxes(CollisionBoxList::Move) : CollisionBoxes{};
    // Without a move box the bounds collapse to the position.
    if (moves.empty() || moves[0] == nullptr) {
        left = right = x;
        top = bottom = y;
        return;
    }
    btVector3 lo;
    btVector3 hi;
    moves[0]->Shape().getAabb(moves[0]->Object().getWorldTransform(), lo, hi);
    left = lo.x();
    top = lo.y();
    right = hi.x();
    bottom = hi.y();
}

void Actor2D::UpdateWorldTransform() {
    if (controller_ == nullptr) return;
    // rz is multiplied by direction so that a mirrored actor also turns the other way.
    const ZQ4::QUATERNION q = ZQ4::QuaternionFromEuler(rx, ry, rz * direction);
    // Scales, moves the pivot (ox, oy) to the origin, rotates about it, then moves back and out to
    // the position and z.
    ZQ4::MATRIX m = ZQ4::MatrixScaling(sx * direction, sy, 1.0f) * ZQ4::MatrixTranslation(-ox, -oy, 0.0f) *
                    ZQ4::MatrixRotationQuaternion(q) * ZQ4::MatrixTranslation(ox + x, oy + y, z);
    // Filter 1 snaps the translation so its distance from the camera edge ends in .5. For example
    // 10.3 gets 0.2 added, giving 10.5.
    if (controller_->GetFilter() == 1) {
        if (const std::shared_ptr<Actor2DGroup> g = group_.lock(); g != nullptr && g->GetCamera() != nullptr) {
            const Camera2D& camera = *g->GetCamera();
            m.m[3][0] += 0.5f - std::fmod(m.m[3][0] - camera.left, 1.0f);
            m.m[3][1] += 0.5f - std::fmod(m.m[3][1] - camera.top, 1.0f);
        }
    }
    controller_->SetWorldTransform(m);
}

void Actor2D::GetPointLocal(std::int32_t index, float& outX, float& outY) const {
    // Without a controller the local point is (0,0).
    outX = outY = 0.0f;
    if (controller_ != nullptr) controller_->GetPoint(index, outX, outY);
}

void Actor2D::GetPoint(std::int32_t index, float& outX, float& outY) const {
    float lx = 0.0f;
    float ly = 0.0f;
    GetPointLocal(index, lx, ly);
    // The same scale, mirror and pivot as UpdateWorldTransform, without its x and y rotations and
    // z.
    const float bx = (lx - ox) * sx * direction;
    const float by = (ly - oy) * sy;
    // With no rotation the trigonometry is skipped.
    if (rz == 0.0f) {
        outX = x + ox + bx;
        outY = y + oy + by;
        return;
    }
    const float c = std::cos(rz);
    const float s = std::sin(rz * direction);
    outX = x + ox + c * bx - s * by;
    outY = y + oy + s * bx + c * by;
}

// Places the actor directly: no sweep, and children are not moved.
void Actor2D::Warp(float newX, float newY) {
    x = newX;
    y = newY;
    UpdateCollisionTransform();
    UpdateWorldTransform();
}

void Actor2D::Warp(float newX, float newY, float newZ) {
    z = newZ;
    Warp(newX, newY);
}

void Actor2D::Release() {
    // The flags are set first so that no later UpdateCollisionTransform puts the boxes back.
    released = true;
    isActive = false;
    if (const std::shared_ptr<Actor2DGroup> g = group_.lock()) g->MarkDirty();
    RemoveWorldBoxes();
}

void Actor2D::RemoveWorldBoxes() {
    for (const auto& box : registeredBoxes_) {
        // Boxes that already left their world are skipped.
        if (World2D* w = box->GetWorld()) w->Remove(*box);
    }
    registeredBoxes_.clear();
}

bool Actor2D::IsAncestorOrSelf(const Actor2D* candidate) const {
    // Whether this actor is candidate or one of candidate's ancestors... walked from candidate up.
    for (const Actor2D* a = candidate; a != nullptr; a = a->GetParent()) {
        if (a == this) return true;
    }
    return false;
}

void Actor2D::Detach() {
    // The link and its offsets are kept. Only the parent's children list and the parent pointer
    // change.
    if (link_ == nullptr || link_->parent == nullptr) return;
    if (link_->parent->link_ != nullptr) {
        auto& siblings = link_->parent->link_->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    link_->parent = nullptr;
}

void Actor2D::SetParent(Actor2D* parent, float offsetX, float offsetY) {
    Detach();
    // Detach comes first, so a refused parent leaves the actor detached.
    if (link_ == nullptr) link_ = std::make_unique<ActorLink>();
    // A parent that is this actor or one of its descendants would make MoveChildren recurse
    // without end: detached instead.
    if (parent == nullptr || IsAncestorOrSelf(parent)) return;
    if (parent->link_ == nullptr) parent->link_ = std::make_unique<ActorLink>();
    // Inserted at the front, so the newest child moves first.
    parent->link_->children.insert(parent->link_->children.begin(), this);
    link_->parent = parent;
    link_->offsetX = offsetX;
    link_->offsetY = offsetY;
}

void Actor2D::SetPriority(std::int32_t p) {
    priority = p;
    // Moves the actor to the end of its group, then rebuilds the world transform.
    if (const std::shared_ptr<Actor2DGroup> g = group_.lock()) g->MoveToEnd(*this);
    UpdateWorldTransform();
}

void Actor2D::ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order) {
    if (controller_ == nullptr) return;
    // The old connection goes even when slot is null.
    controller_->DisconnectRenderSlot();
    if (slot == nullptr) return;
    // Weak: the connection belongs to the controller, which may outlive the actor.
    controller_->ConnectRenderCallable(slot, order, [weak = weak_from_this()] {
        const std::shared_ptr<Actor2D> a = weak.lock();
        if (a != nullptr && a->isActive && a->isVisible && a->controller_ != nullptr) a->controller_->Draw();
    });
}

std::int32_t Actor2D::TakeTaskId() {
    // The counter wraps after 2^32 ids, and ids past the int32 maximum come out negative.
    return static_cast<std::int32_t>(g_nextTaskId++);
}

std::int32_t Actor2D::AddTask(std::function<bool()> callable) {
    const std::int32_t id = TakeTaskId();
    tasks_.push_back(task{id, std::move(callable), false});
    return id;
}

void Actor2D::RemoveTask(std::int32_t id) {
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        // Marked entries are skipped, so a job removed during a walk is not matched again.
        if (it->removed || it->id != id) continue;
        if (walkDepth_ > 0) {
            it->removed = true;
        } else {
            // Outside a walk the entry is erased at once. Inside one, erasing would shift the
            // index that Update is walking.
            tasks_.erase(it);
        }
        return;
    }
}

void Actor2D::ClearTask() {
    if (walkDepth_ > 0) {
        // Marking keeps the deque intact for the running walk; WalkEnd erases the entries
        // afterwards.
        for (task& t : tasks_) t.removed = true;
    } else {
        tasks_.clear();
    }
}

std::size_t Actor2D::TaskCount() const {
    // Counts only unmarked tasks, so removals made during a walk show at once.
    return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const task& t) { return !t.removed; }));
}

}  // namespace Varnok
