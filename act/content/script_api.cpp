/*
 * Links the script library to its native side. ScriptAPI installs the library's functions and
 * classes into a script table, drives the act holders and plugins it keeps on each frame slot, and
 * makes environment APIs on a script's request. The API of a VM's root is found through the VM's
 * instance entry. An environment made by CreateEnv is a table whose user datum owns a separate
 * ScriptAPI, which the datum's release hook deletes. Clear requests only set flags and swap out
 * pending lists; the frame slots act on them between steps, and entries they remove are gathered
 * locally so they are destroyed after apiMutex is left.
 */
#include "act/content/script_api.h"

#include <exception>
#include <initializer_list>
#include <utility>

#include "act/content/libact_functions.h"
#include "act/core/sqrat_ex.h"
#include "platform/log/log.h"

namespace Act {

namespace {

// The type tag of an environment's user data: only user data made by "CreateEnv" is read as an API.
const int kEnvironmentTag = 0;
// Only the address of this file-local constant matters: it gives a type tag that no user data made
// elsewhere can carry.
SQUserPointer EnvironmentTag() {
    return const_cast<int*>(&kEnvironmentTag);
}

// Binds every function of the table to the table, so each sees it as `this`.
constexpr const char* kBindEnvironmentScript =
    "foreach (key, val in this){"
    "if (typeof(val) == \"function\") {/* print(key.tostring()); */ this[key] = val.bindenv(this); }"
    "}";

// Every vm field in this file holds a root VM, so lookups through any thread of a VM meet the same
// API.
HSQUIRRELVM RootOf(HSQUIRRELVM v) {
    return v == nullptr ? nullptr : sqx_getrootvm(v);
}

// A weak reference to the value at idx, held in root's handle.
Sqrat::Object WeakReferenceTo(HSQUIRRELVM v, SQInteger idx) {
    // The handle is taken into the Object before the stack copy is popped, so the weak reference
    // outlives the pop.
    sq_weakref(v, idx);
    HSQOBJECT weak;
    sq_getstackobj(v, -1, &weak);
    Sqrat::Object held(weak, RootOf(v));
    sq_poptop(v);
    return held;
}

// The value a weak reference points at (null once it is gone); a strong reference is returned as is.
Sqrat::Object Resolve(const Sqrat::Object& ref) {
    HSQUIRRELVM v = ref.GetVM();
    if (v == nullptr || ref.IsNull()) return {};
    // A failed target lookup below means the referenced value has been collected, which is read as
    // null.
    if (ref.GetType() != OT_WEAKREF) return ref;
    const HSQOBJECT weak = ref.GetObject();
    HSQOBJECT target;
    if (SQ_FAILED(sqx_getweakreftarget(&weak, &target))) return {};
    return Sqrat::Object(target, v);
}

// The API whose user data the table at idx holds under the instance slot; null when it holds
// none. keep, when given, receives the user data (holding it keeps the API alive).
ScriptAPI* EnvironmentAPI(HSQUIRRELVM v, SQInteger idx, Sqrat::Object* keep = nullptr) {
    if (sq_gettype(v, idx) != OT_TABLE) return nullptr;
    const SQInteger top = sq_gettop(v);
    // Relative indices shift as values are pushed, so idx is made absolute first: with a top of 3,
    // -1 becomes 3. Every path then returns through the settop, leaving the stack as it was found.
    const SQInteger table = idx < 0 ? top + 1 + idx : idx;
    ScriptAPI* api = nullptr;
    sq_pushstring(v, ScriptAPI::kInstanceSlot, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, table)) && sq_gettype(v, -1) == OT_USERDATA) {
        SQUserPointer data = nullptr;
        SQUserPointer tag = nullptr;
        // The tag check keeps any other user datum stored under the same key from being read as an
        // API pointer.
        if (SQ_SUCCEEDED(sq_getuserdata(v, -1, &data, &tag)) && tag == EnvironmentTag() && data != nullptr) {
            api = *static_cast<ScriptAPI**>(data);
            if (keep != nullptr) {
                HSQOBJECT o;
                sq_getstackobj(v, -1, &o);
                *keep = Sqrat::Object(o, RootOf(v));
            }
        }
    }
    sq_settop(v, top);
    return api;
}

SQInteger ReleaseEnvironment(SQUserPointer data, SQInteger) {
    auto* slot = static_cast<ScriptAPI**>(data);
    // The slot is nulled before the delete, so a later read of this user datum yields a null API
    // instead of a deleted one.
    ScriptAPI* api = *slot;
    *slot = nullptr;
    delete api;
    return 0;
}

// Marks an atomic flag for the length of a frame slot.
class FrameScope {
public:
    // The flag is also cleared when a frame slot unwinds by an exception, as the destructor runs
    // then too. UpdateFunction reads it through InFrame to refuse re-entry.
    explicit FrameScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~FrameScope() { flag_ = false; }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

// Walks list in order, calling step on each entry it admits; stops when a call changed the
// list's size or emptied it (the list may change under a call, so each entry is held while it runs).
template <class List, class Admit, class Step>
void Walk(List& list, Admit&& admit, Step&& step) {
    // Indices are used, not iterators, because a step may add to the list, and the entry is copied
    // so it outlives its own removal. If entry 0 of three adds one, the size is then 4, the walk
    // stops, and the rest wait for the next frame.
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto entry = list[i];
        if (!entry || !admit(*entry)) continue;
        const std::size_t before = list.size();
        if (!step(*entry)) return;
        if (list.size() != before || list.empty()) return;
    }
}

// Moves every entry of the lists into out and empties them.
template <class List>
void Drain(List& out, std::initializer_list<List*> lists) {
    // Order is kept, and no lock is taken here: callers hold the mutex of each list.
    for (List* list : lists) {
        for (auto& entry : *list) out.push_back(std::move(entry));
        list->clear();
    }
}

template <class List>
void AppendNonEmpty(List& to, List& from) {
    // Null holders are dropped here, so the active lists take only non-null entries from pending
    // ones.
    for (auto& entry : from) {
        if (entry) to.push_back(std::move(entry));
    }
    from.clear();
}

}  // namespace

bool ScriptExtendPlugin::ScriptTableAlive() const {
    // Update drops a plugin once this turns false, that is once the weak reference to its table
    // finds nothing.
    return !Resolve(scriptTable).IsNull();
}

ScriptAPI::ScriptAPI() {
    // entry_ describes this object to the VM's instance list that LinkEntry adds it to; FindByRoot
    // finds the API through it.
    entry_.instance = this;
    entry_.type = &typeid(ScriptAPI);
}

ScriptAPI::~ScriptAPI() {
    // Acts this API drove keep living in the root's lists; nobody drives them any more.
    if (ScriptAPI* root = vm != nullptr ? FindByRoot(vm) : nullptr; root != nullptr && root != this) {
        std::lock_guard lock(root->actMutex);
        for (ActList* list : {&root->acts, &root->pendingActs}) {
            for (auto& holder : *list) {
                if (holder && holder->owner == this) holder->owner = nullptr;
            }
        }
    }
    Release();
}

Sqrat::Object ScriptAPI::GetTable() const {
    return Resolve(table);
}

void ScriptAPI::SetOwnerOf(const void* player, ScriptAPI* owner) {
    std::lock_guard lock(actMutex);
    for (ActList* list : {&acts, &pendingActs}) {
        for (auto& holder : *list) {
            // owner decides which API's Update drives a holder: Update admits only entries whose
            // owner is that API, and a null owner stops every API driving it.
            if (holder && holder->GetPlayer() == player) holder->owner = owner;
        }
    }
}

void ScriptAPI::LinkEntry() {
    instanceIndex = LinkVMInstanceEntry(vm, &entry_);
}

void ScriptAPI::UnlinkEntry() {
    if (vm != nullptr) UnlinkVMInstanceEntry(vm, &entry_);
    // -1 marks an API that no longer has an entry in any VM.
    instanceIndex = -1;
}

ScriptAPI* ScriptAPI::FindByRoot(HSQUIRRELVM v) {
    return FindVMInstance<ScriptAPI>(v);
}

ScriptAPI* ScriptAPI::FindByEnvironment(HSQUIRRELVM v) {
    if (v == nullptr) return nullptr;
    if (sq_gettop(v) >= 1) {
        // Stack slot 1 is `this` of the native call; functions that the binding script bound to an
        // environment table get that table, so its API is chosen over the root's.
        if (ScriptAPI* api = EnvironmentAPI(v, 1)) return api;
    }
    return FindByRoot(v);
}

bool ScriptAPI::IsRegisteredIn(HSQUIRRELVM v) const {
    // vm is a root, so this is true only when v is a thread of the VM this API was registered in.
    return vm != nullptr && v != nullptr && vm == RootOf(v);
}

void ScriptAPI::TakeClearedActs(ScriptAPI* root, ActList& out) {
    std::lock_guard lock(actMutex);
    // An environment's acts live in the root's lists, so it drains those. Its own mutex is taken
    // before the root's.
    if (root != nullptr && root != this) {
        std::lock_guard rootLock(root->actMutex);
        Drain(out, {&root->acts, &root->pendingActs});
    } else {
        Drain(out, {&acts, &pendingActs});
    }
    actsCleared = false;
}

HRESULT ScriptAPI::Update() {
    // What leaves the lists is destroyed after the frame lock is left (destruction runs scripts).
    ActList droppedActs;
    PluginList droppedPlugins;
    {
        std::lock_guard lock(apiMutex);
        FrameScope frame(inFrame_);
        // An environment API walks the root's acts, but admits only those it owns; the root walks
        // its own lists.
        ScriptAPI* root = vm != nullptr ? FindByRoot(vm) : nullptr;
        if (root == nullptr) root = this;

        Walk(
            plugins, [](ScriptExtendPlugin& p) { return p.module != nullptr && p.updateFrame != nullptr; },
            [&](ScriptExtendPlugin& p) {
                p.updateFrame();
                // A RequestClearPlugins call made during updateFrame is acted on at once: the
                // plugins are drained and the walk stops.
                if (!pluginsCleared) return true;
                std::lock_guard pluginLock(pluginMutex);
                Drain(droppedPlugins, {&plugins});
                pluginsCleared = false;
                return false;
            });
        {
            std::lock_guard pluginLock(pluginMutex);
            // This catches a clear requested before this frame or during the last step, which the
            // walk did not handle; then the non-null pending plugins join the active list.
            if (pluginsCleared) {
                Drain(droppedPlugins, {&plugins, &pendingPlugins});
                pluginsCleared = false;
            }
            AppendNonEmpty(plugins, pendingPlugins);
        }

        Walk(
            root->acts, [this](ActHolder& h) { return h.owner == this && h.GetPlayer() != nullptr; },
            [&](ActHolder& h) {
                h.Update();
                if (!actsCleared) return true;
                TakeClearedActs(root, droppedActs);
                return false;
            });
        // As with plugins, this handles a clear the walk did not reach, for example when it
        // admitted no entry.
        if (actsCleared) TakeClearedActs(root, droppedActs);
        // Pending acts become active only in the root's Update, under the act lock.
        if (root == this) {
            std::lock_guard actLock(actMutex);
            AppendNonEmpty(acts, pendingActs);
        }

        // Plugins whose script table has been collected are moved out; they are destroyed when
        // droppedPlugins goes out of scope after apiMutex is left.
        for (auto it = plugins.begin(); it != plugins.end();) {
            if (*it && !(*it)->ScriptTableAlive()) {
                droppedPlugins.push_back(std::move(*it));
                it = plugins.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = acts.begin(); it != acts.end();) {
            // An act whose environment is no longer referenced is dropped; this scans this API's
            // own acts list.
            if (*it && (*it)->GetEnvReferenceCount() == 0) {
                droppedActs.push_back(std::move(*it));
                it = acts.erase(it);
            } else {
                ++it;
            }
        }
    }
    return S_OK;
}

HRESULT ScriptAPI::PrepareRender() {
    std::lock_guard lock(apiMutex);
    FrameScope frame(inFrame_);
    // Unlike Update, rendering walks this API's own acts whatever their owner, as long as they
    // have a player.
    Walk(
        acts, [](ActHolder& h) { return h.GetPlayer() != nullptr; },
        [](ActHolder& h) {
            h.PrepareRender();
            return true;
        });
    return S_OK;
}

HRESULT ScriptAPI::Render(float x, float y) {
    std::lock_guard lock(apiMutex);
    FrameScope frame(inFrame_);
    Walk(
        acts, [](ActHolder& h) { return h.GetPlayer() != nullptr; },
        [x, y](ActHolder& h) {
            h.Draw(x, y);
            return true;
        });
    return S_OK;
}

HRESULT ScriptAPI::AddEnvironment(std::shared_ptr<ActHolder> holder) {
    // The holder only takes part once the root's next Update moves it from the pending list.
    QueueAct(std::move(holder));
    return S_OK;
}

void ScriptAPI::QueueAct(std::shared_ptr<ActHolder> holder) {
    std::lock_guard lock(actMutex);
    pendingActs.push_back(std::move(holder));
}

ScriptAPI::ActList ScriptAPI::PendingActs() {
    std::lock_guard lock(actMutex);
    // A copy is returned, so the caller may read it while the lists change.
    return pendingActs;
}

void ScriptAPI::RequestClearActs() {
    // dropped is declared before the lock and is destroyed after it, so pending holders are
    // destroyed once actMutex is free; active acts are drained later by a frame slot or by Clear.
    ActList dropped;
    std::lock_guard lock(actMutex);
    actsCleared = true;
    dropped.swap(pendingActs);
}

void ScriptAPI::RequestClearPlugins() {
    // The same order as in RequestClearActs keeps plugin destruction outside pluginMutex.
    PluginList dropped;
    std::lock_guard lock(pluginMutex);
    pluginsCleared = true;
    dropped.swap(pendingPlugins);
}

bool ScriptAPI::InFrame() const {
    return inFrame_;
}

HRESULT ScriptAPI::GetValue(const char* name, int* value) {
    if (name == nullptr || value == nullptr) return E_FAIL;
    auto it = values.find(name);
    // An unknown name gives E_FAIL and leaves *value untouched.
    if (it == values.end()) return E_FAIL;
    *value = it->second;
    return S_OK;
}

HRESULT ScriptAPI::SetValue(const char* name, int value) {
    if (name == nullptr) return E_FAIL;
    // An existing name is overwritten, a new one added.
    values[name] = value;
    return S_OK;
}

bool ScriptAPI::RegisterToVM(HSQUIRRELVM v, const char* name) {
    if (v == nullptr || name == nullptr || *name == '\0') return false;
    HSQUIRRELVM root = RootOf(v);
    Sqrat::RootTable rootTable(root);
    Sqrat::Object slot = rootTable.GetSlot(name);
    Sqrat::Table target;
    // An existing table under this name in the root table is reused; any other value there is
    // replaced by a new table.
    if (slot.GetType() == OT_TABLE) {
        target = Sqrat::Table(slot);
    } else {
        target = Sqrat::Table(root);
        try {
            rootTable.Bind(name, target);
        } catch (const std::exception&) {
            return false;
        }
    }
    return RegisterAPI(target);
}

bool ScriptAPI::RegisterAPI(Sqrat::Table& target) {
    // Registering again releases the earlier registration first.
    if (vm != nullptr) Release();
    HSQUIRRELVM root = RootOf(target.GetVM());
    if (root == nullptr || target.GetType() != OT_TABLE) return false;
    vm = root;
    // The environment table holds the user datum that owns this API, so holding the table strongly
    // would form a cycle that is never collected; it is held weakly instead.
    if (environment_) {
        sq_pushobject(root, target.GetObject());
        table = WeakReferenceTo(root, -1);
        sq_poptop(root);
    } else {
        table = Sqrat::Object(target.GetObject(), root);
    }
    LinkEntry();

    const SQInteger top = sq_gettop(root);
    // "focus" is created as null; then each library function with a native function becomes a
    // named closure in the table. The saved top restores the stack afterwards.
    sq_pushobject(root, target.GetObject());
    sq_pushstring(root, "focus", -1);
    sq_pushnull(root);
    sq_newslot(root, -3, SQFalse);
    for (const LibactFunction& row : LibactFunctions()) {
        if (row.function == nullptr) continue;
        sq_pushstring(root, row.name, -1);
        sq_newclosure(root, row.function, 0);
        sq_setnativeclosurename(root, -1, row.name);
        sq_newslot(root, -3, SQFalse);
    }
    sq_settop(root, top);
    for (const LibactClass& cls : LibactClasses()) {
        if (cls.bind != nullptr) cls.bind(target);
    }

    // Only the binding script can make this false; by then the table is filled and the entry
    // linked, so the registration stays in force.
    bool bound = true;
    try {
        SqratEx::LocalScript script(root);
        script.Run(kBindEnvironmentScript, "Act::ScriptAPI", target);
    } catch (const std::exception& e) {
        platform::log::Write("libact: the functions could not be bound to their table: %s", e.what());
        bound = false;
    }
    sq_settop(root, top);
    return bound;
}

// Does nothing for an API that was never registered or has already been cleared.
void ScriptAPI::Clear() {
    if (vm == nullptr) return;
    std::exception_ptr error;
    if (Sqrat::Object t = GetTable(); !t.IsNull()) {
        try {
            SqratEx::LocalScript script(vm);
            // The script's own "clear" runs first, with the API's table as its environment.
            script.Run("clear();", "", t);
        } catch (...) {
            // Reported to the caller once the rest is cleared: nothing may outlive the VM.
            error = std::current_exception();
        }
    }
    std::vector<Sqrat::Object> envs;
    envs.swap(environments);
    // The list is swapped out first, so a nested Clear cannot change it during the loop. The API's
    // own table is skipped to avoid clearing itself twice.
    for (const Sqrat::Object& weak : envs) {
        Sqrat::Object env = Resolve(weak);
        if (env.IsNull()) continue;
        // The API is held through its user data while it clears: "clear();" may empty its table.
        Sqrat::Object keep;
        sq_pushobject(vm, env.GetObject());
        ScriptAPI* api = EnvironmentAPI(vm, -1, &keep);
        sq_poptop(vm);
        if (api == nullptr || api == this) continue;
        try {
            api->Clear();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    envs.clear();
    // The root only has its flag set and drains at its next Update; when this is the root, the
    // drain just below empties the lists at once and resets the flag.
    if (ScriptAPI* root = FindByRoot(vm)) root->RequestClearActs();

    ActList dropped;
    {
        std::lock_guard lock(actMutex);
        Drain(dropped, {&acts, &pendingActs});
        actsCleared = false;
    }
    // The drained holders are destroyed here, outside actMutex.
    dropped.clear();

    for (auto& plugin : plugins) {
        if (!plugin || plugin->module == nullptr) continue;
        // Each plugin's release function is called at most once, as it is nulled after the call;
        // the plugins themselves stay in the list.
        if (plugin->releaseInstance != nullptr) plugin->releaseInstance();
        plugin->releaseInstance = nullptr;
        plugin->scriptTable = Sqrat::Object();
    }
    UnlinkEntry();
    table = Sqrat::Object();
    vm = nullptr;
    // The first error, from the script or from an environment, is rethrown only after the API is
    // fully detached from the VM.
    if (error) std::rethrow_exception(error);
}

// Unlike Clear, this runs no script and leaves the acts alone; a second call does nothing because
// vm is then null.
void ScriptAPI::Release() {
    if (vm == nullptr) return;
    findHandles.clear();
    PluginList dropped;
    {
        std::lock_guard lock(pluginMutex);
        Drain(dropped, {&plugins, &pendingPlugins});
        pluginsCleared = false;
    }
    for (auto& plugin : dropped) {
        if (plugin) plugin->scriptTable = Sqrat::Object();
    }
    dropped.clear();
    environments.clear();
    UnlinkEntry();
    table = Sqrat::Object();
    vm = nullptr;
}

// ---- "CreateEnv" and "Update" ----

SQInteger ScriptAPI::CreateEnv(HSQUIRRELVM v) {
    // Only a VM whose root has a registered API may create environments.
    ScriptAPI* root = FindByRoot(v);
    if (root == nullptr || !root->IsRegisteredIn(v)) return sq_throwerror(v, "Faild to libact::CreateEnv. Invalid VM.");
    HSQUIRRELVM rootVM = RootOf(v);
    Sqrat::Table env(rootVM);
    auto* api = new ScriptAPI;
    // Set before RegisterAPI so that the environment table is held weakly.
    api->environment_ = true;
    if (!api->RegisterAPI(env)) {
        delete api;
        return sq_throwerror(v, "Faild to libact::CreateEnv. Invalid VM.");
    }
    sq_pushobject(v, env.GetObject());
    // The root records the environment weakly so that its Clear can reach the environment's API
    // without keeping the table alive.
    root->environments.push_back(WeakReferenceTo(v, -1));
    sq_pushstring(v, kInstanceSlot, -1);
    // From here the user datum owns the API and the release hook deletes it when the table is
    // collected; before this point, a failure deletes the API directly.
    auto* slot = static_cast<ScriptAPI**>(sq_newuserdata(v, sizeof(ScriptAPI*)));
    *slot = api;
    sq_settypetag(v, -1, EnvironmentTag());
    sq_setreleasehook(v, -1, &ReleaseEnvironment);
    sq_newslot(v, -3, SQFalse);
    // Setting the slot pops the key and the user datum, leaving the environment table on the stack
    // as the function's result.
    return 1;
}

SQInteger ScriptAPI::UpdateFunction(HSQUIRRELVM v) {
    ScriptAPI* api = FindByEnvironment(v);
    if (api == nullptr || !api->IsRegisteredIn(v)) return sq_throwerror(v, "Faild to libact::Update. Invalid VM.");
    // A frame slot of the same API is running further up this call: its lock is not recursive.
    if (api->InFrame()) return sq_throwerror(v, "Faild to libact::Update. The API is already updating.");
    // The result of Update is not checked, and the script function returns no value.
    api->Update();
    return 0;
}

}  // namespace Act
