/*
 * Keeps the process's single act script API in a function-local static and runs its shutdown clear
 * under the script guard.
 */
#include "app/main/act_script_api.h"

#include "app/core/script_guard.h"

namespace qavrin {

Act::ScriptAPI& RootScriptAPI() {
    static Act::ScriptAPI root;
    return root;
}

void RootActScriptAPI::Clear() {
    HSQUIRRELVM vm = api_.vm;
    Varnok::RunGuarded("the script \"clear\" at shutdown", vm, [this] { api_.Clear(); });
}

}  // namespace qavrin
