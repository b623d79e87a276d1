// The program's root act script API (one per process) behind the service start-up, the loop and
// shutdown call: "libact" is registered at init, Update / PrepareRender / Render run every frame,
// and shutdown clears it while the VM lives, forgets the VM once it is closed, then releases it.
//
// Threads: the primary thread at start-up and shutdown, the game thread in between.
#pragma once

#include "act/content/script_api.h"
#include "app/main/services.h"

namespace qavrin {

// The root API: a static object of the program.
Act::ScriptAPI& RootScriptAPI();

class RootActScriptAPI final : public IActScriptAPI {
public:
    explicit RootActScriptAPI(Act::ScriptAPI& api) : api_(api) {}

    void RegisterAPI(Sqrat::Table& table) override { api_.RegisterAPI(table); }
    void Update() override { api_.Update(); }
    void PrepareRender() override { api_.PrepareRender(); }
    void Render(float x, float y) override { api_.Render(x, y); }
    // A script error of "clear();" goes to the diagnostic log; shutdown goes on.
    void Clear() override;
    void ClearVM() override { api_.vm = nullptr; }
    void Release() override { api_.Release(); }
    void AddPluginFolder(const std::string& folder) override { api_.pluginFolders.push_back(folder); }
    void SetLoadPluginsFromMemory(bool fromMemory) override { api_.loadPluginsFromMemory = fromMemory; }

private:
    Act::ScriptAPI& api_;
};

}  // namespace qavrin
