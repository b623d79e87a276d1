// Varnok::Actor2DProcGroup, the script class "Actor2DProcGroup": a light set of actors that a
// script treats together without keeping them alive. It runs a script function on each member
// ("Foreach"), moves them all by an offset with collision sweeps ("Move"), and forgets members
// that are gone: at a Move, and every 60 update steps through a purge task on the update signal
// (groups made one after another purge on different steps).
//
// Threads: game thread only.
#pragma once

#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "app/core/update_signal.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Actor2D;

class Actor2DProcGroup {
public:
    static constexpr std::size_t kMaxMembers = 268435454;
    static constexpr std::int32_t kPurgePeriod = 60;
    static constexpr std::int32_t kMaxForeachArguments = 10;

    Actor2DProcGroup();
    ~Actor2DProcGroup();
    Actor2DProcGroup(const Actor2DProcGroup&) = delete;
    Actor2DProcGroup& operator=(const Actor2DProcGroup&) = delete;

    void Clear();
    // Appends the actor (again, if it is a member already). The first Add connects the purge task
    // to signal (none: no purging but at Move and Clear). "list<T> too long" at the limit.
    void Add(const std::shared_ptr<Actor2D>& actor, UpdateSignal* signal);
    // Calls f on every living member with its script instance as `this` and the arguments as its
    // parameters. Errors are written to the diagnostic log, not raised. The walk is over the
    // members as they were when it began.
    void Foreach(HSQUIRRELVM v, const Sqrat::Object& f, const std::vector<Sqrat::Object>& arguments) const;
    // Moves every member by (dx, dy): with sweep collision through its sweep (attached actors
    // stay), else plainly. Gone members are removed.
    void Move(float dx, float dy);

    // Members listed, gone ones included.
    std::size_t Size() const { return members_->size(); }
    bool PurgeConnected() const { return purge_.connected(); }
    // The program-wide counter that spreads the purge steps of groups.
    static std::int32_t PhaseCounter();

private:
    using Members = std::vector<std::weak_ptr<Actor2D>>;
    std::shared_ptr<Members> members_;
    boost::signals2::scoped_connection purge_;
};

void RegisterActor2DProcGroup(Sqrat::Table& table);

}  // namespace Varnok
