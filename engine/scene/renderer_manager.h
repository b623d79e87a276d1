// Varnok::Renderer::Manager: the engine's frame renderer. It owns the renderer VM, in which a
// script render function sets render states and executes the named command slots in its own
// order; every engine drawable is a connection to one of those slots. The engine object owns the
// manager and calls Render once per frame (and RenderWith for the act library's layouts).
//
// Script instances that stand for the manager do not own it; command slots are shared by the
// manager's map and their script instances, so a slot replaced under its name stays valid,
// unreachable by name, until its last instance goes.
//
// Threads: game thread only (the engine object's render lock is held around Render and
// RenderWith; the manager has no lock of its own).
#pragma once

#include <squirrel.h>

#include <boost/signals2.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/core/renderer_hook.h"
#include "app/core/update_signal.h"
#include "engine/scene/command_slot.h"
#include "script/sqrat/function.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok::Renderer {

class Manager final : public IRendererManager {
public:
    Manager() = default;
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Makes the renderer VM and both script interfaces; `table` is the game VM's "varnok" table.
    // Once only. True.
    bool RegisterRenderer(Sqrat::Table& table);

    // One frame with the render function; nothing at all while none is set.
    void Render() override;
    // One frame with the renderer root's function of that name; nothing when it has none.
    void RenderWith(const char* name);
    void CallRenderFunction(const std::string& name) override { RenderWith(name.c_str()); }
    void ConnectPreRender(std::function<void()> callable) override;

    // Script functions of "renderer".
    bool CompileFile(const std::string& path);
    std::shared_ptr<CommandSlot> CreateCommandSlot(const std::string& name);
    void SetRenderFunction(const std::string& name);
    Sqrat::Object GetSlotTable() const { return slotTable_; }
    void SetSlotTable(const Sqrat::Object& table) { slotTable_ = table; }

    HSQUIRRELVM GetRendererVM() const { return vm_; }
    const Sqrat::Object& GetRendererRoot() const { return root_; }
    std::shared_ptr<CommandSlot> FindSlot(const std::string& name) const;
    bool HasRenderFunction() const { return !renderFunction_.IsNull(); }

private:
    // `where` names the function in the diagnostic log when it fails.
    void RunFrame(const Sqrat::Function& function, const char* where);

    HSQUIRRELVM vm_ = nullptr;
    HSQUIRRELVM gameVM_ = nullptr;
    Sqrat::Object apiTable_;
    Sqrat::Object root_;
    Sqrat::Object slotTable_;
    Sqrat::Function renderFunction_;
    std::string renderWhere_;
    std::unordered_map<std::string, std::shared_ptr<CommandSlot>> slots_;
    // Each callable under the script guard: one that fails does not keep the others or the render
    // function from running.
    boost::signals2::signal<void(), CatchingCombiner> preRender_{CatchingCombiner{"a pre-render callback"}};
};

// Puts the manager behind the engine object's renderer hook; the program calls it at start-up,
// before System::CreateRenderer.
void InstallRenderer();

}  // namespace Varnok::Renderer
