// The one guard around native code that runs script code outside a script's own call: the update
// signal's slots, the render function, callbacks of the renderer, the watchers and background
// loads. Nothing may leave it: a script error, a binding error ("wrong number of parameters") or a
// C++ exception is reported and the caller goes on with its next step.
//
// A script error is reported here, once: its message, the place the call came from and the call
// stack the VM's error handler recorded where it was raised (script_errors.h). A failure the
// handler did not see is reported with, given the VM, the script frames still active around the
// call. Either way only the first of each distinct error is printed, with or without the log. A
// call that succeeds prints what a native inside it dropped.
//
// Threads: the thread that runs the guarded code.
#pragma once

#include <squirrel.h>

#include <exception>

#include "app/core/script_errors.h"

namespace Varnok {

// Reports "error in <where> (the program goes on): <what>" and the active script frames of v (if any).
void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v = nullptr) noexcept;

// Runs f; false when it failed (already reported).
template <class F>
bool RunGuarded(const char* where, HSQUIRRELVM v, F&& f) noexcept {
    try {
        f();
        FlushRaisedScriptError();
        return true;
    } catch (const std::exception& e) {
        ReportGuardedError(where, e.what(), v);
    } catch (...) {
        ReportGuardedError(where, "unknown exception", v);
    }
    return false;
}

}  // namespace Varnok
