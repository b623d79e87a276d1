/*
 * Exposes scene actors and actor groups to Squirrel scripts through Sqrat. Native entries that
 * take the raw VM go through ThisActor, which fetches the actor from `this` and records its script
 * instance the first time. Callback setters then store each closure with either a given
 * environment or that instance held weakly. Controller-backed functions and properties check for a
 * controller and otherwise give 0, false or do nothing. RegisterActor2D builds the "Actor2D" class
 * from three binders, and InstallActor2DClasses attaches it and four other registrars to the actor
 * class registration steps.
 */
#include "engine/scene/actor2d_classes.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "app/core/value_classes.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/actor2d_manager.h"
#include "engine/scene/actor2d_proc_group.h"
#include "engine/scene/actor2d_tasks.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_controller_base.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/sensor.h"
#include "engine/scene/world2d.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

using ActorClass = Sqrat::Class<Actor2D, Sqrat::SharedPoolAllocator<Actor2D>>;
using GroupClass = Sqrat::Class<Actor2DGroup, Sqrat::SharedPoolAllocator<Actor2DGroup>>;

// `this` of a native entry, remembered as the actor's own instance (script-made actors learn it
// at their first such call).
Actor2D& ThisActor(HSQUIRRELVM v) {
    // Slot 1 of the stack is always the `this` instance; it is recorded only when none is set, so
    // later calls keep the handle stored first.
    Actor2D& self = Sqrat::detail::GetThis<Actor2D>(v);
    if (!self.HasScriptObject()) {
        HSQOBJECT o;
        sq_getstackobj(v, 1, &o);
        self.SetScriptObject(v, o);
    }
    return self;
}

// Wraps the stack value at idx as it stands, whatever its type; callers test the type where it
// matters.
Sqrat::Object ArgumentObject(HSQUIRRELVM v, SQInteger idx) {
    return Sqrat::Object::FromStack(v, idx);
}

// The environment of an "Ex" function at idx, held; the actor's own instance is held weakly as
// for the plain functions (held strongly, the actor would keep its owner alive for ever).
Sqrat::Object EnvironmentArgument(HSQUIRRELVM v, SQInteger idx, const Actor2D& self) {
    // Identity is decided by the instance pointer, so passing the actor itself as the environment
    // of an "Ex" setter gives the same weak self as the plain setter, not a strong reference.
    Sqrat::Object env = ArgumentObject(v, idx);
    const HSQOBJECT own = self.GetScriptObject();
    if (own._type == OT_INSTANCE && env.GetType() == OT_INSTANCE &&
        env.GetObject()._unVal.pInstance == own._unVal.pInstance)
        return self.ScriptSelf();
    return env;
}

// --- Class-level property binders -----------------------------------------------------------

template <std::int32_t (AnimationControllerBase::*Get)(std::int32_t) const, std::int32_t Count>
SQInteger BindValueEntry(HSQUIRRELVM v) {
    // The property name is at slot 2 and the value index at slot 3. Count bounds the index, so for
    // BindFrameValue (Count 24) indices 0 to 23 add a property and 24 returns quietly.
    const std::string name = Sqrat::Var<std::string>(v, 2).value;
    const std::int32_t index = Sqrat::Var<std::int32_t>(v, 3).value;
    // An index outside the value array adds nothing.
    if (index < 0 || index >= Count) return 0;
    ActorClass c(v, "Actor2D");
    // The getter captures the index by value and reads the controller on each access, giving 0
    // while the actor has no controller; e.g. BindTakeValue("hp", 1) makes `actor.hp` return
    // GetTakeValue(1).
    c.Prop(name.c_str(), [index](Actor2D& self) -> std::int32_t {
        return self.GetController() != nullptr ? (self.GetController().get()->*Get)(index) : 0;
    });
    return 0;
}

// --- Script functions -----------------------------------------------------------------------

// f, optionally with the environment at envIdx (held), else the actor's own instance (weakly).
void SetFunction(HSQUIRRELVM v, ActorScriptFunction& target, SQInteger envIdx) {
    Actor2D& self = ThisActor(v);
    // envIdx 0 selects the plain variant, whose `this` is the actor's weakly held instance; the
    // "Ex" entries pass slot 3.
    target.Set(v, ArgumentObject(v, 2), envIdx > 0 ? EnvironmentArgument(v, envIdx, self) : self.ScriptSelf());
}

template <bool Ex>
SQInteger SetUpdateFunctionEntry(HSQUIRRELVM v) {
    // The closure is at slot 2 and, for the Ex form, its environment at slot 3, which matches the
    // parameter counts 2 and 3 in BindFunctions.
    SetFunction(v, ThisActor(v).UpdateFunction(), Ex ? 3 : 0);
    return 0;
}

template <bool Ex>
SQInteger SetContactTestFunctionEntry(HSQUIRRELVM v) {
    SetFunction(v, ThisActor(v).ContactTestFunction(), Ex ? 3 : 0);
    return 0;
}

// The controller's end-take or end-motion function: the closure with `this`, errors inside
// reported and swallowed (the take ends normally). The controller may outlive the actor and its
// instance (a script keeps "anime"): the instance is held weakly, and once it is gone the
// function is not called.
template <bool Ex, bool Motion>
SQInteger SetEndFunctionEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    // Without a controller nothing is stored and the closure argument is dropped.
    if (self.GetController() == nullptr) return 0;
    // Held through a shared pointer so that every copy of the callback the controller makes refers
    // to one stored function.
    auto call = std::make_shared<ActorScriptFunction>();
    call->Set(v, ArgumentObject(v, 2), Ex ? EnvironmentArgument(v, 3, self) : self.ScriptSelf());
    AnimationControllerBase::Callback f;
    // When the stored function reports itself unset, f stays empty and that empty callback
    // replaces the controller's previous one.
    if (call->IsSet()) {
        f = [call] {
            // RunGuarded reports a script error under this label, so the error does not leave the
            // controller's callback.
            RunGuarded(Motion ? "end-motion function" : "end-take function", call->vm,
                       [&] { call->Run(true, false); });
        };
    }
    if (Motion) {
        self.GetController()->SetEndMotionFunction(std::move(f));
    } else {
        self.GetController()->SetEndTakeFunction(std::move(f));
    }
    return 0;
}

// "SetParent": anything but an "Actor2D" detaches.
SQInteger SetParentEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    // The offsets at slots 3 and 4 are read even when slot 2 detaches; the parameter count 4 in
    // BindFunctions covers `this` plus these three.
    const float ox = Sqrat::Var<float>(v, 3).value;
    const float oy = Sqrat::Var<float>(v, 4).value;
    // The instance check comes first, so a value that is not an actor never reaches GetInstance.
    Actor2D* parent = IsActor2DInstance(v, 2) ? Sqrat::GetInstance<Actor2D>(v, 2) : nullptr;
    self.SetParent(parent, ox, oy);
    return 0;
}

// "CreateActor2D" and its kinds through the actor's manager; null without one.
template <ActorKind Kind>
SQInteger CreateActorEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    // Position and direction come from slots 2 to 4; slots 5 and 6 go to the manager untouched.
    const float x = Sqrat::Var<float>(v, 2).value;
    const float y = Sqrat::Var<float>(v, 3).value;
    const float direction = Sqrat::Var<float>(v, 4).value;
    const std::shared_ptr<Actor2DManager> manager = self.GetManager();
    if (manager == nullptr) {
        // Script-made actors have no manager, so they get null instead of a script error.
        sq_pushnull(v);
        return 1;
    }
    const Sqrat::Object created =
        manager->CreateActor(v, Kind, x, y, direction, ArgumentObject(v, 5), ArgumentObject(v, 6));
    // Whatever object the manager returns is pushed as the single return value.
    sq_pushobject(v, created.GetObject());
    return 1;
}

// "GetPoint" and "GetPointLocal" write x and y of the vector; z stays.
template <bool Local>
void WritePoint(Actor2D& self, std::int32_t index, SqVector3& out) {
    // Both start at zero; only x and y of out are assigned, so a script that reuses one vector
    // keeps its z.
    float px = 0.0f;
    float py = 0.0f;
    if (Local) {
        self.GetPointLocal(index, px, py);
    } else {
        self.GetPoint(index, px, py);
    }
    out.x = px;
    out.y = py;
}

// "point0_x" ... "point2_y": GetPoint with the controller's integer points.
template <int Index, bool Y>
float PointProperty(Actor2D& self) {
    const auto& c = self.GetController();
    // Without a controller the local point is the origin, which still goes through the transform
    // below.
    const float lx = c != nullptr ? static_cast<float>(c->GetPointX(Index)) : 0.0f;
    const float ly = c != nullptr ? static_cast<float>(c->GetPointY(Index)) : 0.0f;
    // The local point is taken relative to the pivot (ox, oy), scaled, and mirrored on x by
    // direction. With rz 0, point (10, 5), pivot (2, 1), scale (2, 1), direction -1 and position
    // (100, 50): bx = -16 and by = 4, so point_x is 86 and point_y is 55.
    const float bx = (lx - self.ox) * self.sx * self.direction;
    const float by = (ly - self.oy) * self.sy;
    // An rz of exactly 0 skips the trigonometry and gives the unrotated result.
    if (self.rz == 0.0f) return Y ? self.y + self.oy + by : self.x + self.ox + bx;
    const float co = std::cos(self.rz);
    // The sine takes rz times direction, so a mirrored actor (direction -1) turns the other way,
    // while the cosine, being even, is unchanged.
    const float si = std::sin(self.rz * self.direction);
    return Y ? self.y + self.oy + si * bx + co * by : self.x + self.ox + co * bx - si * by;
}

template <class R, R (AnimationControllerBase::*Get)() const>
R ControllerGet(Actor2D& self) {
    // R{} gives 0 for the integer getters and 0.0 for the colour getters when there is no
    // controller.
    return self.GetController() != nullptr ? (self.GetController().get()->*Get)() : R{};
}

template <class A, void (AnimationControllerBase::*Set)(A)>
void ControllerSet(Actor2D& self, A value) {
    // Assignments to these properties are dropped without error while there is no controller.
    if (self.GetController() != nullptr) (self.GetController().get()->*Set)(value);
}

template <std::int32_t AnimationControllerBase::*Member>
std::int32_t ControllerMember(Actor2D& self) {
    // Reads a public field of the controller directly, and gives 0 without a controller.
    return self.GetController() != nullptr ? self.GetController().get()->*Member : 0;
}

// --- Per-frame callbacks --------------------------------------------------------------------

// The closure at index 2 with the actor's own instance as `this` (held weakly).
HolderPtr OwnHolder(HSQUIRRELVM v, Actor2D& self) {
    // Every per-frame callback setter except the Ex form of OnScreen uses this, so the callback's
    // `this` does not keep the actor's instance alive.
    return SqFunctionHolder::Make(v, ArgumentObject(v, 2), self.ScriptSelf());
}

SQInteger PushId(HSQUIRRELVM v, std::int32_t id) {
    // The task id is the one return value; scripts pass it to RemoveTask.
    sq_pushinteger(v, id);
    return 1;
}

template <ActorWatch Watch>
SQInteger SetCallbackThresholdEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    // Closure at slot 2, threshold at slot 3 and direction flag at slot 4; Watch picks which actor
    // value is compared.
    const float threshold = Sqrat::Var<float>(v, 3).value;
    const bool atOrAbove = Sqrat::Var<bool>(v, 4).value;
    return PushId(v, SetCallbackThreshold(self, Watch, OwnHolder(v, self), threshold, atOrAbove));
}

// "SetCallbackOnScreen" and "SetCallbackOnScreenEx" (the environment held).
template <bool Ex>
SQInteger SetCallbackOnScreenEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    const float margin = Sqrat::Var<float>(v, 3).value;
    const bool inside = Sqrat::Var<bool>(v, 4).value;
    HolderPtr holder;
    if (Ex) {
        // The environment is at slot 5, after margin and inside flag, hence the parameter count 5
        // of the Ex binding.
        holder = SqFunctionHolder::Make(v, ArgumentObject(v, 2), EnvironmentArgument(v, 5, self));
    } else {
        holder = OwnHolder(v, self);
    }
    return PushId(v, SetCallbackOnScreen(self, std::move(holder), margin, inside));
}

SQInteger SetCallbackCountEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    // Slot 3 is the count and slot 4 the stop flag, both forwarded unchanged.
    const std::int32_t count = Sqrat::Var<std::int32_t>(v, 3).value;
    const bool stop = Sqrat::Var<bool>(v, 4).value;
    return PushId(v, SetCallbackCount(self, OwnHolder(v, self), count, stop));
}

SQInteger SetCallbackRepeatEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    const std::int32_t period = Sqrat::Var<std::int32_t>(v, 3).value;
    return PushId(v, SetCallbackRepeat(self, OwnHolder(v, self), period));
}

// Only a closure gets a holder; a target that is not null takes an id and adds nothing. The third
// argument is not used.
SQInteger SetCallbackReflectionEntry(HSQUIRRELVM v) {
    Actor2D& self = ThisActor(v);
    HolderPtr holder = sq_gettype(v, 2) == OT_CLOSURE ? OwnHolder(v, self) : nullptr;
    // The flag passed on is true only when slot 3 holds null; any other value there gives false.
    return PushId(v, SetCallbackReflection(self, std::move(holder), sq_gettype(v, 3) == OT_NULL));
}

void BindTaskFunctions(ActorClass& c) {
    // These numbers are Sqrat parameter counts including `this`, so 4 means three script
    // arguments; the Func bindings take their arity from the lambda.
    c.SquirrelFunc("SetCallbackSpeedX", &SetCallbackThresholdEntry<ActorWatch::SpeedX>, 4)
        .SquirrelFunc("SetCallbackSpeedY", &SetCallbackThresholdEntry<ActorWatch::SpeedY>, 4)
        .SquirrelFunc("SetCallbackScalingX", &SetCallbackThresholdEntry<ActorWatch::ScalingX>, 4)
        .SquirrelFunc("SetCallbackScalingY", &SetCallbackThresholdEntry<ActorWatch::ScalingY>, 4)
        .SquirrelFunc("SetCallbackRotationX", &SetCallbackThresholdEntry<ActorWatch::RotationX>, 4)
        .SquirrelFunc("SetCallbackRotationY", &SetCallbackThresholdEntry<ActorWatch::RotationY>, 4)
        .SquirrelFunc("SetCallbackRotationZ", &SetCallbackThresholdEntry<ActorWatch::RotationZ>, 4)
        .SquirrelFunc("SetCallbackColorA", &SetCallbackThresholdEntry<ActorWatch::ColorA>, 4)
        .SquirrelFunc("SetCallbackColorR", &SetCallbackThresholdEntry<ActorWatch::ColorR>, 4)
        .SquirrelFunc("SetCallbackColorG", &SetCallbackThresholdEntry<ActorWatch::ColorG>, 4)
        .SquirrelFunc("SetCallbackColorB", &SetCallbackThresholdEntry<ActorWatch::ColorB>, 4)
        .SquirrelFunc("SetCallbackOnScreen", &SetCallbackOnScreenEntry<false>, 4)
        .SquirrelFunc("SetCallbackOnScreenEx", &SetCallbackOnScreenEntry<true>, 5)
        .SquirrelFunc("SetCallbackCount", &SetCallbackCountEntry, 4)
        .SquirrelFunc("SetCallbackRepeat", &SetCallbackRepeatEntry, 3)
        .SquirrelFunc("SetCallbackReflection", &SetCallbackReflectionEntry, 4)
        .Func("SetTaskAddSpeed", [](Actor2D& self, float ax, float ay) { return SetTaskAddSpeed(self, ax, ay); })
        .Func("SetTaskAddScaling", [](Actor2D& self, float ax, float ay) { return SetTaskAddScaling(self, ax, ay); })
        .Func("SetTaskAddRotation",
              [](Actor2D& self, float ax, float ay, float az) { return SetTaskAddRotation(self, ax, ay, az); })
        .Func("SetTaskAddColor",
              [](Actor2D& self, float alpha, float red, float green, float blue) {
                  return SetTaskAddColor(self, alpha, red, green, blue);
              })
        .Func("SetTaskAutoRotation", [](Actor2D& self) { return SetTaskAutoRotation(self); })
        .Func("SetTaskAutoCollisionUpdate", [](Actor2D& self) { return SetTaskAutoCollisionUpdate(self); })
        .Func("RemoveTask", [](Actor2D& self, std::int32_t id) { self.RemoveTask(id); })
        .Func("ClearTask", [](Actor2D& self) { self.ClearTask(); });
}

void BindFunctions(ActorClass& c) {
    // Count is the size of each controller value array: 2 take values, 2 frame flags and 24 frame
    // values; BindValueEntry refuses indices outside it.
    c.SquirrelFunc("BindTakeValue", &BindValueEntry<&AnimationControllerBase::GetTakeValue, 2>, 3)
        .SquirrelFunc("BindFrameFlag", &BindValueEntry<&AnimationControllerBase::GetFrameFlag, 2>, 3)
        .SquirrelFunc("BindFrameValue", &BindValueEntry<&AnimationControllerBase::GetFrameValue, 24>, 3)
        .Func("Release", [](Actor2D& self) { self.Release(); })
        .Func("Update", [](Actor2D& self) { self.Update(); })
        .SquirrelFunc("SetUpdateFunction", &SetUpdateFunctionEntry<false>, 2)
        .SquirrelFunc("SetEndTakeCallbackFunction", &SetEndFunctionEntry<false, false>, 2)
        .SquirrelFunc("SetEndMotionCallbackFunction", &SetEndFunctionEntry<false, true>, 2)
        .SquirrelFunc("SetContactTestCallbackFunction", &SetContactTestFunctionEntry<false>, 2)
        .SquirrelFunc("SetUpdateFunctionEx", &SetUpdateFunctionEntry<true>, 3)
        .SquirrelFunc("SetEndTakeCallbackFunctionEx", &SetEndFunctionEntry<true, false>, 3)
        .SquirrelFunc("SetEndMotionCallbackFunctionEx", &SetEndFunctionEntry<true, true>, 3)
        .SquirrelFunc("SetContactTestCallbackFunctionEx", &SetContactTestFunctionEntry<true>, 3);
    BindTaskFunctions(c);
    // Each creation name fixes the ActorKind forwarded to the manager; "CreateActor2DTrim" and
    // "CreateActor2DDynamic" forward the same kind.
    c.SquirrelFunc("CreateActor2D", &CreateActorEntry<ActorKind::Controller2D>, 6)
        .SquirrelFunc("CreateActor2DTrail", &CreateActorEntry<ActorKind::Trail>, 6)
        .SquirrelFunc("CreateActor2DStencil", &CreateActorEntry<ActorKind::Stencil>, 6)
        .SquirrelFunc("CreateActor2DTrim", &CreateActorEntry<ActorKind::Dynamic>, 6)
        .SquirrelFunc("CreateActor2DDynamic", &CreateActorEntry<ActorKind::Dynamic>, 6)
        .SquirrelFunc("CreateActor3D", &CreateActorEntry<ActorKind::Controller3D>, 6)
        .Func("ConnectRenderSlot",
              [](Actor2D& self, Renderer::CommandSlot* slot, std::int32_t order) { self.ConnectRenderSlot(slot, order); })
        .SquirrelFunc("SetParent", &SetParentEntry, 4)
        .Func("SetMotion",
              [](Actor2D& self, std::int32_t id, std::int32_t take) {
                  // Gives false both without a controller and when the controller's SetMotion
                  // gives false, so a script cannot tell the two apart.
                  return self.GetController() != nullptr && self.GetController()->SetMotion(id, take);
              })
        .Func("SetTake",
              [](Actor2D& self, std::int32_t take) {
                  return self.GetController() != nullptr && self.GetController()->SetTake(take);
              })
        .Overload("Warp", [](Actor2D& self, float x, float y) { self.Warp(x, y); })
        .Overload("Warp", [](Actor2D& self, float x, float y, float z) { self.Warp(x, y, z); })
        .Func("SetCollisionRotation",
              [](Actor2D& self, float x, float y, float z) {
                  // Ignored without a controller, like the other controller-backed setters.
                  if (self.GetController() != nullptr) self.GetController()->SetCollisionRotation(x, y, z);
              })
        .Func("SetCollisionScaling",
              [](Actor2D& self, float x, float y, float z) {
                  if (self.GetController() != nullptr) self.GetController()->SetCollisionScaling(x, y, z);
              })
        .Func("SetPriority", [](Actor2D& self, std::int32_t p) { self.SetPriority(p); })
        .Func("GetPoint", &WritePoint<false>)
        .Func("GetPointLocal", &WritePoint<true>);
}

void BindProperties(ActorClass& c) {
    // The point properties and "motion", "keyTake" and "keyFrame" have only getters; the
    // properties bound with a setter write through to the controller.
    c.Prop("point0_x", &PointProperty<0, false>)
        .Prop("point0_y", &PointProperty<0, true>)
        .Prop("point1_x", &PointProperty<1, false>)
        .Prop("point1_y", &PointProperty<1, true>)
        .Prop("point2_x", &PointProperty<2, false>)
        .Prop("point2_y", &PointProperty<2, true>)
        .Prop("motion", &ControllerMember<&AnimationControllerBase::motion>)
        .Prop("keyTake", &ControllerMember<&AnimationControllerBase::keyTake>)
        .Prop("keyFrame", &ControllerMember<&AnimationControllerBase::keyFrame>)
        .Prop("frame", &ControllerGet<std::int32_t, &AnimationControllerBase::GetFrame>,
              &ControllerSet<std::int32_t, &AnimationControllerBase::SetFrame>)
        .Prop("animationSpeed", &ControllerGet<std::int32_t, &AnimationControllerBase::GetSpeed>,
              &ControllerSet<std::int32_t, &AnimationControllerBase::SetSpeed>)
        .Prop("alpha", &ControllerGet<float, &AnimationControllerBase::GetAlpha>,
              &ControllerSet<float, &AnimationControllerBase::SetAlpha>)
        .Prop("red", &ControllerGet<float, &AnimationControllerBase::GetRed>,
              &ControllerSet<float, &AnimationControllerBase::SetRed>)
        .Prop("green", &ControllerGet<float, &AnimationControllerBase::GetGreen>,
              &ControllerSet<float, &AnimationControllerBase::SetGreen>)
        .Prop("blue", &ControllerGet<float, &AnimationControllerBase::GetBlue>,
              &ControllerSet<float, &AnimationControllerBase::SetBlue>)
        .Prop("filter",
              [](Actor2D& self) -> std::int32_t {
                  return self.GetController() != nullptr ? self.GetController()->GetFilter() : 0;
              },
              [](Actor2D& self, std::int32_t f) {
                  // The value is narrowed to 8 bits, so 300 becomes 44 and -1 becomes 255;
                  // "shader" below narrows the same way.
                  if (self.GetController() != nullptr) self.GetController()->SetFilter(static_cast<std::uint8_t>(f));
              })
        .Prop("shader",
              [](Actor2D& self) -> std::int32_t {
                  return self.GetController() != nullptr ? self.GetController()->GetShader() : 0;
              },
              [](Actor2D& self, std::int32_t s) {
                  if (self.GetController() != nullptr) self.GetController()->SetShader(static_cast<std::uint8_t>(s));
              });
}

void BindVariables(ActorClass& c) {
    // These bind the actor's fields directly, so script reads and writes reach them with no checks
    // and no side effects.
    c.Var("ox", &Actor2D::ox).Var("oy", &Actor2D::oy).Var("sx", &Actor2D::sx).Var("sy", &Actor2D::sy);
    c.Var("rx", &Actor2D::rx).Var("ry", &Actor2D::ry).Var("rz", &Actor2D::rz);
    c.Var("priority", &Actor2D::priority).Var("group", &Actor2D::group);
    c.Var("isActive", &Actor2D::isActive).Var("isVisible", &Actor2D::isVisible);
    c.Var("x", &Actor2D::x).Var("y", &Actor2D::y).Var("z", &Actor2D::z).Var("direction", &Actor2D::direction);
    c.Var("vx", &Actor2D::vx).Var("vy", &Actor2D::vy);
    c.Var("hitLeft", &Actor2D::hitLeft).Var("hitRight", &Actor2D::hitRight);
    c.Var("hitTop", &Actor2D::hitTop).Var("hitBottom", &Actor2D::hitBottom);
    c.Var("left", &Actor2D::left).Var("top", &Actor2D::top).Var("right", &Actor2D::right);
    c.Var("bottom", &Actor2D::bottom);
    c.Var("collisionGroup", &Actor2D::collisionGroup).Var("collisionMask", &Actor2D::collisionMask);
    c.Var("callbackGroup", &Actor2D::callbackGroup).Var("callbackMask", &Actor2D::callbackMask);
}

// --- Actor2DGroup ---------------------------------------------------------------------------

SQInteger SetWorldEntry(HSQUIRRELVM v) {
    Actor2DGroup& self = Sqrat::detail::GetThis<Actor2DGroup>(v);
    // Any value that is not an instance, null included, detaches the group from its world.
    self.SetWorld(sq_gettype(v, 2) == OT_INSTANCE ? Sqrat::GetSharedPtr<World2D>(v, 2) : nullptr);
    return 0;
}

SQInteger SetCameraEntry(HSQUIRRELVM v) {
    Actor2DGroup& self = Sqrat::detail::GetThis<Actor2DGroup>(v);
    Camera2D* camera = nullptr;
    if (sq_gettype(v, 2) == OT_INSTANCE) {
        // An instance of another class leaves camera null, and then both the camera and its script
        // object are cleared.
        if (auto shared = Sqrat::GetSharedPtr<Camera2D>(v, 2)) camera = shared.get();
    }
    // The script object is kept beside the raw pointer and holds the camera instance for as long
    // as the group uses it.
    self.SetCamera(camera != nullptr ? ArgumentObject(v, 2) : Sqrat::Object(), camera);
    return 0;
}

// The group's callbacks run with the engine table as `this` (the root table without an engine).
Sqrat::Function EngineFunction(HSQUIRRELVM v, SQInteger idx) {
    const Sqrat::Object f = ArgumentObject(v, idx);
    // A value that cannot be called gives an empty function; the group tests it with IsNull before
    // executing.
    if (f.GetType() != OT_CLOSURE && f.GetType() != OT_NATIVECLOSURE) return Sqrat::Function();
    // The engine table is used only when the engine's VM is the root of this VM.
    if (auto system = GetSystem(); system != nullptr && system->GetVM() == Sqrat::RootVM(v))
        return Sqrat::Function(system->GetScriptTable(), f);
    return Sqrat::Function(Sqrat::RootTable(v), f);
}

template <void (Actor2DGroup::*Set)(const Sqrat::Function&)>
SQInteger SetGroupFunctionEntry(HSQUIRRELVM v) {
    (Sqrat::detail::GetThis<Actor2DGroup>(v).*Set)(EngineFunction(v, 2));
    return 0;
}

SQInteger GroupContactTestEntry(HSQUIRRELVM v) {
    Actor2DGroup& self = Sqrat::detail::GetThis<Actor2DGroup>(v);
    // Slots 2 and 3 are masks matched against the callbackGroup of the tested actor and of the
    // actor it touched; slot 4 is the function called for each pair.
    self.ContactTest(Sqrat::Var<std::int32_t>(v, 2).value, Sqrat::Var<std::int32_t>(v, 3).value,
                     ArgumentObject(v, 4));
    return 0;
}

}  // namespace

bool IsActor2DInstance(HSQUIRRELVM v, SQInteger idx) {
    // The type check comes first so that GetSharedPtr is asked only about instances.
    return sq_gettype(v, idx) == OT_INSTANCE && Sqrat::GetSharedPtr<Actor2D>(v, idx) != nullptr;
}

std::shared_ptr<Actor2D> GetActor2DOf(HSQUIRRELVM v, SQInteger idx) {
    // Values that are not instances give an empty pointer without asking Sqrat.
    if (sq_gettype(v, idx) != OT_INSTANCE) return {};
    return Sqrat::GetSharedPtr<Actor2D>(v, idx);
}

void RegisterActor2D(Sqrat::Table& table) {
    ActorClass c(table.GetVM(), "Actor2D");
    BindFunctions(c);
    BindProperties(c);
    BindVariables(c);
    // "anime" is declared as a plain member of the class, with no native getter or setter behind
    // it.
    c.DeclareMember("anime");
    table.Bind("Actor2D", c);
}

void RegisterActor2DGroup(Sqrat::Table& table) {
    GroupClass c(table.GetVM(), "Actor2DGroup");
    c.Func("Update", [](Actor2DGroup& self) { self.Update(); })
        .Func("Refresh", [](Actor2DGroup& self) { self.Refresh(); })
        .Func("GetSize", [](Actor2DGroup& self) { return static_cast<std::int32_t>(self.GetSize()); })
        .Func("Clear", [](Actor2DGroup& self, std::int32_t mask) { self.Clear(mask); })
        .Func("ClearAll", [](Actor2DGroup& self) { self.Clear(-1); })
        .Func("CacheContactTest", [](Actor2DGroup& self) { self.CacheContactTest(); })
        .SquirrelFunc("ContactTest", &GroupContactTestEntry, 4)
        .SquirrelFunc("SetWorld", &SetWorldEntry, 2)
        .SquirrelFunc("SetCamera", &SetCameraEntry, 2)
        .Func("SetUpdateType", [](Actor2DGroup& self, std::int32_t t) { self.SetUpdateType(t); })
        .Func("SetUpdateMask", [](Actor2DGroup& self, std::int32_t m) { self.SetUpdateMask(m); })
        .SquirrelFunc("SetMoveCallbackFunction", &SetGroupFunctionEntry<&Actor2DGroup::SetMoveFunction>, 2)
        .SquirrelFunc("SetOnHitActorCallbackFunction", &SetGroupFunctionEntry<&Actor2DGroup::SetOnHitActorFunction>, 2)
        .SquirrelFunc("SetOnHitCollisionCallbackFunction",
                      &SetGroupFunctionEntry<&Actor2DGroup::SetOnHitCollisionFunction>, 2)
        .Func("Move", [](Actor2DGroup& self, float dx, float dy) { self.Move(dx, dy); })
        .Func("LoopVertical", [](Actor2DGroup& self, float h) { self.LoopVertical(h); });
    table.Bind("Actor2DGroup", c);
}

void InstallActor2DClasses() {
    SetActorClassRegistration(ActorClassStep::Actor2D, RegisterActor2D);
    SetActorClassRegistration(ActorClassStep::Actor2DGroup, RegisterActor2DGroup);
    SetActorClassRegistration(ActorClassStep::Actor2DManager, RegisterActor2DManager);
    SetActorClassRegistration(ActorClassStep::Actor2DProcGroup, RegisterActor2DProcGroup);
    SetActorClassRegistration(ActorClassStep::Sensor, RegisterSensor);
}

}  // namespace Varnok
