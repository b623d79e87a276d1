// Update signal helpers: the one-shot hand-over tasks.
#include "app/core/update_signal.h"

#include <memory>
#include <utility>

namespace Varnok {

namespace {

// The task is moved out and run on the firing thread, so whatever it holds (script handles among
// them) is released there, never on the thread that cleans up the disconnected slot later.
auto OneShot(std::function<void()> task) {
    return [task = std::move(task)](const boost::signals2::connection& self) mutable {
        self.disconnect();
        std::function<void()> run = std::move(task);
        task = nullptr;
        if (run) run();
    };
}

}  // namespace

boost::signals2::connection ConnectTask(UpdateSignal& signal, std::function<void()> task) {
    return signal.connect_extended(OneShot(std::move(task)), boost::signals2::at_back);
}

boost::signals2::connection ConnectGroupTask(UpdateSignal& signal, std::function<void()> task) {
    return signal.connect_extended(kUpdateGroupScript, OneShot(std::move(task)), boost::signals2::at_back);
}

}  // namespace Varnok
