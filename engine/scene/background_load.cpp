// Background loads: the job, its merge step and the result handed to the script callback.
#include "engine/scene/background_load.h"

#include <memory>
#include <utility>

#include "app/core/script_callback.h"
#include "app/core/system.h"
#include "app/core/update_signal.h"
#include "script/sqrat/function.h"

namespace Varnok {

void RunBackgroundLoad(ISystem* system, std::function<MergeStep()> load, const Sqrat::Object& callback) {
    std::shared_ptr<ISystem> held;
    if (system == nullptr) {
        held = GetSystem();
        system = held.get();
    }
    if (system == nullptr) {
        ReportLoadNow(nullptr, callback, false);
        return;
    }
    // The merge step is connected before the job returns, and RunAsync connects the completion
    // only after that, so in the update step the merge always comes first.
    UpdateSignal* signal = &system->GetUpdateSignal();
    system->RunAsync(
        [load = std::move(load), signal] {
            MergeStep merge = load ? load() : MergeStep();
            if (!merge) return false;
            ConnectTask(*signal, std::move(merge));
            return true;
        },
        callback);
}

void ReportLoadNow(ISystem* system, const Sqrat::Object& callback, bool result) {
    if (callback.GetType() != OT_CLOSURE) return;
    Sqrat::Object environment = system ? Sqrat::Object(system->GetScriptTable()) : Sqrat::Object();
    // Called inside the script's own call: a failing callback is that call's script error.
    ScriptCallback::Invoke(Sqrat::Function(environment, callback), result);
}

}  // namespace Varnok
