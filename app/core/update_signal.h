// The engine's update signal: fired once per update step on the game thread; the one way work of
// other threads reaches the game thread. Group 1 holds the script's global update function (first)
// and the window-mode task; hand-over tasks of other threads are ungrouped slots at the back.
//
// A slot that throws is caught where it runs: the error goes to the diagnostic log and the other
// slots of the step still run.
//
// Threads: connect and disconnect from any thread; fire on the game thread only.
#pragma once

#include <boost/signals2/signal.hpp>

#include <functional>

#include "app/core/script_guard.h"

namespace Varnok {

// Calls every slot in order, each under the script guard: a failing slot is logged (as `where`)
// and the others still run.
struct CatchingCombiner {
    using result_type = void;
    const char* where = "an update slot";
    template <class It>
    void operator()(It first, It last) const {
        for (; first != last; ++first) RunGuarded(where, nullptr, [&] { *first; });
    }
};

using UpdateSignal = boost::signals2::signal<void(), CatchingCombiner, int>;
using TickSignal = boost::signals2::signal<void(), CatchingCombiner>;

// Group of the global update function and the window-mode task.
constexpr int kUpdateGroupScript = 1;

// A hand-over task: runs once in the next step on the game thread. The connection is dropped
// before the task runs, so a task that throws is not run again. Any thread.
boost::signals2::connection ConnectTask(UpdateSignal& signal, std::function<void()> task);
// The same in group 1, after the global update function.
boost::signals2::connection ConnectGroupTask(UpdateSignal& signal, std::function<void()> task);

}  // namespace Varnok
