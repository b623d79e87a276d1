// The engine object on the game thread: update order, failing slots, the instance chain, the
// script-handle hooks, input queries and the render entry points.
#include "app/core/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "app/core/builtin_shaders.h"
#include "app/core/frame_arena.h"
#include "app/core/registration_hooks.h"
#include "app/core/script_callback.h"
#include "app/core/script_errors.h"
#include "app/core/tests/system_fixture.h"
#include "platform/gfx/recording/recording_device.h"
#include "platform/log/log.h"

namespace {

using Strings = std::vector<std::string>;

// Each test gets its own VM and engine object from the fixture's SetUp, with `note` in the root
// table and the engine object's API bound under the `varnok` table; TearDown shuts the engine
// object down before closing the VM.
class SystemTest : public qvtest::SystemFixture {};

// A single Update runs the global function first, then the group task, then the plain tasks in the
// order they were connected; every connected task runs in only one step.
TEST_F(SystemTest, UpdateRunsGlobalFunctionThenGroupOneThenHandedOverTasks) {
    // The note only matches the expected string if the global function is called with the `varnok`
    // table as `this`, so a wrong environment shows up as a different note.
    RunScript("function tick() { note(this == ::varnok ? \"global\" : \"global with wrong this\"); }");
    SetGlobal("tick");
    Varnok::ConnectTask(system_->GetUpdateSignal(), [this] { Note("task a"); });
    // This is connected between the two plain tasks, yet the expected order puts it first: group
    // tasks run before plain tasks, whatever the connection order.
    Varnok::ConnectGroupTask(system_->GetUpdateSignal(), [this] { Note("window"); });
    Varnok::ConnectTask(system_->GetUpdateSignal(), [this] { Note("task b"); });
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global", "window", "task a", "task b"}));
    // Neither kind of task is still connected, so only the global function notes in the second
    // step.
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global"}));

    // An empty Object clears the global function; the step then runs nothing and logs no failure.
    system_->SetGlobalUpdateFunction(Sqrat::Object());
    system_->Update();
    EXPECT_EQ(TakeNotes(), Strings{});
}

// Catches everything the log writes into one string, so a test can search the text a step
// produced.
class SystemLogTest : public SystemTest {
protected:
    void SetUp() override {
        // Logging is switched on and the sink installed before the base SetUp, so messages written
        // while the VM and engine object are built are captured too.
        platform::log::SetEnabled(true);
        platform::log::SetSink([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            log_ += line;
        });
        Varnok::ResetScriptErrors();  // each test's errors are first occurrences
        SystemTest::SetUp();
    }
    void TearDown() override {
        // The base TearDown runs first, while the sink is still installed, so shutdown output
        // still lands in log_.
        SystemTest::TearDown();
        platform::log::SetSink({});
        platform::log::SetEnabled(false);
    }
    std::string TakeLog() {
        std::lock_guard lock(logMutex_);
        return std::move(log_);
    }
    std::mutex logMutex_;
    std::string log_;
};

// A throwing script global function and a throwing native task are each logged, and the slots
// after them still run in the same step.
TEST_F(SystemLogTest, AFailingSlotIsLoggedAndTheStepGoesOn) {
    RunScript("function tick() { note(\"global\"); throw \"global failed\"; }");
    SetGlobal("tick");
    // A one-shot task that throws a C++ exception; the next expectations show the exception text
    // reaches the log.
    Varnok::ConnectTask(system_->GetUpdateSignal(), [this] {
        Note("bad task");
        throw std::runtime_error("task failed");
    });
    Varnok::ConnectTask(system_->GetUpdateSignal(), [this] { Note("good task"); });
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global", "bad task", "good task"}));
    std::string log = TakeLog();
    EXPECT_NE(log.find("global failed"), std::string::npos) << log;
    // The script name appears because the logged call stack gives file and line for each script
    // frame.
    EXPECT_NE(log.find("test.nut"), std::string::npos) << "the call stack names the script: " << log;
    EXPECT_NE(log.find("task failed"), std::string::npos) << log;

    // The failing one-shot task was disconnected before it ran: it does not fail again.
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global"}));
    // Only the task's message is checked here; the global function keeps throwing every step.
    EXPECT_EQ(TakeLog().find("task failed"), std::string::npos);
}

// `deep` has no base case, so it recurses until the VM reports a stack overflow; the error is
// logged with its innermost named frames and the rest collapsed.
TEST_F(SystemLogTest, AStackOverflowIsLoggedWithItsCallStack) {
    RunScript("function deep(n) { return deep(n + 1) + 1; }\n"
              "function tick() { note(\"global\"); deep(0); }");
    SetGlobal("tick");
    system_->Update();
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global", "global"}));  // the VM recovers; the next step runs
    const std::string log = TakeLog();
    EXPECT_NE(log.find("stack overflow"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("at deep (test.nut:1)"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("at tick (test.nut:2)"), std::string::npos) << log.substr(0, 2000);
    // A quarter of a million frames are summed up, not listed.
    EXPECT_NE(log.find("more frames"), std::string::npos);
    // The size bound checks that the huge call stack is summarised rather than written out frame
    // by frame.
    EXPECT_LT(log.size(), 20000u);
}

// It fails every step, and the same error is reported once (repeats are counted, script_errors.h).
TEST_F(SystemLogTest, GlobalFunctionWithParametersFailsEveryStep) {
    // Declaring one parameter makes the update call fail its arity check before the body runs, so
    // `note` is never reached.
    RunScript("function tick(a) { note(\"never\"); }");
    SetGlobal("tick");
    for (int i = 0; i < 3; ++i) {
        system_->Update();
        // The message is expected in step 0 only; steps 1 and 2 fail the same way but are not
        // reported again.
        EXPECT_EQ(TakeLog().find("wrong number of parameters") != std::string::npos, i == 0) << "step " << i;
    }
    EXPECT_EQ(TakeNotes(), Strings{});
}

// Invoke calls the function with its stored environment as `this`, or with the root table when
// that environment is an empty Object; a script throw becomes a ScriptCallError carrying the
// thrown value.
TEST_F(SystemTest, ScriptCallbackUsesTheEnvironmentAndThrowsOnFailure) {
    RunScript(
        "function cb(n) { note((this == getroottable() ? \"root \" : \"varnok \") + n); }\n"
        "function bad(n) { throw \"bad \" + n; }\n");
    Sqrat::RootTable root(v_);
    Sqrat::Function withRoot(Sqrat::Object(), root.GetSlot("cb"));
    Sqrat::Function withTable(system_->GetScriptTable(), root.GetSlot("cb"));
    // The stack top is saved so the last check can show that Invoke leaves nothing on the VM
    // stack, even after a failed call.
    SQInteger top = sq_gettop(v_);
    // The argument reaches the script as an integer and is string-concatenated, giving "root 3";
    // the bool on the next call gives "varnok true".
    Varnok::ScriptCallback::Invoke(withRoot, SQInteger{3});
    Varnok::ScriptCallback::Invoke(withTable, true);
    EXPECT_EQ(TakeNotes(), (Strings{"root 3", "varnok true"}));
    try {
        Varnok::ScriptCallback::Invoke(Sqrat::Function(Sqrat::Object(), root.GetSlot("bad")), SQInteger{7});
        // Reaching this line means Invoke returned normally although the script threw.
        ADD_FAILURE() << "no exception";
    } catch (const Varnok::ScriptCallError& e) {
        EXPECT_STREQ(e.what(), "bad 7");
    }
    EXPECT_EQ(sq_gettop(v_), top);
}

// The native `update` calls Update from inside the global function; two notes for two outer steps
// show that the inner call starts no new step.
TEST_F(SystemTest, UpdateFromInsideTheStepDoesNotReenter) {
    Sqrat::RootTable(v_).Func("update", [this] { system_->Update(); });
    RunScript("function tick() { note(\"global\"); update(); }");
    SetGlobal("tick");
    system_->Update();
    system_->Update();
    EXPECT_EQ(TakeNotes(), (Strings{"global", "global"}));
}

// Update empties the shared frame arena, so memory taken from it lasts only until the next step.
TEST_F(SystemTest, UpdateResetsTheFrameArena) {
    Varnok::FrameArena& arena = Varnok::GetFrameArena();
    arena.Allocate(100);
    EXPECT_GT(arena.Used(), 0u);
    system_->Update();
    EXPECT_EQ(arena.Used(), 0u);
}

// FindSystem has to reach the engine object from the main VM and also from coroutine threads, both
// while a coroutine runs and after it is woken from a suspend.
TEST_F(SystemTest, InstanceChainIsFoundFromEveryKindOfThread) {
    Varnok::ISystem* expected = system_.get();
    // A native that reports whether the engine object is reachable from the VM it was called in.
    Sqrat::RootTable(v_).SquirrelFunc("has_system", [](HSQUIRRELVM vm) -> SQInteger {
        sq_pushbool(vm, Varnok::FindSystem(vm) != nullptr ? SQTrue : SQFalse);
        return 1;
    });
    RunScript(
        "::direct <- has_system();\n"
        "local co = newthread(function() { local r = has_system(); ::suspend(r); return r; });\n"
        "::in_newthread <- co.call();\n"
        "::after_resume <- co.wakeup();\n"
        "::in_NewThread <- NewThread(function() { return has_system(); }, 32).call();\n");
    for (const char* name : {"direct", "in_newthread", "after_resume", "in_NewThread"}) {
        bool found = false;
        // GetValue succeeds only if the slot exists; `found` then holds the bool the script
        // stored.
        EXPECT_TRUE(Sqrat::RootTable(v_).GetValue(name, found)) << name;
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(Varnok::FindSystem(v_), expected);
    // The lookup matches by type, so asking for an int in a chain that holds only the engine
    // object's entry gives null.
    EXPECT_EQ(FindVMInstance<int>(v_), nullptr);
}

// An entry linked by other code and the engine object's entry live side by side on one VM, each
// found by its type; Shutdown unlinks only the engine object's entry.
TEST(SystemChain, TwoEntriesOnOneVMAndUnlinkingOnShutdown) {
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    int other = 5;
    // An entry pointing at an int and tagged with int's typeid, so FindVMInstance<int> can match
    // it.
    VMInstanceEntry otherEntry{nullptr, &other, &typeid(int)};
    LinkVMInstanceEntry(v, &otherEntry);
    auto system = Varnok::System::Create();
    system->RegisterScriptAPIToRoot(v);
    EXPECT_EQ(FindVMInstance<int>(v), &other);
    EXPECT_EQ(Varnok::FindSystem(v), system.get());
    EXPECT_EQ(system->GetVM(), v);
    system->Shutdown();
    EXPECT_EQ(Varnok::FindSystem(v), nullptr);
    EXPECT_EQ(FindVMInstance<int>(v), &other);
    UnlinkVMInstanceEntry(v, &otherEntry);
    // Once both entries are unlinked, the VM's foreign pointer is null again, which shows the
    // chain is reached through that pointer.
    EXPECT_EQ(sq_getforeignptr(v), nullptr);
    sq_close(v);
}

// While the engine object is live, ReleaseHSQOBJECT drops one reference and nulls the handle, but
// ReleaseSqObject leaves a Sqrat holder untouched.
TEST(SystemHooks, LiveHooksReleaseRawHandlesOnly) {
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    auto system = Varnok::System::Create();
    system->RegisterScriptAPIToRoot(v);
    Sqrat::Table table(v);
    HSQOBJECT raw = table.GetObject();
    sq_addref(v, &raw);
    // Two references: one held by the Sqrat table and one taken by sq_addref.
    EXPECT_EQ(sq_getrefcount(v, &raw), 2u);
    system->ReleaseHSQOBJECT(raw);
    EXPECT_EQ(raw._type, OT_NULL);
    HSQOBJECT held = table.GetObject();
    // After the release, only the table's own reference is left.
    EXPECT_EQ(sq_getrefcount(v, &held), 1u);

    Sqrat::Object object = table;
    system->ReleaseSqObject(object);  // live: the holder releases itself later
    EXPECT_FALSE(object.IsNull());
    system->Shutdown();
    // Both holders are released while the VM is still open, so their destructors have nothing left
    // to give back after sq_close.
    object.Release();
    table.Release();
    sq_close(v);
}

// Objects a forgotten handle still counted are not freed by the VM's close; that memory is
// meant to go with the process, so the leak check must not count it.
extern "C" void __lsan_disable() __attribute__((weak));
// Weak declarations: without the LeakSanitizer runtime these addresses are null and the calls
// below are skipped.
extern "C" void __lsan_enable() __attribute__((weak));
// Switches leak checking off for the lifetime of the object, covering the one test scope that
// declares it.
struct LeakCheckPause {
    LeakCheckPause() {
        if (__lsan_disable) __lsan_disable();
    }
    ~LeakCheckPause() {
        if (__lsan_enable) __lsan_enable();
    }
};

// After Shutdown and the VM's close, handles held by engine objects are only forgotten (ASan
// reports any touch of the closed VM).
TEST(SystemHooks, AfterShutdownHandlesAreResetNeverReleased) {
    // Held for the whole test, because the objects counted by the reset handles are never freed.
    LeakCheckPause pause;
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    auto system = Varnok::System::Create();
    system->RegisterScriptAPIToRoot(v);
    Sqrat::Script script(v);
    script.CompileString("return { answer = 42 };");
    Sqrat::Table table(v);
    Sqrat::Object object = table;
    // The compiled script becomes the function's closure, with `table` as its environment, so both
    // parts of the handle are checked below.
    Sqrat::Function function(table, script);
    HSQOBJECT raw = table.GetObject();
    sq_addref(v, &raw);
    // The script is not handed to any release function, so it gives up its reference while the VM
    // is still open.
    script.Release();

    system->Shutdown();
    sq_close(v);

    // Each release call comes after sq_close; the checks below show the handles are only reset to
    // null.
    system->ReleaseSqObject(object);
    system->ReleaseSqFunction(function);
    system->ReleaseHSQOBJECT(raw);
    system->ReleaseSqObject(table);
    EXPECT_TRUE(object.IsNull());
    EXPECT_TRUE(function.IsNull());
    EXPECT_TRUE(function.GetEnv().IsNull());
    EXPECT_EQ(raw._type, OT_NULL);
    EXPECT_EQ(system->GetVM(), nullptr);
    // After shutdown, the engine object's own script table no longer refers to any VM either.
    EXPECT_EQ(system->GetScriptTable().GetVM(), nullptr);
}

// An engine object that a script instance owns and that keeps script values, as actors and
// groups do: its hook hands them to the engine object's release functions.
struct ScriptValueHolder {
    // The engine object whose release functions the hook calls; it has to outlive the userdata.
    Varnok::System* system = nullptr;
    Sqrat::Object object;
    Sqrat::Function function;
    // Counted by its own sq_addref, so the VM keeps this table alive only as long as the holder
    // does.
    HSQOBJECT raw{};
};

// Release hook for the userdata: the userdata stores a pointer to the holder, each kept value goes
// to the engine object's release functions, and then the holder is deleted.
SQInteger ReleaseHolder(SQUserPointer p, SQInteger) {
    auto* holder = *static_cast<ScriptValueHolder**>(p);
    holder->system->ReleaseSqObject(holder->object);
    holder->system->ReleaseSqFunction(holder->function);
    holder->system->ReleaseHSQOBJECT(holder->raw);
    delete holder;
    return 0;
}

// Engine objects destroyed while the VM closes give their handles back into it, so what they kept
// goes with the VM (no leak-check pause here: anything left over fails the test program).
TEST(SystemHooks, HoldersDestroyedByTheCloseReleaseIntoTheClosingVM) {
    // Shutdown comes first, then CloseVM; closing the VM destroys the userdata, and its hook gives
    // the held values back while the VM is still closing.
    HSQUIRRELVM v = Varnok::CreateScriptVM();
    auto system = Varnok::System::Create();
    system->RegisterScriptAPIToRoot(v);
    Sqrat::Script script(v);
    script.CompileString("return { answer = 42 };");
    auto* holder = new ScriptValueHolder;
    holder->system = system.get();
    {
        Sqrat::Table kept(v);
        holder->object = kept;
        holder->function = Sqrat::Function(kept, script);
        Sqrat::Table counted(v);
        holder->raw = counted.GetObject();
        sq_addref(v, &holder->raw);
    }
    script.Release();
    sq_pushroottable(v);
    sq_pushstring(v, "holder", -1);
    *static_cast<ScriptValueHolder**>(sq_newuserdata(v, sizeof(ScriptValueHolder*))) = holder;
    sq_setreleasehook(v, -1, ReleaseHolder);
    // Stack before: root, key, userdata; sq_newslot at -3 stores root.holder and pops the key and
    // value, and the next line pops the root.
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);

    system->Shutdown();
    system->CloseVM(v);
    EXPECT_EQ(system->GetVM(), nullptr);
}

// An input double: keys and pads as the test sets them.
struct FakePadState {};
// A test input whose pad states are told apart by the address of each Pad's record field.
class FakeInput : public ZQ4::NullInput {
public:
    void Update() override { ++updates; }
    bool IsKeyDown(int key) override { return keys.count(key) != 0; }
    int GetJoystickCount() override { return static_cast<int>(pads.size()); }
    // at() throws for an index past the end; a pad marked absent returns no state.
    const ZQ4::JOYSTICKSTATE* GetJoystickState(int index) override {
        return pads.at(index).present ? &pads[index].record : nullptr;
    }
    // The state pointer is mapped back to its Pad; an unknown pointer or an unset axis reads 0.
    float GetAxis(const ZQ4::JOYSTICKSTATE* state, int code) override {
        const Pad* pad = PadOf(state);
        if (pad == nullptr) return 0.0f;
        auto it = pad->axes.find(code);
        return it == pad->axes.end() ? 0.0f : it->second;
    }
    bool GetButton(const ZQ4::JOYSTICKSTATE* state, int code) override {
        const Pad* pad = PadOf(state);
        return pad != nullptr && pad->buttons.count(code) != 0;
    }

    struct Pad {
        ZQ4::JOYSTICKSTATE record;  // only its address is read
        bool present = true;
        std::map<int, float> axes;
        std::set<int> buttons;
    };
    // A linear search by address; pointers handed out stay valid only while `pads` is not resized
    // or cleared.
    const Pad* PadOf(const ZQ4::JOYSTICKSTATE* state) const {
        for (const Pad& pad : pads) {
            if (&pad.record == state) return &pad;
        }
        return nullptr;
    }
    std::set<int> keys;
    std::vector<Pad> pads;
    // Counts Update calls; atomic so the count can be read while another thread calls Update.
    std::atomic<int> updates{0};
};

// Before SetInput the engine object hands out null services and reports no pressed key; after
// Shutdown it holds no input at all.
TEST(SystemInput, KeyAndPadQueries) {
    auto system = Varnok::System::Create();
    ASSERT_NE(system->GetInput(), nullptr);  // the null service until one is installed
    ASSERT_NE(system->GetSound(), nullptr);
    EXPECT_EQ(system->GetPressedKey(), -1);
    auto input = std::make_shared<FakeInput>();
    input->keys = {30, 17};
    input->pads.resize(3);
    input->pads[0].axes = {{256, 0.5f}, {257, -0.5f}};  // exactly 0.5 is not moved
    input->pads[1].present = false;
    input->pads[1].buttons = {3};  // a pad without a state is skipped
    input->pads[2].axes = {{259, -0.6f}, {262, 0.9f}};
    input->pads[2].buttons = {5, 520};  // directions before buttons
    system->SetInput(input);

    // With 30 and 17 held, the expected answer is 17, the smaller code.
    EXPECT_EQ(system->GetPressedKey(), 17);
    EXPECT_TRUE(system->IsKeyDown(30));
    EXPECT_FALSE(system->IsKeyDown(31));
    EXPECT_FALSE(system->IsKeyDown(-1));
    EXPECT_FALSE(system->IsKeyDown(256));
    // False although key 30 is held down.
    EXPECT_FALSE(system->IsPushKey(30));
    // Pad 0's axes sit at exactly ±0.5 and pad 1 has no state, so pad 2 decides; its map lists 259
    // (at -0.6) before 262 (at 0.9).
    EXPECT_EQ(system->GetMovedJoyAxis(), 259);
    EXPECT_EQ(system->GetPressedJoyButton(), 520);
    input->pads[2].buttons = {5};
    // With 520 gone, plain button 5 is reported.
    EXPECT_EQ(system->GetPressedJoyButton(), 5);
    // The fake is changed in place without calling SetInput again; all three queries then return
    // -1, so the engine object reads the installed input on every call.
    input->keys.clear();
    input->pads.clear();
    EXPECT_EQ(system->GetPressedKey(), -1);
    EXPECT_EQ(system->GetMovedJoyAxis(), -1);
    EXPECT_EQ(system->GetPressedJoyButton(), -1);
    system->Shutdown();
    EXPECT_EQ(system->GetInput(), nullptr);
}

// Writes "render" and "call name" into a vector owned by the caller, running its pre-render
// callables in connection order before each render.
class RecordingRenderer : public Varnok::IRendererManager {
public:
    explicit RecordingRenderer(Strings& log) : log_(log) {}
    void Render() override {
        for (auto& f : pre_) f();
        log_.push_back("render");
    }
    void CallRenderFunction(const std::string& name) override { log_.push_back("call " + name); }
    void ConnectPreRender(std::function<void()> f) override { pre_.push_back(std::move(f)); }

private:
    // Refers to the caller's vector, which has to outlive every call made on this renderer.
    Strings& log_;
    std::vector<std::function<void()>> pre_;
};

// With no renderer, calls are dropped and a pre-render callable is lost; the default renderer only
// runs its callables; a factory's renderer is installed even when the factory returns false.
TEST_F(SystemTest, RenderEntryPointsReachTheInstalledRenderer) {
    // Without a renderer nothing happens.
    Strings log;
    system_->Render();
    system_->CallRenderFunction("Main");
    system_->ConnectPreRender([&log] { log.push_back("lost"); });

    // The renderer that draws nothing runs its pre-render callables.
    Sqrat::Table table = system_->GetScriptTable();
    // The default CreateRenderer succeeds without drawing anything, so the log below holds only
    // "pre".
    EXPECT_TRUE(system_->CreateRenderer(table));
    system_->ConnectPreRender([&log] { log.push_back("pre"); });
    system_->Render();
    system_->CallRenderFunction("Main");
    EXPECT_EQ(log, (Strings{"pre"}));
    log.clear();

    Varnok::System* seen = nullptr;
    Varnok::SetRendererFactory(
        [&](Varnok::System& s, Sqrat::Table& t, std::shared_ptr<Varnok::IRendererManager>& out) {
            seen = &s;
            t.SetValue("renderer_made", true);
            out = std::make_shared<RecordingRenderer>(log);
            return false;
        });
    // CreateRenderer returns the factory's false, but the renderer placed in `out` is still used.
    EXPECT_FALSE(system_->CreateRenderer(table));
    // Clearing the factory after the call leaves the renderer it made installed.
    Varnok::SetRendererFactory({});
    EXPECT_EQ(seen, system_.get());
    bool made = false;
    EXPECT_TRUE(table.GetValue("renderer_made", made));
    system_->ConnectPreRender([&log] { log.push_back("pre"); });
    system_->Render();
    system_->CallRenderFunction("Sub");
    // Only one "pre": the callable connected to the default renderer stayed with it and did not
    // move to the new one.
    EXPECT_EQ(log, (Strings{"pre", "render", "call Sub"}));
}

// Init with a resource factory builds two vertex shaders, three pixel shaders from the built-in
// sources and render targets of 256 and 512; indexes out of range give null.
TEST(SystemInit, BuiltInShadersAndRenderTargetsThroughTheResourceFactory) {
    auto system = Varnok::System::Create();
    system->Init();  // no resource factory in this process: nothing is made
    EXPECT_EQ(system->GetRenderTarget(0), nullptr);
    EXPECT_EQ(system->GetPixelShader(0), nullptr);

    gfx::recording::RecordingDevice rec = gfx::recording::CreateDevice();
    ZQ4::D3D9Resource factory(rec.device);
    system->Init(&factory);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(system->GetVertexShader(i), nullptr) << i;
        ASSERT_NE(system->GetVertexShader(i)->Get(), nullptr) << i;
        EXPECT_EQ(system->GetVertexShader(i)->Get()->Source(), Varnok::BuiltinVertexShaderSource(i));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(system->GetPixelShader(i), nullptr) << i;
        ASSERT_NE(system->GetPixelShader(i)->Get(), nullptr) << i;
        EXPECT_EQ(system->GetPixelShader(i)->Get()->Source(), Varnok::BuiltinPixelShaderSource(i));
    }
    EXPECT_EQ(system->GetVertexShader(2), nullptr);
    EXPECT_EQ(system->GetPixelShader(-1), nullptr);
    const std::uint32_t sizes[] = {256, 512};
    for (int i = 0; i < 2; ++i) {
        std::shared_ptr<ZQ4::D3D9RenderTarget> target = system->GetRenderTarget(i);
        ASSERT_NE(target, nullptr) << i;
        ASSERT_NE(target->GetTexture(), nullptr) << i;
        EXPECT_TRUE(target->GetTexture()->IsRenderTarget());
        EXPECT_EQ(target->GetImageWidth(), sizes[i]);
        EXPECT_EQ(target->GetTexture()->Width(), sizes[i]);
    }
    EXPECT_EQ(system->GetRenderTarget(2), nullptr);
    system->Shutdown();
}

// The registration hooks run in a fixed step order, whatever order they were set in;
// RegisterClasses repeats only the class steps.
TEST(SystemRegistration, StepsRunInTheirFixedOrder) {
    Strings order;
    // Camera2D is set before ValueClasses, yet the expected order runs values first.
    Varnok::SetClassRegistration(Varnok::ClassStep::Camera2D,
                                 [&](Sqrat::Table&) { order.push_back("camera2d"); });
    Varnok::SetClassRegistration(Varnok::ClassStep::ValueClasses,
                                 [&](Sqrat::Table&) { order.push_back("values"); });
    bool watchBeforeCamera3D = false;
    Varnok::SetClassRegistration(Varnok::ClassStep::Camera3D, [&](Sqrat::Table& t) {
        order.push_back("camera3d");
        // False is expected: DirectoryWatchDog is registered after the Camera3D step.
        watchBeforeCamera3D = t.HasSlot("DirectoryWatchDog");
    });
    Varnok::SetFunctionRegistration(Varnok::FunctionStep::System, [&](Sqrat::Table& t) {
        // The System function step is checked to run once the data-file functions already exist in
        // the table.
        order.push_back(t.HasSlot("CompileFile") && t.HasSlot("CreateCSV") && t.HasSlot("SaveTable")
                            ? "system after the data-file functions"
                            : "system too early");
    });

    HSQUIRRELVM v = Varnok::CreateScriptVM();
    auto system = Varnok::System::Create();
    system->RegisterScriptAPIToRoot(v);
    EXPECT_EQ(order, (Strings{"system after the data-file functions", "values", "camera2d", "camera3d"}));
    Sqrat::RootTable root(v);
    EXPECT_FALSE(watchBeforeCamera3D);
    EXPECT_TRUE(system->GetScriptTable().HasSlot("DirectoryWatchDog"));  // the last step
    EXPECT_TRUE(root.HasSlot("NewThread"));
    EXPECT_TRUE(root.HasSlot("ShowCallStack"));
    order.clear();
    Sqrat::Table table = system->GetScriptTable();
    system->RegisterClasses(table);  // what "BindClass" repeats
    EXPECT_EQ(order, (Strings{"values", "camera2d", "camera3d"}));

    // The hooks are process-wide and capture this test's locals by reference, so each one is
    // cleared before those locals go away.
    for (int i = 0; i < static_cast<int>(Varnok::ClassStep::kCount); ++i) {
        Varnok::SetClassRegistration(static_cast<Varnok::ClassStep>(i), {});
    }
    Varnok::SetFunctionRegistration(Varnok::FunctionStep::System, {});
    system->Shutdown();
    table.Release();
    root.Release();
    sq_close(v);
}

// Allocations are aligned, a request that no longer fits the current block opens a new one, and
// Reset frees every block beyond the first.
TEST(FrameArena, AlignsAndChainsBlocksBeyondTheFirst) {
    Varnok::FrameArena arena;
    struct Case {
        std::size_t size;
        std::size_t extraBlocksAfter;
    };
    // The three small requests use 64 bytes, so kBlockSize - 64 fills the first block exactly; the
    // next byte then needs a block of its own.
    const Case cases[] = {
        {1, 0},
        {15, 0},
        {17, 0},                                   // 64 bytes with padding
        {Varnok::FrameArena::kBlockSize - 64, 0},  // exactly what is left
        {1, 1},                                    // full: a new block
        {3 * Varnok::FrameArena::kBlockSize, 2},   // larger than a block
        {8, 3},
    };
    for (const Case& c : cases) {
        void* p = arena.Allocate(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % Varnok::FrameArena::kAlignment, 0u) << c.size;
        // Writing every requested byte lets ASan flag an allocation shorter than asked for.
        std::memset(p, 0xAB, c.size);  // ASan: the whole allocation is ours
        EXPECT_EQ(arena.ExtraBlocks(), c.extraBlocksAfter) << c.size;
    }
    arena.Reset();
    EXPECT_EQ(arena.ExtraBlocks(), 0u);
    EXPECT_EQ(arena.Used(), 0u);
    // A standard container can take its storage from the arena through FrameAllocator.
    std::vector<int, Varnok::FrameAllocator<int>> perStep(1000, 7);
    EXPECT_EQ(perStep[999], 7);
}

}  // namespace
