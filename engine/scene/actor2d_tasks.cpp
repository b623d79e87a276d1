/*
 * Builds each job as a lambda handed to Actor2D::AddTask. Callbacks test a condition on the
 * actor's fields, its controller, its group's camera or a world ray, and only while it holds run
 * SqFunctionHolder::Call, whose result also decides whether the job leaves. Tasks change the actor
 * and always return false, so they never leave on their own. Per-job counters live in mutable
 * lambda captures, so each job keeps its own count between frames. The holder is moved into the
 * lambda and shared, and its destructor releases the closure and environment through the system
 * once the last owner drops it.
 */
#include "engine/scene/actor2d_tasks.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/system.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_group.h"
#include "engine/scene/animation_controller_base.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/world2d.h"
#include "framework/pooled.h"
#include "script/sqrat/runtime.h"

namespace Varnok {

// --- SqFunctionHolder ----------------------------------------------------------------------

SqFunctionHolder::SqFunctionHolder(HSQUIRRELVM vm, const Sqrat::Object& closure, const Sqrat::Object& env)
    : vm_(Sqrat::RootVM(vm)), closure_(closure), env_(env) {}

// When GetSystem yields nothing, no release is attempted; null objects are skipped because there
// is nothing to release.
SqFunctionHolder::~SqFunctionHolder() {
    if (auto system = GetSystem()) {
        if (!closure_.IsNull()) system->ReleaseSqObject(closure_);
        if (!env_.IsNull()) system->ReleaseSqObject(env_);
    }
}

bool SqFunctionHolder::Call() const {
    // A null result from a weak reference means the actor's instance is gone. Any other
    // environment, even a null one, is passed on and the call still happens.
    const HSQOBJECT self = ResolveEnvironment(env_);
    if (self._type == OT_NULL && env_.GetType() == OT_WEAKREF) return true;
    // Copies: the call may remove this job and so destroy the holder.
    const HSQUIRRELVM v = vm_;
    const Sqrat::Object closure = closure_;
    // The guard keeps the VM stack balanced however this returns, including by the throw below.
    Sqrat::detail::StackGuard guard(v);
    sq_pushobject(v, closure.GetObject());
    sq_pushobject(v, self);
    // One parameter (self), the result pushed, and errors raised inside the VM before the last
    // error text is carried out as the exception.
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) throw Sqrat::Exception(Sqrat::detail::LastErrorText(v));
    // A missing or non-bool result counts as true and so ends the job; a closure must return false
    // explicitly to stay in the list.
    if (sq_gettype(v, -1) != OT_BOOL) return true;
    SQBool b = SQFalse;
    sq_getbool(v, -1, &b);
    return b != SQFalse;
}

std::shared_ptr<SqFunctionHolder> SqFunctionHolder::Make(HSQUIRRELVM vm, const Sqrat::Object& closure,
                                                         const Sqrat::Object& env) {
    return ZQ4::MakePooled<SqFunctionHolder>(vm, closure, env);
}

// --- Callbacks ------------------------------------------------------------------------------

namespace {

// The watched value; false when there is none (a colour without a controller).
bool Watched(const Actor2D& a, ActorWatch watch, float& out) {
    // Looked up once for every watch, although only the colour cases read it.
    const AnimationControllerBase* c = a.GetController().get();
    switch (watch) {
        case ActorWatch::SpeedX: out = a.vx; return true;
        case ActorWatch::SpeedY: out = a.vy; return true;
        case ActorWatch::ScalingX: out = a.sx; return true;
        case ActorWatch::ScalingY: out = a.sy; return true;
        case ActorWatch::RotationX: out = a.rx; return true;
        case ActorWatch::RotationY: out = a.ry; return true;
        case ActorWatch::RotationZ: out = a.rz; return true;
        case ActorWatch::ColorA: if (c == nullptr) return false; out = c->GetAlpha(); return true;
        case ActorWatch::ColorR: if (c == nullptr) return false; out = c->GetRed(); return true;
        case ActorWatch::ColorG: if (c == nullptr) return false; out = c->GetGreen(); return true;
        case ActorWatch::ColorB: if (c == nullptr) return false; out = c->GetBlue(); return true;
    }
    // Reached only by a value outside the enum; the callback then never fires and never leaves.
    return false;
}

bool OnScreen(const Actor2D& a, float margin) {
    const std::shared_ptr<Actor2DGroup> group = a.GetGroup();
    const Camera2D* camera = group != nullptr ? group->GetCamera() : nullptr;
    // Bounds are inclusive: with a camera from left 0 to right 640 and margin 16, any x from -16
    // to 656 counts.
    if (camera == nullptr) return false;
    return camera->left - margin <= a.x && a.x <= camera->right + margin && camera->top - margin <= a.y &&
           a.y <= camera->bottom + margin;
}

ZQ4::VECTOR3 Add(const ZQ4::VECTOR3& p, const ZQ4::VECTOR3& d, float k = 1.0f) {
    return ZQ4::VECTOR3{p.x + k * d.x, p.y + k * d.y, p.z + k * d.z};
}

// The bounce: false when nothing bent the velocity.
bool Reflect(Actor2D& a) {
    // The original speed is kept so that the bent direction can be rescaled to it at the end. A
    // zero or NaN speed fails the test below.
    const float speed = std::sqrt(a.vx * a.vx + a.vy * a.vy + a.vz * a.vz);
    const std::shared_ptr<World2D>& world = a.GetWorld();
    if (!(speed > 0.0f) || world == nullptr) return false;
    ZQ4::VECTOR3 p{a.x, a.y, a.z};
    ZQ4::VECTOR3 d{a.vx, a.vy, a.vz};
    // The ray covers one step of travel, from the position to the position plus the velocity.
    World2D::RayHit hit = world->RayTest(p, Add(p, d), a.callbackMask);
    bool reflected = false;
    // Each leg only shortens by 1 - 0.95 f: tight geometry could bounce for ever.
    for (int legs = 0; hit.fraction < 1.0f && legs < kMaxReflectionLegs; ++legs) {
        const float f = hit.fraction;
        // A hit at the very start means there is no room to move. On the first leg there is no
        // bounce; on a later leg the last bent direction stands.
        if (f <= 0.0f) {
            if (!reflected) return false;
            break;
        }
        // Trace with d = (10, 0), normal (-1, 0), f = 0.5: nd = -10, r = (-10, 0), p moves by
        // 4.75, shorten = 0.525 and d = (-5.25, 0), which is rescaled at the end to (-10, 0).
        const ZQ4::VECTOR3 n{hit.normal.x, hit.normal.y, 0.0f};
        const float nd = n.x * d.x + n.y * d.y;
        const ZQ4::VECTOR3 r{d.x - 2.0f * nd * n.x, d.y - 2.0f * nd * n.y, d.z};
        // The walk stops at 95% of the way, so the next ray starts short of the surface rather
        // than on it.
        p = Add(p, d, 0.95f * f);
        const float shorten = 1.0f - 0.95f * f;
        d = ZQ4::VECTOR3{r.x * shorten, r.y * shorten, r.z * shorten};
        reflected = true;
        hit = world->RayTest(p, Add(p, d), a.callbackMask);
    }
    if (!reflected) return false;
    // Only the velocity is written back; p is never stored in the actor.
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length > 0.0f) {
        const float k = speed / length;
        a.vx = d.x * k;
        a.vy = d.y * k;
        a.vz = d.z * k;
    }
    return true;
}

}  // namespace

std::int32_t SetCallbackThreshold(Actor2D& actor, ActorWatch watch, HolderPtr holder, float threshold, bool atOrAbove) {
    Actor2D* a = &actor;
    return actor.AddTask([a, holder = std::move(holder), threshold, watch, atOrAbove] {
        float value = 0.0f;
        if (!Watched(*a, watch, value)) return false;
        // A NaN on either side compares false both ways.
        const bool holds = atOrAbove ? value >= threshold : value <= threshold;
        // The short-circuit means the closure is called only while the condition holds, and the
        // job leaves only when the closure returns true.
        return holds && holder->Call();
    });
}

std::int32_t SetCallbackOnScreen(Actor2D& actor, HolderPtr holder, float margin, bool inside) {
    Actor2D* a = &actor;
    return actor.AddTask([a, margin, holder = std::move(holder), inside] {
        return OnScreen(*a, margin) == inside && holder->Call();
    });
}

std::int32_t SetCallbackCount(Actor2D& actor, HolderPtr holder, std::int32_t count, bool stop) {
    if (stop) {
        return actor.AddTask([count, holder = std::move(holder)]() mutable {
            // Count 3: the closure is called on frames 1 to 3, and on frame 4 the job leaves
            // without a call. A true result from the closure ends it sooner.
            if (count == 0) return true;
            --count;
            return holder->Call();
        });
    }
    return actor.AddTask([count, holder = std::move(holder)]() mutable {
        // Count 2: frames 1 and 2 return false, and from frame 3 on the closure is called every
        // frame until it returns true.
        if (count == 0) return holder->Call();
        --count;
        return false;
    });
}

std::int32_t SetCallbackRepeat(Actor2D& actor, HolderPtr holder, std::int32_t period) {
    // Starting at 1 makes the first frame call. With period 3, the calls come on frames 1, 4, 7
    // and so on. A period of 0 leaves the counter at or below 0, so it never reaches 1 again.
    return actor.AddTask([period, counter = std::int32_t{1}, holder = std::move(holder)]() mutable {
        const std::int32_t before = counter;
        // Below 1 the counter keeps falling; it stops at the lowest value rather than wrapping.
        if (counter > INT32_MIN) --counter;
        if (before != 1) return false;
        counter = period;
        return holder->Call();
    });
}

std::int32_t SetCallbackReflection(Actor2D& actor, HolderPtr holder, bool addEntry) {
    if (!addEntry) return Actor2D::TakeTaskId();
    Actor2D* a = &actor;
    return actor.AddTask([a, holder = std::move(holder)] {
        // A null holder still lets the bounce happen each frame, but the job never leaves.
        if (!Reflect(*a)) return false;
        return holder != nullptr && holder->Call();
    });
}

// --- Tasks ----------------------------------------------------------------------------------

std::int32_t SetTaskAddSpeed(Actor2D& actor, float ax, float ay) {
    Actor2D* a = &actor;
    // Each frame adds the increment again, so the speed grows linearly over time.
    return actor.AddTask([a, ax, ay] {
        a->vx += ax;
        a->vy += ay;
        return false;
    });
}

std::int32_t SetTaskAddScaling(Actor2D& actor, float ax, float ay) {
    Actor2D* a = &actor;
    return actor.AddTask([a, ax, ay] {
        a->sx += ax;
        a->sy += ay;
        return false;
    });
}

std::int32_t SetTaskAddRotation(Actor2D& actor, float ax, float ay, float az) {
    Actor2D* a = &actor;
    return actor.AddTask([a, ax, ay, az] {
        a->rx += ax;
        a->ry += ay;
        a->rz += az;
        return false;
    });
}

std::int32_t SetTaskAddColor(Actor2D& actor, float alpha, float red, float green, float blue) {
    // No id is taken here. The lambda still looks up the controller each frame, so a controller
    // that is later removed only skips frames.
    if (actor.GetController() == nullptr) return -1;
    Actor2D* a = &actor;
    return actor.AddTask([a, red, green, blue, alpha] {
        AnimationControllerBase* c = a->GetController().get();
        if (c == nullptr) return false;
        const ZQ4::VECTOR4* colour = c->GetColor();
        if (colour == nullptr) return false;
        // Alpha 0.98 plus 0.05 gives 1.0. SetColor takes alpha first, read from the w component.
        const auto add = [](float v, float delta) { return std::clamp(v + delta, 0.0f, 1.0f); };
        c->SetColor(add(colour->w, alpha), add(colour->x, red), add(colour->y, green), add(colour->z, blue));
        return false;
    });
}

std::int32_t SetTaskAutoRotation(Actor2D& actor) {
    Actor2D* a = &actor;
    return actor.AddTask([a] {
        // With direction -1 and a velocity of (-5, 0), rz = atan2(0, 5) = 0.
        a->rz = std::atan2(a->vy, a->direction * a->vx);
        return false;
    });
}

std::int32_t SetTaskAutoCollisionUpdate(Actor2D& actor) {
    Actor2D* a = &actor;
    return actor.AddTask([a] {
        if (AnimationControllerBase* c = a->GetController().get()) {
            c->SetCollisionRotation(a->rx, a->ry, a->rz);
            // The z scale is fixed at 1.
            c->SetCollisionScaling(a->sx, a->sy, 1.0f);
        }
        return false;
    });
}

}  // namespace Varnok
