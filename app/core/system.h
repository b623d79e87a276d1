// Varnok::System, the engine object: one per process, from start-up to shutdown. It binds the
// engine to the game VM (the "varnok" script table, the instance chain, the global update
// function, the script-handle hooks), drives the engine (the update signal on the game thread,
// the 15 ms tick on its own update thread, background jobs on two workers), and holds the
// renderer manager, the input and sound services, the built-in shaders and two render targets.
//
// Threads:
//   game thread   Update, every script call, hand-over tasks, Render / CallRenderFunction (under
//                 the render lock), RunAsync, SetGlobalUpdateFunction, the release hooks
//   update thread the tick signal (the input service's Update) every 15 ms
//   job workers   RunAsync jobs; their completions come back through the update signal
//   any thread    GetUpdateSignal().connect..., ConnectTask
//   primary       construction, Init, the setters, RegisterScriptAPI, CreateRenderer, Shutdown
//
// Life: constructed (threads running, no VM) -> RegisterScriptAPI (bound) -> Shutdown (threads
// stopped, every script handle dropped, hooks reset-only) -> the VM is closed -> destroyed.
#pragma once

#include <squirrel.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/background_jobs.h"
#include "app/core/renderer_hook.h"
#include "app/core/services.h"
#include "app/core/update_signal.h"
#include "script/sqrat/vm_instance.h"
#include "framework/d3d9_resource.h"
#include "platform/clock/clock.h"
#include "script/sqrat/function.h"
#include "script/sqrat/table.h"

namespace Varnok {

class ISystem {
public:
    virtual std::shared_ptr<ISystem> SharedFromThis() = 0;
    virtual ~ISystem() = default;
    virtual void Shutdown() = 0;
    virtual void Update() = 0;
    virtual void Init() = 0;
    virtual void SetInput(std::shared_ptr<ZQ4::IInput> input) = 0;
    virtual void SetSound(std::shared_ptr<ZQ4::ISound> sound) = 0;
    virtual void RegisterScriptAPI(Sqrat::Table table) = 0;
    virtual void RegisterScriptAPIToRoot(HSQUIRRELVM v) = 0;
    virtual bool CreateRenderer(Sqrat::Table& table) = 0;
    virtual int CreateIME(void* window) = 0;
    virtual std::shared_ptr<ZQ4::IME> GetIME() = 0;
    virtual void SetWindow(void* window) = 0;
    virtual void* GetWindow() = 0;
    virtual std::shared_ptr<ZQ4::IInput> GetInput() = 0;
    virtual std::shared_ptr<ZQ4::ISound> GetSound() = 0;
    virtual HSQUIRRELVM GetVM() = 0;
    virtual Sqrat::Table GetScriptTable() = 0;
    // The game VM's root table: `this` of the network callbacks.
    virtual Sqrat::Object GetRootTable() = 0;
    virtual std::shared_ptr<ZQ4::D3D9VertexShader> GetVertexShader(int index) = 0;
    virtual std::shared_ptr<ZQ4::D3D9PixelShader> GetPixelShader(int index) = 0;
    virtual std::shared_ptr<ZQ4::D3D9RenderTarget> GetRenderTarget(int index) = 0;
    virtual void CallRenderFunction(const std::string& name) = 0;
    virtual void Render() = 0;
    virtual void ConnectPreRender(std::function<void()> callable) = 0;
    virtual bool IsPushKey(int key) = 0;
    virtual bool IsKeyDown(int key) = 0;
    virtual int GetPressedKey() = 0;
    virtual int GetMovedJoyAxis() = 0;
    virtual int GetPressedJoyButton() = 0;
    virtual void SetGlobalUpdateFunction(const Sqrat::Object& function) = 0;
    virtual void RegisterFunctions(Sqrat::Table& table) = 0;
    virtual void RegisterClasses(Sqrat::Table& table) = 0;
    virtual void ReleaseSqObject(Sqrat::Object& object) = 0;
    virtual void ReleaseSqFunction(Sqrat::Function& function) = 0;
    virtual void ReleaseHSQOBJECT(HSQOBJECT& handle) = 0;
    virtual UpdateSignal& GetUpdateSignal() = 0;
    virtual TickSignal& GetTickSignal() = 0;
    virtual void DiscardCallback(std::function<void()> callable) = 0;
    // Runs job on a worker; when `completion` is a script closure it is called in the first update
    // step after the job ended, with the job's result (a bool) and the engine table as this.
    virtual void RunAsync(std::function<bool()> job, const Sqrat::Object& completion) = 0;
};

class System final : public ISystem, public std::enable_shared_from_this<System> {
public:
    // Starts the update thread and the two job workers. The clock paces the 15 ms tick (tests
    // pass a fake one).
    static std::shared_ptr<System> Create(std::shared_ptr<platform::IClock> clock = nullptr);
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    std::shared_ptr<ISystem> SharedFromThis() override { return shared_from_this(); }
    void Shutdown() override;
    void Update() override;
    // The built-ins through the program's resource factory (none without one).
    void Init() override;
    // The built-ins through the given factory.
    void Init(ZQ4::D3D9Resource* factory);
    void SetInput(std::shared_ptr<ZQ4::IInput> input) override;
    void SetSound(std::shared_ptr<ZQ4::ISound> sound) override;
    void RegisterScriptAPI(Sqrat::Table table) override;
    void RegisterScriptAPIToRoot(HSQUIRRELVM v) override;
    bool CreateRenderer(Sqrat::Table& table) override;
    int CreateIME(void* window) override;
    std::shared_ptr<ZQ4::IME> GetIME() override { return ime_; }
    void SetWindow(void* window) override { window_ = window; }
    void* GetWindow() override { return window_; }
    std::shared_ptr<ZQ4::IInput> GetInput() override;
    std::shared_ptr<ZQ4::ISound> GetSound() override { return sound_; }
    HSQUIRRELVM GetVM() override { return vm_; }
    Sqrat::Table GetScriptTable() override { return scriptTable_; }
    Sqrat::Object GetRootTable() override;
    std::shared_ptr<ZQ4::D3D9VertexShader> GetVertexShader(int index) override;
    std::shared_ptr<ZQ4::D3D9PixelShader> GetPixelShader(int index) override;
    std::shared_ptr<ZQ4::D3D9RenderTarget> GetRenderTarget(int index) override;
    void CallRenderFunction(const std::string& name) override;
    void Render() override;
    void ConnectPreRender(std::function<void()> callable) override;
    bool IsPushKey(int) override { return false; }
    bool IsKeyDown(int key) override;
    int GetPressedKey() override;
    int GetMovedJoyAxis() override;
    int GetPressedJoyButton() override;
    void SetGlobalUpdateFunction(const Sqrat::Object& function) override;
    void RegisterFunctions(Sqrat::Table& table) override;
    void RegisterClasses(Sqrat::Table& table) override;
    void ReleaseSqObject(Sqrat::Object& object) override;
    void ReleaseSqFunction(Sqrat::Function& function) override;
    void ReleaseHSQOBJECT(HSQOBJECT& handle) override;
    UpdateSignal& GetUpdateSignal() override { return updateSignal_; }
    TickSignal& GetTickSignal() override { return tickSignal_; }
    void DiscardCallback(std::function<void()>) override {}
    void RunAsync(std::function<bool()> job, const Sqrat::Object& completion) override;

    bool IsShutDown() const { return shutDown_; }
    // Closes the game VM after Shutdown. Native holders destroyed while the VM closes still give
    // their references back, so what they held is freed with the VM; after the close the hooks
    // only reset handles again.
    void CloseVM(HSQUIRRELVM v);
    // Completions whose jobs have not reported yet or whose step has not come (tests).
    std::size_t PendingCompletions();

    // Ticks the update thread has finished.
    std::uint64_t TickCount() const { return ticks_.load(std::memory_order_acquire); }

    // The tick period and the longest sleep the update thread takes, in ns.
    static constexpr std::uint64_t kTickNs = 15000000;
    static constexpr std::uint64_t kMaxSleepNs = 16000000;

private:
    explicit System(std::shared_ptr<platform::IClock> clock);
    void UpdateThreadLoop();
    void StopThreads();
    void RunCompletion(std::uint64_t id, bool result);

    std::shared_ptr<ZQ4::IInput> input_;
    std::shared_ptr<ZQ4::ISound> sound_;
    HSQUIRRELVM vm_ = nullptr;
    HSQUIRRELVM entryVM_ = nullptr;  // the root VM whose chain holds vmEntry_
    VMInstanceEntry vmEntry_;
    std::shared_ptr<IRendererManager> renderer_;
    std::vector<std::shared_ptr<ZQ4::D3D9VertexShader>> vertexShaders_;
    std::vector<std::shared_ptr<ZQ4::D3D9PixelShader>> pixelShaders_;
    std::shared_ptr<ZQ4::IME> ime_;
    void* window_ = nullptr;
    std::mutex renderLock_;
    std::vector<std::shared_ptr<ZQ4::D3D9RenderTarget>> renderTargets_;
    Sqrat::Table scriptTable_;
    Sqrat::Function globalUpdateFunction_;
    bool shutDown_ = false;            // the hooks only reset handles from now on
    HSQUIRRELVM closingVM_ = nullptr;  // the VM CloseVM is closing: the hooks release into it
    bool updating_ = false;
    UpdateSignal updateSignal_;
    TickSignal tickSignal_{CatchingCombiner{"a tick slot"}};
    boost::signals2::connection inputTick_;

    std::shared_ptr<platform::IClock> clock_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> ticks_{0};
    std::thread updateThread_;
    BackgroundJobs jobs_;

    std::mutex completionMutex_;
    std::uint64_t nextCompletion_ = 1;
    std::map<std::uint64_t, Sqrat::Function> completions_;
};

// The process's engine object (set by start-up, cleared by shutdown). Any thread.
std::shared_ptr<ISystem> GetSystem();
void SetSystem(std::shared_ptr<ISystem> system);

// The engine object bound to v's root VM, found through the instance chain; null when none.
ISystem* FindSystem(HSQUIRRELVM v);

}  // namespace Varnok
