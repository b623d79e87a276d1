// The script API host: registration, environments, the frame walks over acts and plug-ins,
// clearing and releasing. Acts here are recording holders queued through AddEnvironment.
#include "act/content/script_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "act/content/libact_functions.h"
#include "act/core/tests/vm_fixture.h"
#include "script/sqrat/sqrat.h"

namespace {

using Log = std::vector<std::string>;

// Each Update, PrepareRender and Draw call appends a line naming this act to the shared log, so
// tests compare the order in which the API drives acts. `onUpdate` runs inside Update, letting a
// test act in the middle of the API's walk.
class RecordingHolder final : public Act::ActHolder {
public:
    RecordingHolder(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
    Act::HRESULT Update() override {
        log_->push_back("update " + name_);
        if (onUpdate) onUpdate();
        return Act::S_OK;
    }
    Act::HRESULT PrepareRender() override {
        log_->push_back("prepare " + name_);
        return Act::S_OK;
    }
    Act::HRESULT Draw(float x, float y) override {
        // Coordinates are cut to int so the log lines can be compared as exact strings.
        log_->push_back("draw " + name_ + " " + std::to_string(static_cast<int>(x)) + "," +
                        std::to_string(static_cast<int>(y)));
        return Act::S_OK;
    }
    // Tests set `references` to 0 to make the act look held by no script, which is what pruning
    // checks.
    int GetEnvReferenceCount() override { return references; }
    const void* GetPlayer() const override { return this; }

    std::function<void()> onUpdate;
    int references = 1;

private:
    std::string name_;
    Log* log_;
};

class ScriptAPITest : public ::testing::Test {
protected:
    ScriptAPITest() {
        root_ = std::make_unique<Act::ScriptAPI>();
        EXPECT_TRUE(root_->RegisterToVM(script_.v, "libact"));
    }
    // Clear runs while the VM is still open, because it may call script clear functions; the
    // exception is swallowed so a test whose clear script throws still closes the VM and frees the
    // root.
    ~ScriptAPITest() override {
        try {
            root_->Clear();
        } catch (const std::exception&) {
        }
        script_.Close();
        root_.reset();
    }
    // Every act is queued through the root's AddEnvironment, even one owned by an environment; the
    // owner defaults to the root. The returned pointer is the test's copy, which tests drop to
    // leave the API as the only holder.
    std::shared_ptr<RecordingHolder> Queue(const std::string& name, Act::ScriptAPI* owner = nullptr) {
        auto holder = std::make_shared<RecordingHolder>(name, &log_);
        holder->owner = owner != nullptr ? owner : root_.get();
        root_->AddEnvironment(holder);
        return holder;
    }
    // The API of the environment table in root slot `name`.
    Act::ScriptAPI* EnvAPI(const char* name) {
        // The slot is expected to hold user data whose first bytes are a ScriptAPI pointer;
        // anything else gives null. The push and pop leave the stack as it was.
        Sqrat::Object env = Sqrat::RootTable(script_.v).GetSlot(name);
        Act::ScriptAPI* found = nullptr;
        Sqrat::Object slot = env.GetSlot(Act::ScriptAPI::kInstanceSlot);
        if (slot.GetType() == OT_USERDATA) {
            sq_pushobject(script_.v, slot.GetObject());
            SQUserPointer data = nullptr;
            sq_getuserdata(script_.v, -1, &data, nullptr);
            found = *static_cast<Act::ScriptAPI**>(data);
            sq_poptop(script_.v);
        }
        return found;
    }
    int ChainLength() {
        int n = 0;
        // Walks the linked list kept as the VM's foreign pointer, one entry per registered API.
        for (auto* e = static_cast<VMInstanceEntry*>(sq_getforeignptr(script_.v)); e != nullptr; e = e->next) ++n;
        return n;
    }

    acttest::Vm script_;
    std::unique_ptr<Act::ScriptAPI> root_;
    Log log_;
};

TEST_F(ScriptAPITest, RegistrationFillsTheTableInOrderAndBindsEachFunctionToIt) {
    EXPECT_EQ(Act::ScriptAPI::FindByRoot(script_.v), root_.get());
    EXPECT_EQ(root_->instanceIndex, 0);
    EXPECT_EQ(script_.Eval("\"focus\" in libact && libact.focus == null"), "true");
    // The table order: every built row is present, unbuilt rows are absent (not pretending).
    for (const Act::LibactFunction& row : Act::LibactFunctions()) {
        // A row with no function is left out of the table rather than bound to a placeholder.
        EXPECT_EQ(script_.Eval(std::string("\"") + row.name + "\" in libact"), row.function ? "true" : "false")
            << row.name;
    }
    EXPECT_EQ(Act::LibactFunctions().size(), 53u);
    EXPECT_STREQ(Act::LibactFunctions()[0].name, "CreateEnv");
    EXPECT_STREQ(Act::LibactFunctions()[52].name, "SetCursor");
    // A function reached through a copy keeps the table as its environment: an environment's
    // "Update" called detached still updates that environment.
    ASSERT_EQ(script_.Exec("::env <- libact.CreateEnv(); ::detached <- env.Update; detached();"), "");
}

TEST_F(ScriptAPITest, RegisterAPITwiceReleasesTheFirstAndRegisterToVMTakesSlotsAsTheyAre) {
    // `focus` is set to a table first, so the null read afterwards shows that registration resets
    // it.
    ASSERT_EQ(script_.Exec("libact.focus = {}; ::other <- {}; ::number <- 5;"), "");
    Sqrat::Table other(Sqrat::RootTable(script_.v).GetSlot("other"));
    ASSERT_TRUE(root_->RegisterAPI(other));
    // Registering again releases the first registration, so the chain still has a single entry.
    EXPECT_EQ(ChainLength(), 1);  // one entry, not two
    EXPECT_EQ(script_.Eval("other.focus == null && \"CreateEnv\" in other"), "true");
    // A slot holding a number is replaced by the API table; registering over a table that already
    // exists resets its `focus` again.
    EXPECT_TRUE(root_->RegisterToVM(script_.v, "number"));
    EXPECT_EQ(script_.Eval("typeof number + \" \" + (\"Update\" in number)"), "table true");
    EXPECT_TRUE(root_->RegisterToVM(script_.v, "other"));
    EXPECT_EQ(script_.Eval("other.focus == null"), "true");
    EXPECT_FALSE(root_->RegisterToVM(nullptr, "x"));
    EXPECT_FALSE(root_->RegisterToVM(script_.v, ""));
    EXPECT_FALSE(root_->RegisterToVM(script_.v, nullptr));
}

TEST(ScriptAPIValues, GetAndSetValue) {
    Act::ScriptAPI api;
    int out = 42;
    // A failed lookup leaves `out` at 42, untouched.
    EXPECT_EQ(api.GetValue("never", &out), Act::E_FAIL);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(api.GetValue(nullptr, &out), Act::E_FAIL);
    EXPECT_EQ(api.SetValue(nullptr, 1), Act::E_FAIL);
    EXPECT_EQ(api.SetValue("speed", 7), Act::S_OK);
    // A null output pointer fails even for a name that is stored.
    EXPECT_EQ(api.GetValue("speed", nullptr), Act::E_FAIL);
    EXPECT_EQ(api.GetValue("speed", &out), Act::S_OK);
    EXPECT_EQ(out, 7);
}

TEST_F(ScriptAPITest, EnvironmentsLiveAsLongAsTheirTableAndLeaveTheChainWhenTheyGo) {
    ASSERT_EQ(script_.Exec("::env <- libact.CreateEnv();"), "");
    // CreateEnv adds a second chain entry, while FindByRoot still returns the root.
    EXPECT_EQ(ChainLength(), 2);
    Act::ScriptAPI* env = EnvAPI("env");
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env, root_.get());
    EXPECT_EQ(Act::ScriptAPI::FindByRoot(script_.v), root_.get());
    EXPECT_EQ(script_.Eval("env.focus == null && (\"CreateEnv\" in env)"), "true");
    // Dropping the table deletes the API, which takes its entry off the chain; the chain stays
    // walkable for the next one (ASan).
    auto owned = Queue("kept", env);
    ASSERT_EQ(script_.Exec("::env = null;"), "");
    EXPECT_EQ(ChainLength(), 1);
    EXPECT_EQ(root_->PendingActs()[0]->owner, nullptr);
    // Nested CreateEnv through an environment also registers, giving three entries.
    ASSERT_EQ(script_.Exec("::env2 <- libact.CreateEnv(); ::env3 <- env2.CreateEnv();"), "");
    EXPECT_EQ(ChainLength(), 3);
}

TEST_F(ScriptAPITest, AForgedInstanceSlotIsNotTakenForAnAPI) {
    ASSERT_EQ(script_.Exec("::fake <- { Update = libact.Update };"), "");
    HSQUIRRELVM v = script_.v;
    sq_pushobject(v, Sqrat::RootTable(v).GetSlot("fake").GetObject());
    sq_pushstring(v, Act::ScriptAPI::kInstanceSlot, -1);
    *static_cast<void**>(sq_newuserdata(v, sizeof(void*))) = &log_;  // any pointer, no tag
    sq_newslot(v, -3, SQFalse);
    sq_poptop(v);
    Queue("a");
    // Admits act "a"; the log is cleared so only the forged call's effect remains.
    root_->Update();
    log_.clear();
    // The blob is no environment: the call falls back to the root.
    ASSERT_EQ(script_.Exec("fake.Update();"), "");
    EXPECT_EQ(log_, Log{"update a"});
}

TEST_F(ScriptAPITest, ActsJoinAtTheRootsNextUpdateAndAreDrivenOnlyByTheirOwner) {
    ASSERT_EQ(script_.Exec("::env <- libact.CreateEnv();"), "");
    Act::ScriptAPI* env = EnvAPI("env");
    auto rootAct = Queue("root");
    auto envAct = Queue("env", env);
    // Queued acts are neither updated nor drawn until admitted.
    root_->PrepareRender();
    EXPECT_TRUE(log_.empty());
    root_->Update();
    EXPECT_EQ(root_->Acts().size(), 2u);
    // Admission happens after the walk, so on this first frame nothing is updated.
    EXPECT_EQ(log_, Log{});  // admitted after the walk: updated from the next frame
    root_->Update();
    // The root's Update drives only its own act; the environment's act runs only through the
    // environment's script Update. PrepareRender and Render on the root reach both acts, passing
    // the draw position through.
    ASSERT_EQ(script_.Exec("env.Update();"), "");
    root_->PrepareRender();
    root_->Render(3, 4);
    EXPECT_EQ(log_, (Log{"update root", "update env", "prepare root", "prepare env", "draw root 3,4", "draw env 3,4"}));

    // An act loaded while another updates joins at the next root update.
    log_.clear();
    // Queued from inside the root's walk, "late" is not updated until the following root Update.
    rootAct->onUpdate = [&] { Queue("late"); };
    root_->Update();
    rootAct->onUpdate = nullptr;
    EXPECT_EQ(log_, Log{"update root"});
    log_.clear();
    root_->Update();
    EXPECT_EQ(log_, (Log{"update root", "update late"}));
}

TEST_F(ScriptAPITest, PruningDropsActsNoScriptHolds) {
    auto a = Queue("a");
    auto b = Queue("b");
    std::weak_ptr<RecordingHolder> weakA = a;
    a.reset();
    // Admits both acts; with the test's copy dropped, the root holds the last reference to "a".
    root_->Update();
    weakA.lock()->references = 0;
    // An act whose reference count is 0 is still updated in this frame and then removed; having
    // held the last copy, the root's removal destroys it.
    root_->Update();  // updated once more, then pruned
    EXPECT_TRUE(weakA.expired());
    ASSERT_EQ(root_->Acts().size(), 1u);
    EXPECT_EQ(root_->Acts()[0], b);
}

TEST_F(ScriptAPITest, ClearingActsFromAnEnvironmentEndsTheWalkAndEmptiesTheRootsLists) {
    ASSERT_EQ(script_.Exec("::env <- libact.CreateEnv();"), "");
    Act::ScriptAPI* env = EnvAPI("env");
    auto first = Queue("first");
    auto second = Queue("second");
    root_->Update();
    // Left pending so the check below shows clearing empties the pending list as well.
    Queue("queued");
    log_.clear();
    // The first act's update asks the environment to clear and runs its "Update": the
    // environment empties the root's lists, and the root's walk ends there.
    first->onUpdate = [&] {
        env->RequestClearActs();
        ASSERT_EQ(script_.Exec("env.Update();"), "");
    };
    std::weak_ptr<RecordingHolder> weakFirst = first;
    first.reset();
    second.reset();
    // "second" is never updated: the environment clears the root's lists during the first act's
    // update, and the root's walk stops there.
    root_->Update();
    EXPECT_EQ(log_, Log{"update first"});
    EXPECT_TRUE(root_->Acts().empty());
    EXPECT_TRUE(root_->PendingActs().empty());
    EXPECT_TRUE(weakFirst.expired());  // held only while it ran
    // The clear request is used up by the environment's Update, leaving the flag false.
    EXPECT_FALSE(env->actsCleared);
}

TEST_F(ScriptAPITest, AScriptCannotReenterTheFrameOfTheAPIItRunsIn) {
    auto a = Queue("a");
    root_->Update();
    std::string error;
    a->onUpdate = [&] { error = script_.Eval("libact.Update()"); };
    root_->Update();  // must not deadlock
    // The message text, spelling included, is what the API raises when Update is called during its
    // own update.
    EXPECT_EQ(error, "error: Faild to libact::Update. The API is already updating.");
}

namespace plugins {
// Plug-in callbacks are plain function pointers with no context argument, so they reach the log
// and the API through these globals.
Log* g_log = nullptr;
Act::ScriptAPI* g_api = nullptr;
void First() {
    g_log->push_back("first");
    // Asking the root to clear its plug-ins from inside the walk stops the walk, so Second never
    // runs in that frame.
    g_api->RequestClearPlugins();
}
void Second() { g_log->push_back("second"); }
void Releasing() { g_log->push_back("release"); }
}  // namespace plugins

TEST_F(ScriptAPITest, APlugInClearingPlugInsEndsTheWalk) {
    plugins::g_log = &log_;
    plugins::g_api = root_.get();
    int module = 0;
    int tables = 0;
    // Each plug-in watches a fresh root table through a weak reference: sq_weakref pushes a weak
    // reference to the table on top, which is stored, and popping 2 removes both. Plug-ins go
    // straight into pendingPlugins, so they join only at the next root Update.
    auto make = [&](void (*update)()) {
        auto p = std::make_shared<Act::ScriptExtendPlugin>();
        p->module = &module;
        p->updateFrame = update;
        p->releaseInstance = &plugins::Releasing;
        const std::string name = "plugin" + std::to_string(++tables);
        ASSERT_EQ(script_.Exec("::" + name + " <- {};"), "");
        sq_pushobject(script_.v, Sqrat::RootTable(script_.v).GetSlot(name.c_str()).GetObject());
        sq_weakref(script_.v, -1);
        p->scriptTable = Sqrat::Object::FromStack(script_.v, -1);
        sq_pop(script_.v, 2);
        root_->pendingPlugins.push_back(p);
    };
    make(&plugins::First);
    make(&plugins::Second);
    // Pending plug-ins move into `plugins` here without being updated.
    root_->Update();  // joined
    ASSERT_EQ(root_->plugins.size(), 2u);
    root_->Update();
    EXPECT_EQ(log_, Log{"first"});
    EXPECT_TRUE(root_->plugins.empty());
    // The clear request is used up in the frame that acted on it.
    EXPECT_FALSE(root_->pluginsCleared);

    // A plug-in whose table scripts dropped leaves the list at the next update.
    log_.clear();
    make(&plugins::Second);
    root_->Update();
    ASSERT_EQ(script_.Exec("::plugin3 = null;"), "");
    // The table's only strong reference is gone, so the weak reference dies; the log shows the
    // plug-in still ran in this update before leaving the list.
    root_->Update();
    EXPECT_EQ(log_, Log{"second"});
    EXPECT_TRUE(root_->plugins.empty());
}

TEST_F(ScriptAPITest, ClearRunsTheScriptClearEnvironmentsAndDropsEverything) {
    ASSERT_EQ(script_.Exec("::cleared <- []; libact.clear <- function() { ::cleared.append(\"root\"); };"
                           "::env <- libact.CreateEnv(); env.clear <- function() { ::cleared.append(\"env\"); };"),
              "");
    std::weak_ptr<RecordingHolder> act = Queue("a");
    root_->Update();
    // Clear calls the root's script `clear` before the environment's, drops all acts, forgets the
    // VM and takes the root off the lookup, so later script calls into libact fail with the
    // invalid-VM error.
    root_->Clear();
    EXPECT_EQ(script_.Eval("cleared.len() + \" \" + cleared[0] + \" \" + cleared[1]"), "2 root env");
    EXPECT_TRUE(act.expired());
    EXPECT_EQ(root_->vm, nullptr);
    EXPECT_EQ(Act::ScriptAPI::FindByRoot(script_.v), nullptr);
    EXPECT_EQ(script_.Eval("libact.CreateEnv()"), "error: Faild to libact::CreateEnv. Invalid VM.");
    root_->Clear();    // nothing: not registered
    root_->Release();  // likewise
}

TEST_F(ScriptAPITest, AFailingClearScriptIsThrownAfterEverythingIsCleared) {
    ASSERT_EQ(script_.Exec("libact.clear <- function() { throw \"boom\"; };"), "");
    std::weak_ptr<RecordingHolder> act = Queue("a");
    try {
        // The script error is not raised at once: everything is cleared first and the exception
        // surfaces at the end of Clear.
        root_->Clear();
        ADD_FAILURE() << "no exception";
    } catch (const Sqrat::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(act.expired());
    EXPECT_EQ(root_->vm, nullptr);
}

TEST_F(ScriptAPITest, ReleaseForgetsTheVMAndThePlugIns) {
    root_->pendingPlugins.push_back(std::make_shared<Act::ScriptExtendPlugin>());
    root_->Release();
    EXPECT_EQ(root_->vm, nullptr);
    EXPECT_TRUE(root_->pendingPlugins.empty());
    // Release takes the API's entry off the chain, leaving it empty.
    EXPECT_EQ(ChainLength(), 0);
}

TEST(ScriptAPIClose, EnvironmentsStillAliveWhenTheVMClosesGoWithIt) {
    acttest::Vm script;
    Act::ScriptAPI root;
    ASSERT_TRUE(root.RegisterToVM(script.v, "libact"));
    ASSERT_EQ(script.Exec("::env <- libact.CreateEnv(); ::env2 <- env.CreateEnv();"), "");
    // The root is cleared but the environments' tables are still alive; closing the VM frees their
    // user data, which deletes their APIs.
    root.Clear();
    script.Close();  // the environments' user data deletes their APIs (ASan)
}

}  // namespace
