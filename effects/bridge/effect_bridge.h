// The effect module: the effects library started inside the engine, the script table "effect"
// inside "varnok" (seven functions and the class "EffectActor"), and the effect camera that
// follows an engine camera. Effects advance only when a script calls effect.Update(); their draw
// calls are recorded then, per group, and replayed by the render command slots the groups and
// actors are connected to.
//
// Threads: InitEffectModule and ShutdownEffectModule on the primary thread while it holds the GL
// context (before the game thread starts and after it has been joined); everything else, script
// functions, group callbacks, recording and replay, on the game thread. Nothing here is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "script/sqrat/table.h"

namespace Kv {
class tCamera;
}

namespace Varnok {

struct EffectModuleOptions {
    // Job processors of the task manager; 0: the processors of the process's affinity mask.
    int processors = 0;
    // Called with the name of each start-up and shutdown step as it runs (tests).
    std::function<void(const char* step)> trace;
};

// Starts the library, registers the functions and "EffectActor" in the table and hooks into the
// engine object of the table's VM (its pre-render signal). True in every case.
bool InitEffectModule(Sqrat::Table& effectTable, const EffectModuleOptions& options = {});
// Kills the running effects, empties the texture and effect tables, and takes the library down.
// Does nothing when the module is not running.
void ShutdownEffectModule();
// One frame of the library: the script function effect.Update().
void EffectUpdate();
bool EffectModuleRunning();

// The camera through which effects are seen (null while the module is not running).
Kv::tCamera* EffectCamera();
// Copies the bound engine camera's view and projection into the effect camera (Y flipped); no
// change without a live bound camera. The last step of EffectUpdate.
void SyncEffectCamera();

// Entries of the recorded draw list (tests and diagnostics).
std::size_t EffectDrawEntryCount();

}  // namespace Varnok
