// Varnok::Actor2D: the engine's 2D game object. It has a position with a velocity, a scale, a
// rotation and a facing; one animation controller that draws it and carries its collision boxes;
// an update function written in script; a list of per-frame callbacks and tasks; and optionally a
// parent actor that it follows.
//
// Collision: the world boxes of the controller are registered in the group's World2D (group
// callbackGroup, mask -1) so that others find them; the first move box is swept through the world
// (mask collisionMask, 0 turns the sweep off) so that a move slides along what it hits; the
// contact boxes are tested against the world (mask callbackMask) and the hits go to the group's
// hit callbacks.
//
// References: the group and the manager are held weakly (an actor kept by a script outlives
// them safely); the world and the controller are shared; the script instance that owns the actor
// is held weakly (it owns the actor, not the other way round): a native actor that outlives it
// has no script object, and the functions that run on that instance are skipped.
//
// Released: Release takes the actor out for good. It leaves the world and never re-enters it
// (also when a script sets "isActive" again), its group drops it at the next Refresh and forgets
// it, and every script entry stays callable and does nothing harmful.
//
// Script errors of the update function and of the callbacks leave Update as Sqrat::Exception; the
// caller of the group's update (the update step) reports them.
//
// Threads: game thread only.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "framework/maths.h"
#include "script/sqrat/object.h"

class btCollisionObject;

namespace Varnok {

class Actor2D;
class Actor2DGroup;
class Actor2DManager;
class ActorCollisionData;
class AnimationControllerBase;
class World2D;

namespace Renderer {
class CommandSlot;
}

// Parent and children of an actor (made on first use of SetParent, from a pool).
struct ActorLink {
    Actor2D* parent = nullptr;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    // Most recently attached first.
    std::vector<Actor2D*> children;
};

// The object a script function runs on: env itself, or what env refers to when it is a weak
// reference (the actor's own instance); a null object once that is gone. Read without any VM.
// Not held: use it at once.
HSQOBJECT ResolveEnvironment(const Sqrat::Object& env);

// A script closure with the object it runs on. Both are held; the actor's own instance is held
// through a weak reference (it owns the actor), and once it is gone the function is not called.
// vm is the root VM of the one given (a script thread that set the function may be gone).
struct ActorScriptFunction {
    HSQUIRRELVM vm = nullptr;
    Sqrat::Object closure;
    Sqrat::Object env;

    bool IsSet() const { return vm != nullptr && closure.GetType() == OT_CLOSURE; }
    // f becomes the closure (anything but a closure clears), environment its `this`.
    void Set(HSQUIRRELVM v, const Sqrat::Object& f, const Sqrat::Object& environment);
    void Clear();
    // Calls the closure with no argument besides `this`: "wrong number of parameters" for a
    // closure taking others, Sqrat::Exception with the VM's text when the call fails. The result:
    // its truth when truth is set, else the bool it is or nonBool for any other value. False
    // without a call when `this` is gone.
    bool Run(bool nonBool, bool truth, bool* called = nullptr) const;
};

class Actor2D : public std::enable_shared_from_this<Actor2D> {
public:
    struct task {
        std::int32_t id = 0;
        std::function<bool()> callable;
        bool removed = false;  // marked while the list is walked; erased after the walk
    };

    // One other box that the contact boxes touched, with the points on it.
    struct ContactPoint {
        float x, y, z;
        std::uint32_t index;
    };
    struct ContactEntry {
        const void* box = nullptr;  // the other box record (identity only)
        const void* owner = nullptr;
        std::uint16_t kind = 0;
        std::uint16_t index = 0;
        std::shared_ptr<Actor2D> actor;  // the other actor (kind 2), held while reporting
        std::vector<ContactPoint> points;
    };

    Actor2D();
    virtual ~Actor2D();
    Actor2D(const Actor2D&) = delete;
    Actor2D& operator=(const Actor2D&) = delete;

    // --- Creation (the manager) --------------------------------------------------------------
    // The actor's own instance (held weakly); anything but an instance forgets it. The VM kept is
    // vm's root VM.
    void SetScriptObject(HSQUIRRELVM vm, HSQOBJECT object);
    HSQUIRRELVM GetVM() const { return vm_; }
    // The instance while it lives, else a null object. Not held: use it at once.
    HSQOBJECT GetScriptObject() const;
    bool HasScriptObject() const { return GetScriptObject()._type == OT_INSTANCE; }
    // The weak reference to the instance (null without one): the environment of the functions
    // that run on the actor's own instance.
    const Sqrat::Object& ScriptSelf() const { return self_; }
    void SetManager(const std::shared_ptr<Actor2DManager>& manager) { manager_ = manager; }
    std::shared_ptr<Actor2DManager> GetManager() const { return manager_.lock(); }
    void SetController(std::shared_ptr<AnimationControllerBase> controller);
    const std::shared_ptr<AnimationControllerBase>& GetController() const { return controller_; }
    // Set by the group that adds the actor: the group (weakly) and its world.
    void SetGroup(const std::shared_ptr<Actor2DGroup>& group, std::shared_ptr<World2D> world);
    std::shared_ptr<Actor2DGroup> GetGroup() const { return group_.lock(); }
    const std::shared_ptr<World2D>& GetWorld() const { return world_; }

    // Places a new actor; init (a closure taking one parameter) runs once with the actor's
    // instance as this and initArgument as its parameter.
    void Init(float x, float y, float direction, const Sqrat::Object& init = Sqrat::Object(),
              const Sqrat::Object& initArgument = Sqrat::Object());

    // --- Per step ----------------------------------------------------------------------------
    void Update();
    void MoveStep();
    void Move(float dx, float dy);
    void MoveChildren();
    void SweepTestSlide(float& dx, float& dy);
    void ContactTest();
    // The contact boxes' hits, one entry per other box in order of first contact (what
    // ContactTest reports). Empty without a world or contact boxes.
    std::vector<ContactEntry> CollectContacts() const;
    void UpdateCollisionTransform();
    void UpdateWorldTransform();

    // --- Other operations --------------------------------------------------------------------
    void GetPoint(std::int32_t index, float& outX, float& outY) const;
    void GetPointLocal(std::int32_t index, float& outX, float& outY) const;
    void Warp(float newX, float newY);
    void Warp(float newX, float newY, float newZ);
    void Release();
    void RemoveWorldBoxes();
    // Detaches when parent is null, this actor or one of its descendants.
    void SetParent(Actor2D* parent, float offsetX, float offsetY);
    Actor2D* GetParent() const { return link_ != nullptr ? link_->parent : nullptr; }
    const ActorLink* GetLink() const { return link_.get(); }
    void SetPriority(std::int32_t p);
    // Connects the controller's drawing to slot (null: disconnects); the drawing callable holds
    // the actor weakly and draws only while it is active and visible.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, std::int32_t order);

    // --- Script functions --------------------------------------------------------------------
    ActorScriptFunction& UpdateFunction() { return update_; }
    ActorScriptFunction& ContactTestFunction() { return contactTest_; }
    const ActorScriptFunction& ContactTestFunction() const { return contactTest_; }

    // --- Task list ---------------------------------------------------------------------------
    // Appends a job with the next id of the program-wide counter; returns the id.
    std::int32_t AddTask(std::function<bool()> callable);
    static std::int32_t TakeTaskId();
    // The first job, from the front, with this id; nothing when none.
    void RemoveTask(std::int32_t id);
    void ClearTask();
    std::size_t TaskCount() const;

    bool GetMoveFlag() const { return moveFlag_; }
    void SetMoveFlag(bool f) { moveFlag_ = f; }
    std::uint32_t RegisteredBoxCount() const { return static_cast<std::uint32_t>(registeredBoxes_.size()); }

    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool released = false;
    bool isVisible = true;
    bool isActive = true;
    float ox = 0.0f, oy = 0.0f;
    float sx = 1.0f, sy = 1.0f;
    float rx = 0.0f, ry = 0.0f, rz = 0.0f;
    std::uint32_t orderIndex = 0;
    std::int32_t priority = 0;
    std::int32_t group = -1;
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    float direction = 1.0f;
    std::int32_t collisionGroup = 0, collisionMask = 0;
    std::int32_t callbackGroup = 0, callbackMask = 0;
    std::int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
    bool contactFlag = false;

private:
    friend class Actor2DGroup;

    void Detach();
    bool IsAncestorOrSelf(const Actor2D* candidate) const;

    HSQUIRRELVM vm_ = nullptr;
    Sqrat::Object self_;
    // The reference to the instance that the actor's group holds while it has the actor.
    HSQOBJECT groupHold_{};
    ActorScriptFunction update_;
    ActorScriptFunction contactTest_;
    std::deque<task> tasks_;
    std::vector<std::shared_ptr<ActorCollisionData>> registeredBoxes_;
    std::int32_t walkDepth_ = 0;  // task walks running (a job may call Update)
    std::weak_ptr<Actor2DManager> manager_;
    std::weak_ptr<Actor2DGroup> group_;
    std::shared_ptr<World2D> world_;
    std::shared_ptr<AnimationControllerBase> controller_;
    bool moveFlag_ = true;
    std::list<std::shared_ptr<Actor2D>>::iterator groupPosition_{};  // valid while in a group
    std::unique_ptr<ActorLink> link_;
};

}  // namespace Varnok
