// The one guard around native code that runs script code outside a script's own call: the update
// signal's slots, the render function, callbacks of the renderer, the watchers and background
// loads. Nothing may leave it: a script error, a binding error ("wrong number of parameters") or a
// C++ exception is reported and the caller goes on with its next step.
//
// A failure is reported here, once (script_errors.h): for a script's raise its message, the
// place the call came from and the call stack the VM's error handler recorded where it was raised;
// for a failure the handler did not record, given the VM, the script frames still active around
// the call. Only the first of each distinct error is printed, with or without the log.
//
// Threads: the thread that runs the guarded code.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <exception>

#include "app/core/script_errors.h"

namespace Varnok {

// Reports the failure `what` of a call to <where> begun at `mark` (ScriptRaiseMark) with the
// context line "error in <where> (the program goes on)".
void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v, std::uint64_t mark) noexcept;

// Runs f; false when it failed (already reported).
template <class F>
bool RunGuarded(const char* where, HSQUIRRELVM v, F&& f) noexcept {
    const std::uint64_t mark = ScriptRaiseMark();
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        ReportGuardedError(where, e.what(), v, mark);
    } catch (...) {
        ReportGuardedError(where, "unknown exception", v, mark);
    }
    return false;
}

}  // namespace Varnok
