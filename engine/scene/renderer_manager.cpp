/*
 * Owns the renderer's own Squirrel VM, whose root table holds the render state functions, the
 * command slots and the render function, and publishes the script classes and the "renderer"
 * instance in the game VM's table. RegisterRenderer must run first: it creates the VM, binds the
 * classes in both VMs and installs an empty default render function. Each frame, RunFrame resets
 * the state cache, clears the stencil, fires the pre-render connections and runs the chosen
 * function under a guard.
 */
#include "engine/scene/renderer_manager.h"

#include "app/core/script_guard.h"
#include "app/core/script_host.h"
#include "engine/scene/render_target.h"
#include "engine/scene/renderer_filter.h"
#include "engine/scene/renderer_sprite.h"
#include "framework/d3d9_device_context.h"
#include "platform/gfx/types.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::Renderer {
namespace {

// Null without a context or without a device, so every caller below skips the device in one test.
ZQ4::D3D9DeviceContext* Context() {
    return ZQ4::g_DeviceContext && ZQ4::g_DeviceContext->GetDevice() ? ZQ4::g_DeviceContext.get() : nullptr;
}

// The state functions of the renderer root go through the context's cache, so the device is
// written only on a change. They read their argument leniently and never raise.
void SetAlphaTest(bool on) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    // Returns when the cache already holds the value; only on a change is the alpha function
    // written, set to greater.
    if (!ctx || ctx->IsAlphaTestEnabled() == on) return;
    ctx->SetAlphaTestEnable(on);
    ctx->GetDevice()->SetRenderState(gfx::D3DRS_ALPHAFUNC, gfx::D3DCMP_GREATER);
}
void SetAlphaBlend(bool on) {
    if (auto* ctx = Context()) ctx->SetAlphaBlendEnable(on);
}
void SetZTest(bool on) {
    if (auto* ctx = Context()) ctx->SetZEnable(on);
}
void SetZWrite(bool on) {
    if (auto* ctx = Context()) ctx->SetZWriteEnable(on);
}
void SetBlend(SQInteger mode) {
    if (auto* ctx = Context()) ctx->SetBlendMode(static_cast<int>(mode));
}
// None, point, linear; other indices change nothing (the context's fourth filter is not for
// scripts).
void SetFilter(SQInteger index) {
    if (index < 0 || index > 2) return;
    if (auto* ctx = Context()) ctx->SetTextureFilter(static_cast<int>(index));
}
void SetCulling(SQInteger index) {
    if (index < 0 || index > 2) return;
    if (auto* ctx = Context()) ctx->SetCullMode(static_cast<int>(index));
}

SQInteger RootCompileFile(HSQUIRRELVM vm) {
    // The path takes any value's string form; the table may be anything, null meaning root.
    std::string path = Sqrat::detail::GetString(vm, 2, false);
    HSQOBJECT self;
    // sq_getstackobj takes any type, and CompileFile receives the handle as it is.
    sq_getstackobj(vm, 3, &self);
    sq_pushbool(vm, Varnok::CompileFile(vm, path.c_str(), self) ? SQTrue : SQFalse);
    return 1;
}

}  // namespace

Manager::~Manager() {
    // The references are dropped and the game table's "renderer" set to null before sq_close ends
    // vm_, so nothing left behind points at this manager or its closed VM.
    renderFunction_.Release();
    if (!apiTable_.IsNull()) Sqrat::Table(apiTable_).SetInstance<Manager>("renderer", nullptr);
    apiTable_.Release();
    root_.Release();
    slotTable_.Release();
    if (vm_ != nullptr) sq_close(vm_);
    vm_ = nullptr;
}

bool Manager::RegisterRenderer(Sqrat::Table& table) {
    vm_ = CreateScriptVM();
    sq_setforeignptr(vm_, this);

    Sqrat::RootTable root(vm_);
    // 3 is the parameter count including this: the path and the table.
    root.SquirrelFunc("CompileFile", RootCompileFile, 3);
    root.Func<Sqrat::Lenient>("SetAlphaTest", &SetAlphaTest);
    root.Func<Sqrat::Lenient>("SetAlphaBlend", &SetAlphaBlend);
    root.Func<Sqrat::Lenient>("SetZTest", &SetZTest);
    root.Func<Sqrat::Lenient>("SetZWrite", &SetZWrite);
    root.Func<Sqrat::Lenient>("SetBlend", &SetBlend);
    root.Func<Sqrat::Lenient>("SetFilter", &SetFilter);
    root.Func<Sqrat::Lenient>("SetCulling", &SetCulling);
    root_ = root;

    // CommandSlot and RenderTarget are registered in both VMs, CommandSlot first; in vm_ the class
    // goes into the root table, in the game VM into the given table.
    RegisterCommandSlotClass(vm_);
    root.Bind("RenderTarget", RegisterRenderTargetClass(vm_));

    gameVM_ = table.GetVM();
    apiTable_ = table;
    RegisterCommandSlotClass(gameVM_);
    table.Bind("RenderTarget", RegisterRenderTargetClass(gameVM_));

    table.Bind("Sprite", RegisterSpriteClass(gameVM_));
    table.Bind("Filter", RegisterFilterClass(gameVM_));

    Sqrat::Class<Manager, Sqrat::NoConstructor<Manager>> manager(gameVM_, "RendererManager");
    manager.Func("CompileFile", &Manager::CompileFile)
        .Func("CreateCommandSlot", &Manager::CreateCommandSlot)
        .Func("SetRenderFunction", &Manager::SetRenderFunction)
        .Prop("slot", &Manager::GetSlotTable, &Manager::SetSlotTable);
    table.SetInstance<Manager>("renderer", this);

    // The slot table belongs to the game VM and is what the "slot" property reads.
    slotTable_ = Sqrat::Table(gameVM_);

    Sqrat::Script script(vm_);
    // The default must be compiled and run in root_ before SetRenderFunction can find it by name,
    // so Render has a function from the start.
    script.CompileString("function __RenderDefault(){}", "__RenderDefault");
    script.Run(root_);
    SetRenderFunction("__RenderDefault");
    return true;
}

void Manager::Render() {
    // Null after SetRenderFunction named a missing slot: then not even the state reset or the
    // pre-render connections run.
    if (renderFunction_.IsNull()) return;
    RunFrame(renderFunction_, renderWhere_.c_str());
}

void Manager::RenderWith(const char* name) {
    // Runs the named function once and leaves the chosen render function as it is.
    if (root_.IsNull() || name == nullptr || !root_.HasSlot(name)) return;
    const std::string where = std::string("the render function \"") + name + "\"";
    RunFrame(Sqrat::Function(root_, root_.GetSlot(name)), where.c_str());
}

void Manager::RunFrame(const Sqrat::Function& function, const char* where) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    if (ctx) {
        // Only the stencil is cleared, to 0; colour and depth stay as they are.
        ctx->ResetStateCache();
        ctx->GetDevice()->Clear(0, nullptr, gfx::D3DCLEAR_STENCIL, 0, 1.0f, 0);
    }
    preRender_();
    // A failing render function (a script error, or parameters besides this) is logged and ends
    // the engine's drawing for this frame; the shader unbinding is skipped, the frame goes on.
    if (!RunGuarded(where, vm_, [&] { function.Execute(); })) return;
    if (ctx) {
        ctx->SetPixelShader(nullptr);
        ctx->SetVertexShader(nullptr);
    }
}

void Manager::ConnectPreRender(std::function<void()> callable) {
    preRender_.connect(std::move(callable), boost::signals2::at_back);
}

bool Manager::CompileFile(const std::string& path) {
    if (vm_ == nullptr) return false;
    return Varnok::CompileFile(vm_, path.c_str(), root_.GetObject());
}

std::shared_ptr<CommandSlot> Manager::CreateCommandSlot(const std::string& name) {
    auto slot = std::make_shared<CommandSlot>();
    // A replaced slot leaves the map; its script instances keep it alive until they go.
    slots_[name] = slot;
    // The same slot goes into both tables under its name, so scripts of either VM reach it.
    if (!slotTable_.IsNull()) Sqrat::Table(slotTable_).SetValue(name.c_str(), slot);
    if (!root_.IsNull()) Sqrat::Table(root_).SetValue(name.c_str(), slot);
    return slot;
}

void Manager::SetRenderFunction(const std::string& name) {
    if (root_.IsNull() || !root_.HasSlot(name.c_str())) {
        // renderWhere_ keeps its old text, unused until a function is set again.
        renderFunction_ = Sqrat::Function();
        return;
    }
    renderFunction_ = Sqrat::Function(root_, root_.GetSlot(name.c_str()));
    renderWhere_ = "the render function \"" + name + "\"";
}

std::shared_ptr<CommandSlot> Manager::FindSlot(const std::string& name) const {
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : it->second;
}

void InstallRenderer() {
    SetRendererFactory([](System&, Sqrat::Table& table, std::shared_ptr<IRendererManager>& out) {
        auto manager = std::make_shared<Manager>();
        bool ok = manager->RegisterRenderer(table);
        out = manager;
        return ok;
    });
}

}  // namespace Varnok::Renderer
