#include "engine/scene/actor2d_proc_group.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "engine/scene/actor2d.h"
#include "engine/scene/actor2d_classes.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

std::int32_t g_phaseCounter = 0;

void RemoveGone(std::vector<std::weak_ptr<Actor2D>>& members) {
    std::erase_if(members, [](const std::weak_ptr<Actor2D>& m) { return m.expired(); });
}

}  // namespace

Actor2DProcGroup::Actor2DProcGroup() : members_(std::make_shared<Members>()) {}

Actor2DProcGroup::~Actor2DProcGroup() = default;

std::int32_t Actor2DProcGroup::PhaseCounter() {
    return g_phaseCounter;
}

void Actor2DProcGroup::Clear() {
    members_->clear();
}

void Actor2DProcGroup::Add(const std::shared_ptr<Actor2D>& actor, UpdateSignal* signal) {
    if (members_->size() >= kMaxMembers) throw std::length_error("list<T> too long");
    members_->push_back(actor);
    if (purge_.connected() || signal == nullptr) return;
    g_phaseCounter = g_phaseCounter == INT32_MIN ? 0 : g_phaseCounter - 1;
    // 0, -1 ... -59: the first purge comes 60 - phase steps after this Add.
    const std::int32_t phase = g_phaseCounter % kPurgePeriod;
    // The task holds the list weakly: it may run once more while the group goes.
    purge_ = signal->connect([weak = std::weak_ptr<Members>(members_), step = phase]() mutable {
        if (++step < kPurgePeriod) return;
        step = 0;
        if (const std::shared_ptr<Members> members = weak.lock()) RemoveGone(*members);
    });
}

void Actor2DProcGroup::Foreach(HSQUIRRELVM v, const Sqrat::Object& f, const std::vector<Sqrat::Object>& arguments) const {
    // A snapshot: the function may change this group or run Foreach again.
    const Members snapshot = *members_;
    for (const std::weak_ptr<Actor2D>& member : snapshot) {
        const std::shared_ptr<Actor2D> actor = member.lock();
        if (actor == nullptr) continue;
        // A native actor may outlive its instance: then there is nothing to run on.
        const HSQOBJECT self = actor->GetScriptObject();
        if (self._type != OT_INSTANCE) continue;
        Sqrat::detail::StackGuard guard(v);
        sq_pushobject(v, f.GetObject());
        sq_pushobject(v, self);
        for (const Sqrat::Object& a : arguments) sq_pushobject(v, a.GetObject());
        const std::uint64_t mark = ScriptRaiseMark();
        if (SQ_FAILED(sq_call(v, static_cast<SQInteger>(arguments.size()) + 1, SQFalse, SQTrue))) {
            ReportGuardedError("the Actor2DProcGroup Foreach function", Sqrat::detail::LastErrorText(v).c_str(), v,
                               mark);
        }
    }
}

void Actor2DProcGroup::Move(float dx, float dy) {
    RemoveGone(*members_);
    // Held while moving: a member's move may not run script, but the list is walked by copy anyway.
    std::vector<std::shared_ptr<Actor2D>> living;
    living.reserve(members_->size());
    for (const std::weak_ptr<Actor2D>& m : *members_) living.push_back(m.lock());
    for (const std::shared_ptr<Actor2D>& a : living) {
        if (a == nullptr) continue;
        if (a->collisionMask != 0) {
            a->Move(dx, dy);  // attached actors stay
        } else {
            a->x += dx;
            a->y += dy;
        }
    }
}

// --- Script class ---------------------------------------------------------------------------

namespace {

using ProcGroupClass = Sqrat::Class<Actor2DProcGroup, Sqrat::SharedPoolAllocator<Actor2DProcGroup>>;

// Only actor instances join.
SQInteger AddEntry(HSQUIRRELVM v) {
    Actor2DProcGroup& self = Sqrat::detail::GetThis<Actor2DProcGroup>(v);
    const std::shared_ptr<Actor2D> actor = GetActor2DOf(v, 2);
    if (actor == nullptr) return sq_throwerror(v, "Actor2DProcGroup.Add needs an Actor2D");
    if (!actor->HasScriptObject()) {
        HSQOBJECT o;
        sq_getstackobj(v, 2, &o);
        actor->SetScriptObject(v, o);
    }
    const std::shared_ptr<ISystem> system = GetSystem();
    self.Add(actor, system != nullptr ? &system->GetUpdateSignal() : nullptr);
    return 0;
}

// The function, then up to 10 further arguments (more are ignored), kept for this call.
SQInteger ForeachEntry(HSQUIRRELVM v) {
    Actor2DProcGroup& self = Sqrat::detail::GetThis<Actor2DProcGroup>(v);
    const SQInteger top = sq_gettop(v);
    if (top < 2) return sq_throwerror(v, Sqrat::kWrongParamCount);
    std::vector<Sqrat::Object> arguments;
    const SQInteger last = std::min<SQInteger>(top, 2 + Actor2DProcGroup::kMaxForeachArguments);
    for (SQInteger i = 3; i <= last; ++i) arguments.push_back(Sqrat::Object::FromStack(v, i));
    self.Foreach(v, Sqrat::Object::FromStack(v, 2), arguments);
    return 0;
}

}  // namespace

void RegisterActor2DProcGroup(Sqrat::Table& table) {
    ProcGroupClass c(table.GetVM(), "Actor2DProcGroup");
    c.Func("Clear", [](Actor2DProcGroup& self) { self.Clear(); })
        .SquirrelFunc("Add", &AddEntry, 2)
        .SquirrelFunc("Foreach", &ForeachEntry, -2)
        .Func("Move", [](Actor2DProcGroup& self, float dx, float dy) { self.Move(dx, dy); });
    table.Bind("Actor2DProcGroup", c);
}

}  // namespace Varnok
