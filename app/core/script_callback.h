// Calls into scripts from engine code: a closure with its environment as this. A failing call
// throws ScriptCallError; callers make the call under the script guard (script_guard.h).
//
// Threads: the VM's thread only (the game thread).
#pragma once

#include <squirrel.h>

#include <stdexcept>
#include <string>

#include "script/sqrat/function.h"

namespace Varnok {

class ScriptCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptCallback {
    // function(arg) with the function's environment as this (the root table when it has none);
    // the result is dropped.
    static void Invoke(const Sqrat::Function& function, SQInteger arg);
    static void Invoke(const Sqrat::Function& function, bool arg);
    // function() with no arguments.
    static void Invoke(const Sqrat::Function& function);

    // function(args...) with integers, bools and script objects (tables) as arguments; the result
    // is dropped. A null function does nothing.
    template <class... Args>
    static void InvokeArgs(const Sqrat::Function& function, const Args&... args) {
        if (function.GetVM() == nullptr || function.IsNull()) return;
        try {
            function.Execute(args...);
        } catch (const Sqrat::Exception& e) {
            throw ScriptCallError(e.what());
        }
    }
    // The same, with the result read as a truth value (null, false and 0 are false).
    template <class... Args>
    static bool InvokeForTruth(const Sqrat::Function& function, const Args&... args) {
        if (function.GetVM() == nullptr || function.IsNull()) return false;
        try {
            return function.Evaluate<bool>(args...);
        } catch (const Sqrat::Exception& e) {
            throw ScriptCallError(e.what());
        }
    }
};

}  // namespace Varnok
