// The per-frame jobs of a 2D actor's task list: callbacks, which watch a condition every frame and
// call a script closure while it holds, and tasks, which change the actor every frame without
// calling script. Each setter appends one job to the actor's list (Actor2D::AddTask) and returns
// its id from the program-wide counter. A job returning true leaves the list.
//
// A callback's closure is called with its environment as `this`; a result that is not a bool (also
// no result) counts as true. A failing call (not callable, or a script error) leaves the actor's
// Update as Sqrat::Exception: its entry stays and the entries after it wait for the next frame.
//
// Threads: game thread only.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <memory>

#include "script/sqrat/object.h"

namespace Varnok {

class Actor2D;

// The script closure of a callback with the object it runs on, both held. The actor's own
// instance is held through a weak reference (it owns the actor, and so the list). Both are let go
// through the engine's script-handle hooks.
class SqFunctionHolder {
public:
    // env: the actor's weak reference to its instance (Actor2D::ScriptSelf), or any other value.
    SqFunctionHolder(HSQUIRRELVM vm, const Sqrat::Object& closure, const Sqrat::Object& env);
    ~SqFunctionHolder();
    SqFunctionHolder(const SqFunctionHolder&) = delete;
    SqFunctionHolder& operator=(const SqFunctionHolder&) = delete;

    // Calls the closure with the environment as its one parameter; the bool it returns, true for
    // any other value. Sqrat::Exception when the call fails. True without a call once the
    // actor's instance is gone (the job is over).
    bool Call() const;

    // From the holders' pool.
    static std::shared_ptr<SqFunctionHolder> Make(HSQUIRRELVM vm, const Sqrat::Object& closure,
                                                  const Sqrat::Object& env);

private:
    HSQUIRRELVM vm_;  // the root VM of the one given: the thread that made the job may be gone
    Sqrat::Object closure_;
    Sqrat::Object env_;
};

using HolderPtr = std::shared_ptr<SqFunctionHolder>;

// What a threshold callback watches: the actor's velocity, scale and rotation, or the controller's
// colour read each frame.
enum class ActorWatch : std::uint8_t {
    SpeedX, SpeedY, ScalingX, ScalingY, RotationX, RotationY, RotationZ, ColorA, ColorR, ColorG, ColorB
};

// Calls while the watched value is at or above (atOrAbove) or at or below the threshold; a NaN on
// either side never calls.
std::int32_t SetCallbackThreshold(Actor2D& actor, ActorWatch watch, HolderPtr holder, float threshold, bool atOrAbove);
// Calls while the actor is inside (inside) or outside the group camera's rectangle grown by margin.
// Without a group or camera the actor counts as not inside.
std::int32_t SetCallbackOnScreen(Actor2D& actor, HolderPtr holder, float margin, bool inside);
// stop: calls on the next count frames, then leaves. Otherwise: waits count frames, then calls
// every frame.
std::int32_t SetCallbackCount(Actor2D& actor, HolderPtr holder, std::int32_t count, bool stop);
// Calls on the first frame, then every period frames (a period below 1: once).
std::int32_t SetCallbackRepeat(Actor2D& actor, HolderPtr holder, std::int32_t period);
// Bends the velocity off what a ray along it hits (the world, mask callbackMask), keeping the
// speed; calls the holder (when there is one) after a bounce. With addEntry false only an id is
// taken.
std::int32_t SetCallbackReflection(Actor2D& actor, HolderPtr holder, bool addEntry);
// The most legs one reflection follows.
inline constexpr int kMaxReflectionLegs = 16;

std::int32_t SetTaskAddSpeed(Actor2D& actor, float ax, float ay);
std::int32_t SetTaskAddScaling(Actor2D& actor, float ax, float ay);
std::int32_t SetTaskAddRotation(Actor2D& actor, float ax, float ay, float az);
// Adds to the controller's colour, each channel kept in 0 .. 1; -1 (and no id taken) without a
// controller.
std::int32_t SetTaskAddColor(Actor2D& actor, float alpha, float red, float green, float blue);
// rz follows the velocity (atan2(vy, direction * vx)).
std::int32_t SetTaskAutoRotation(Actor2D& actor);
// The controller's collision boxes take the actor's rotation and scale every frame.
std::int32_t SetTaskAutoCollisionUpdate(Actor2D& actor);

}  // namespace Varnok
