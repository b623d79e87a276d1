// The engine object.
#include "app/core/system.h"

#include <cmath>
#include <new>
#include <type_traits>
#include <utility>

#include "app/core/builtin_shaders.h"
#include "app/core/csv_functions.h"
#include "app/core/directory_watch_dog.h"
#include "app/core/frame_arena.h"
#include "app/core/registration_hooks.h"
#include "app/core/script_callback.h"
#include "app/core/script_guard.h"
#include "app/core/script_host.h"
#include "app/core/table_file.h"
#include "platform/log/log.h"

namespace Varnok {

namespace {

std::mutex g_systemMutex;
std::shared_ptr<ISystem> g_system;

// Takes the handle out of `holder` without releasing it into the VM: after shutdown the VM is
// closed (or about to be), and the handle dies with it. The moved-to holder is parked in storage
// whose destructor never runs, so nothing reaches the VM.
template <class Holder>
void ForgetHandle(Holder& holder) {
    alignas(Holder) unsigned char parking[sizeof(Holder)];
    static_assert(std::is_nothrow_move_constructible_v<Holder>);
    ::new (static_cast<void*>(parking)) Holder(std::move(holder));
}

}  // namespace

std::shared_ptr<ISystem> GetSystem() {
    std::lock_guard lock(g_systemMutex);
    return g_system;
}

void SetSystem(std::shared_ptr<ISystem> system) {
    std::shared_ptr<ISystem> old;
    std::lock_guard lock(g_systemMutex);
    old.swap(g_system);
    g_system = std::move(system);
}

ISystem* FindSystem(HSQUIRRELVM v) {
    return FindVMInstance<ISystem>(v);
}

std::shared_ptr<System> System::Create(std::shared_ptr<platform::IClock> clock) {
    return std::shared_ptr<System>(new System(std::move(clock)));
}

System::System(std::shared_ptr<platform::IClock> clock) : clock_(std::move(clock)), jobs_(2) {
    vmEntry_.instance = static_cast<ISystem*>(this);
    vmEntry_.type = &typeid(ISystem);
    // Until start-up installs the real services (or when they cannot be made) the engine holds
    // services that report nothing, so no caller meets an empty service.
    input_ = std::make_shared<ZQ4::NullInput>();
    sound_ = std::make_shared<ZQ4::NullSound>();
    GetFrameArena().Reset();
    updateThread_ = std::thread([this] { UpdateThreadLoop(); });
}

System::~System() {
    // A system dropped without Shutdown still has its VM (shutdown closes the VM after Shutdown).
    if (!shutDown_) Shutdown();
    StopThreads();
}

void System::UpdateThreadLoop() {
    platform::IClock& clock = clock_ ? *clock_ : platform::Clock();
    while (running_.load(std::memory_order_acquire)) {
        const std::uint64_t t0 = clock.NowNs();
        tickSignal_();
        ticks_.fetch_add(1, std::memory_order_acq_rel);
        const std::uint64_t now = clock.NowNs();
        const std::uint64_t elapsed = now - t0;
        // A late pass is followed at once, so input polling keeps up.
        if (elapsed < kTickNs) clock.SleepUntilNs(now + (kTickNs - elapsed));
    }
}

void System::StopThreads() {
    running_.store(false, std::memory_order_release);
    if (updateThread_.joinable()) updateThread_.join();
    jobs_.Stop();
}

void System::Shutdown() {
    if (shutDown_) return;
    // Jobs not started are dropped and running ones finish before anything of the VM goes, so no
    // completion can be handed over afterwards.
    StopThreads();
    updateSignal_.disconnect_all_slots();
    tickSignal_.disconnect_all_slots();
    {
        std::lock_guard lock(completionMutex_);
        completions_.clear();
    }
    globalUpdateFunction_ = Sqrat::Function();
    shutDown_ = true;
    scriptTable_ = Sqrat::Table();
    {
        std::lock_guard lock(renderLock_);
        renderer_.reset();
    }
    if (entryVM_ != nullptr) UnlinkVMInstanceEntry(entryVM_, &vmEntry_);
    entryVM_ = nullptr;
    vm_ = nullptr;
    input_.reset();
    sound_.reset();
    if (ime_) {
        ime_->Detach();
        ime_.reset();
    }
    window_ = nullptr;
}

void System::Update() {
    // A script that calls "Update" from inside the step would re-enter the signal without end.
    if (updating_) return;
    updating_ = true;
    GetFrameArena().Reset();
    // Everything the step reads of the devices comes from one tick.
    if (input_) input_->TakeSnapshot();
    updateSignal_();
    updating_ = false;
}

void System::Init() {
    Init(ZQ4::g_ResourceFactory.get());
}

void System::Init(ZQ4::D3D9Resource* factory) {
    vertexShaders_.clear();
    pixelShaders_.clear();
    renderTargets_.clear();
    if (factory == nullptr) return;
    for (int i = 0; i < kBuiltinVertexShaderCount; ++i) {
        vertexShaders_.push_back(
            factory->CreateVertexShader(BuiltinVertexShaderSource(i), "varnok vertex " + std::to_string(i)));
    }
    for (int i = 0; i < kBuiltinPixelShaderCount; ++i) {
        pixelShaders_.push_back(
            factory->CreatePixelShader(BuiltinPixelShaderSource(i), "varnok pixel " + std::to_string(i)));
    }
    // Composition targets 0 and 1 of the composite sprites; the factory re-creates them after a
    // device reset.
    for (std::uint32_t size : {256u, 512u}) {
        std::shared_ptr<ZQ4::D3D9RenderTarget> target = factory->CreateRenderTargetTexture(size, size);
        if (!target) platform::log::Write("engine: render target %ux%u could not be created", size, size);
        renderTargets_.push_back(std::move(target));
    }
}

void System::SetInput(std::shared_ptr<ZQ4::IInput> input) {
    inputTick_.disconnect();
    input_ = input ? std::move(input) : std::make_shared<ZQ4::NullInput>();
    std::shared_ptr<ZQ4::IInput> polled = input_;
    inputTick_ = tickSignal_.connect([polled] { polled->Update(); });
}

void System::SetSound(std::shared_ptr<ZQ4::ISound> sound) {
    sound_ = sound ? std::move(sound) : std::make_shared<ZQ4::NullSound>();
}

std::shared_ptr<ZQ4::IInput> System::GetInput() {
    return input_;
}

void System::RegisterScriptAPI(Sqrat::Table table) {
    scriptTable_ = std::move(table);
    vm_ = scriptTable_.GetVM();
    if (vm_ == nullptr) return;
    entryVM_ = sqx_getrootvm(vm_);
    LinkVMInstanceEntry(entryVM_, &vmEntry_);
    shutDown_ = false;
    RegisterFunctions(scriptTable_);
    RegisterClasses(scriptTable_);
    updateSignal_.connect(kUpdateGroupScript, [this] {
        if (globalUpdateFunction_.IsNull()) return;
        RunGuarded("the global update function", vm_, [this] { globalUpdateFunction_.Execute(); });
    });
}

void System::RegisterScriptAPIToRoot(HSQUIRRELVM v) {
    Sqrat::RootTable root(v);
    RegisterScriptAPI(Sqrat::Table(root));
}

bool System::CreateRenderer(Sqrat::Table& table) {
    std::shared_ptr<IRendererManager> made;
    bool ok = true;
    if (RendererFactory factory = GetRendererFactory()) {
        ok = factory(*this, table, made);
    } else {
        made = std::make_shared<NullRendererManager>();
    }
    std::lock_guard lock(renderLock_);
    renderer_ = std::move(made);
    return ok;
}

int System::CreateIME(void* window) {
    IMEFactory factory = GetIMEFactory();
    if (!factory) return 0;
    ime_ = factory();
    return ime_ ? ime_->Attach(window) : 0;
}

Sqrat::Object System::GetRootTable() {
    if (vm_ == nullptr) return Sqrat::Object();
    return Sqrat::RootTable(vm_);
}

std::shared_ptr<ZQ4::D3D9VertexShader> System::GetVertexShader(int index) {
    return index >= 0 && index < static_cast<int>(vertexShaders_.size()) ? vertexShaders_[index] : nullptr;
}

std::shared_ptr<ZQ4::D3D9PixelShader> System::GetPixelShader(int index) {
    return index >= 0 && index < static_cast<int>(pixelShaders_.size()) ? pixelShaders_[index] : nullptr;
}

std::shared_ptr<ZQ4::D3D9RenderTarget> System::GetRenderTarget(int index) {
    return index >= 0 && index < static_cast<int>(renderTargets_.size()) ? renderTargets_[index] : nullptr;
}

// The renderer guards its own script calls; these guards keep anything else that fails in a frame
// from leaving the render step.
void System::CallRenderFunction(const std::string& name) {
    std::lock_guard lock(renderLock_);
    if (renderer_) RunGuarded("the renderer", nullptr, [&] { renderer_->CallRenderFunction(name); });
}

void System::Render() {
    std::lock_guard lock(renderLock_);
    if (renderer_) RunGuarded("the renderer", nullptr, [&] { renderer_->Render(); });
}

void System::ConnectPreRender(std::function<void()> callable) {
    if (renderer_) renderer_->ConnectPreRender(std::move(callable));
}

bool System::IsKeyDown(int key) {
    // Keys outside the keyboard table read as not down.
    if (!input_ || key < 0 || key > 255) return false;
    return input_->IsKeyDown(key);
}

int System::GetPressedKey() {
    if (!input_) return -1;
    for (int key = 0; key < 256; ++key) {
        if (input_->IsKeyDown(key)) return key;
    }
    return -1;
}

int System::GetMovedJoyAxis() {
    if (!input_) return -1;
    const int pads = input_->GetJoystickCount();
    for (int pad = 0; pad < pads; ++pad) {
        const ZQ4::JOYSTICKSTATE* state = input_->GetJoystickState(pad);
        if (state == nullptr) continue;
        for (int code = 256; code <= 263; ++code) {
            if (std::fabs(input_->GetAxis(state, code)) > 0.5f) return code;
        }
    }
    return -1;
}

int System::GetPressedJoyButton() {
    if (!input_) return -1;
    const int pads = input_->GetJoystickCount();
    for (int pad = 0; pad < pads; ++pad) {
        const ZQ4::JOYSTICKSTATE* state = input_->GetJoystickState(pad);
        if (state == nullptr) continue;
        for (int code = 512; code <= 528; ++code) {
            if (input_->GetButton(state, code)) return code;
        }
        for (int code = 0; code < 32; ++code) {
            if (input_->GetButton(state, code)) return code;
        }
    }
    return -1;
}

void System::SetGlobalUpdateFunction(const Sqrat::Object& function) {
    SQObjectType t = function.GetType();
    if (t == OT_CLOSURE || t == OT_NATIVECLOSURE) {
        globalUpdateFunction_ = Sqrat::Function(scriptTable_, function);
    } else {
        globalUpdateFunction_ = Sqrat::Function();
    }
}

void System::RegisterFunctions(Sqrat::Table& table) {
    RegisterScriptHostFunctions(table);
    RegisterCsvFunctions(table);
    RegisterTableFileFunctions(table);
    RunFunctionRegistrations(table);
}

void System::RegisterClasses(Sqrat::Table& table) {
    RunClassRegistrations(table);
    // Last, as the order has it; this also links the watchers to this engine object.
    RegisterDirectoryWatchDog(table, shared_from_this());
}

void System::ReleaseSqObject(Sqrat::Object& object) {
    if (shutDown_ && closingVM_ == nullptr) ForgetHandle(object);
}

void System::ReleaseSqFunction(Sqrat::Function& function) {
    if (shutDown_ && closingVM_ == nullptr) ForgetHandle(function);
}

void System::ReleaseHSQOBJECT(HSQOBJECT& handle) {
    HSQUIRRELVM v = shutDown_ ? closingVM_ : vm_;
    if (v != nullptr) sq_release(v, &handle);
    sq_resetobject(&handle);
}

void System::CloseVM(HSQUIRRELVM v) {
    closingVM_ = v;
    sq_close(v);
    closingVM_ = nullptr;
}

void System::RunAsync(std::function<bool()> job, const Sqrat::Object& completion) {
    std::uint64_t id = 0;
    if (completion.GetType() == OT_CLOSURE && !shutDown_) {
        std::lock_guard lock(completionMutex_);
        id = nextCompletion_++;
        completions_.emplace(id, Sqrat::Function(scriptTable_, completion));
    }
    // The worker never touches a script handle: it reports the result by id, and the completion is
    // taken out and called on the game thread.
    bool posted = jobs_.Post([this, job = std::move(job), id] {
        bool result = job ? job() : false;
        if (id != 0) ConnectTask(updateSignal_, [this, id, result] { RunCompletion(id, result); });
    });
    if (!posted && id != 0) {
        std::lock_guard lock(completionMutex_);
        completions_.erase(id);
    }
}

void System::RunCompletion(std::uint64_t id, bool result) {
    Sqrat::Function completion;
    {
        std::lock_guard lock(completionMutex_);
        auto it = completions_.find(id);
        if (it == completions_.end()) return;
        completion = std::move(it->second);
        completions_.erase(it);
    }
    RunGuarded("a background job's completion", vm_, [&] { ScriptCallback::Invoke(completion, result); });
}

std::size_t System::PendingCompletions() {
    std::lock_guard lock(completionMutex_);
    return completions_.size();
}

}  // namespace Varnok
