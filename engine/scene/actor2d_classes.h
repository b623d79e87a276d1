// The script classes "Actor2D" and "Actor2DGroup" in the engine's script table.
//
// "Actor2D" instances share ownership of their actor (Sqrat::SharedPoolAllocator) and carry the
// plain member "anime" (null, or the controller instance the manager made). Actors made by a
// script directly have no manager, group, world or controller: their functions that need one do
// nothing (or give 0, false or null).
//
// Threads: game thread only.
#pragma once

#include <squirrel.h>

#include <memory>

#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class Actor2D;

void RegisterActor2D(Sqrat::Table& table);
void RegisterActor2DGroup(Sqrat::Table& table);
// Puts these two, "Actor2DManager", "Actor2DProcGroup" and "Sensor" at their steps of the actor
// registration; the program calls it at start-up.
void InstallActor2DClasses();

// Whether the value at idx is an instance of this VM's "Actor2D" class.
bool IsActor2DInstance(HSQUIRRELVM v, SQInteger idx);
// The actor behind an "Actor2D" instance; empty for anything else.
std::shared_ptr<Actor2D> GetActor2DOf(HSQUIRRELVM v, SQInteger idx);

}  // namespace Varnok
