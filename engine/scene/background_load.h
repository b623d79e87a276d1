// Background loads of the animation sets: the files are read on one of the engine's job workers
// into data of the load's own, and the set takes that data on the game thread, in the update step
// that reports the result, before the script callback runs. The set itself is never touched off
// the game thread, so scripts may keep using and drawing it while it loads.
//
// Threads: game thread; `load` runs on a job worker, the merge step on the game thread.
#pragma once

#include <functional>

#include "script/sqrat/object.h"

namespace Varnok {

class ISystem;

// Applies what a load read to its set; empty when the load failed.
using MergeStep = std::function<void()>;

// Runs load on one of system's job workers (the process's engine object when null). The merge
// step it returns runs on the game thread before callback (a script closure) gets true; no step
// gives false. Without an engine object the callback gets false at once.
void RunBackgroundLoad(ISystem* system, std::function<MergeStep()> load, const Sqrat::Object& callback);

// Calls callback (when it is a closure) at once with result, the engine's script table as this
// (the root table without an engine object). A failing call throws ScriptCallError.
void ReportLoadNow(ISystem* system, const Sqrat::Object& callback, bool result);

}  // namespace Varnok
