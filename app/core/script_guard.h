// The one guard around native code that runs script code outside a script's own call: the update
// signal's slots, the render function, callbacks of the renderer, the watchers and background
// loads. Nothing may leave it: a script error, a binding error ("wrong number of parameters") or a
// C++ exception is reported and the caller goes on with its next step.
//
// A script error is reported with its call stack by the VM's runtime error handler where it is
// raised (script_host.h); the log adds the place the call came from. A failure the handler did not
// see is reported here with, given the VM, the script frames still active around the call. Either
// way only the first of each distinct error is printed, with or without the log (script_errors.h).
//
// Threads: the thread that runs the guarded code.
#pragma once

#include <squirrel.h>

#include <exception>

namespace Varnok {

// Reports "error in <where> (the program goes on): <what>" and the active script frames of v (if any).
void ReportGuardedError(const char* where, const char* what, HSQUIRRELVM v = nullptr) noexcept;

// Runs f; false when it failed (already reported).
template <class F>
bool RunGuarded(const char* where, HSQUIRRELVM v, F&& f) noexcept {
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        ReportGuardedError(where, e.what(), v);
    } catch (...) {
        ReportGuardedError(where, "unknown exception", v);
    }
    return false;
}

}  // namespace Varnok
