// Act::ScriptAPI: the bridge between the game's script VM and the act library. The root API is one
// object of the program: start-up registers it with the root table's "libact", and every frame the
// program calls its Update, PrepareRender and Render. Scripts make further APIs, environments,
// through "CreateEnv": each is bound to a table of its own and deleted with that table.
//
// Acts always live in the root's lists, whoever loaded them; an act's owner is the API whose
// Update drives it (the root's Update, or an environment's "Update" called by a script). The root
// admits newly loaded acts, prunes acts no script refers to any more, and draws every act.
//
// Every registered API links an entry into the VM's instance chain (script/sqrat/vm_instance.h);
// the root, registered first, is the first ScriptAPI entry. A "libact" function finds the API it
// acts for by environment (the table it was called through, when that is an environment) or by
// root, and refuses an API that is not registered in the calling VM.
//
// Locks (none recursive): apiMutex for the whole of each frame slot; actMutex for the act queue
// and the clearing of act lists; pluginMutex for the plug-in lists. Objects that leave a list are
// destroyed after its lock is left, so that scripts their destruction runs may queue or clear acts.
//
// Threads: the game thread (the thread of the VM) for everything; AddEnvironment from any thread.
#pragma once

#include <squirrel.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "act/core/result.h"
#include "script/sqrat/table.h"
#include "script/sqrat/vm_instance.h"

namespace Act {

class ScriptAPI;
class ScriptExtendPlugin;

// One loaded act as the host drives it: its document, controller and player live in the concrete
// holder; the host only updates, prepares and draws it, asks whether scripts still refer to it and
// which player it is.
class ActHolder {
public:
    virtual ~ActHolder() = default;
    virtual HRESULT Update() = 0;
    virtual HRESULT PrepareRender() = 0;
    virtual HRESULT Draw(float x, float y) = 0;
    // What the act's environment counts beyond its own: 0 once no script holds the act's table.
    virtual int GetEnvReferenceCount() = 0;
    // The act's player (the instance pointer scripts see in the act table's "pl"); null when none.
    virtual const void* GetPlayer() const = 0;

    ScriptAPI* owner = nullptr;  // whose Update drives the act; null once that API is gone
};

class IScriptAPI {
public:
    virtual HRESULT Update() = 0;
    virtual HRESULT PrepareRender() = 0;
    virtual HRESULT Render(float x, float y) = 0;
    virtual HRESULT AddEnvironment(std::shared_ptr<ActHolder> holder) = 0;
    virtual HRESULT GetValue(const char* name, int* value) = 0;
    virtual HRESULT SetValue(const char* name, int value) = 0;
    virtual ~IScriptAPI() = default;
    virtual bool RegisterToVM(HSQUIRRELVM vm, const char* name) = 0;
    virtual bool RegisterAPI(Sqrat::Table& table) = 0;
    virtual void Clear() = 0;
    virtual void Release() = 0;
};

class ScriptAPI : public IScriptAPI {
public:
    using ActList = std::vector<std::shared_ptr<ActHolder>>;
    using PluginList = std::vector<std::shared_ptr<ScriptExtendPlugin>>;

    ScriptAPI();
    // Runs Release, unlinks the API's chain entry, and leaves acts it owned without an owner.
    ~ScriptAPI() override;
    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;

    // The frame's update: plug-ins, the acts this API owns, and (root) admission and pruning.
    HRESULT Update() override;
    // Every act of the list (the root's holds them all), whatever its owner.
    HRESULT PrepareRender() override;
    HRESULT Render(float x, float y) override;
    // Queues an act; the root's next Update admits it.
    HRESULT AddEnvironment(std::shared_ptr<ActHolder> holder) override;
    HRESULT GetValue(const char* name, int* value) override;
    HRESULT SetValue(const char* name, int value) override;
    // The root-table slot `name` as the API's table: a table there is used, any other value is
    // replaced by a new table.
    bool RegisterToVM(HSQUIRRELVM vm, const char* name) override;
    // Fills table with the "libact" functions bound to it and keeps its VM; a registered API is
    // released first.
    bool RegisterAPI(Sqrat::Table& table) override;
    // Runs the script "clear();" through the table, clears every live environment, drops the acts
    // and plug-ins, and unregisters. A script error of "clear();" is thrown (Sqrat::Exception) once
    // the other steps have run.
    void Clear() override;
    // Closes open searches, drops the plug-ins and forgets the VM (used by no step).
    void Release() override;

    // The API of the environment table the call came through (`this`), else the root; null when none.
    static ScriptAPI* FindByEnvironment(HSQUIRRELVM v);
    // The first ScriptAPI of v's chain.
    static ScriptAPI* FindByRoot(HSQUIRRELVM v);
    // Registered in the VM (or a coroutine) of v.
    bool IsRegisteredIn(HSQUIRRELVM v) const;

    // "ClearAct": the next Update of this API empties the root's act lists.
    void RequestClearActs();
    // "ClearPlugin": the next Update of this API empties its plug-in lists.
    void RequestClearPlugins();
    // Queues a loaded act (as AddEnvironment) under actMutex.
    void QueueAct(std::shared_ptr<ActHolder> holder);
    // "CaptureAct": every act (running or queued) of that player gets owner.
    void SetOwnerOf(const void* player, ScriptAPI* owner);
    // The API's table (null once it is gone).
    Sqrat::Object GetTable() const;
    // A copy of the acts and queued acts.
    ActList Acts() const { return acts; }
    ActList PendingActs();

    // True while a frame slot of this API runs (a script inside it may not start another).
    bool InFrame() const;

    // The natives "CreateEnv" (by root) and "Update" (by environment).
    static SQInteger CreateEnv(HSQUIRRELVM v);
    static SQInteger UpdateFunction(HSQUIRRELVM v);

    // The table slot an environment's user data is kept in.
    static constexpr const char* kInstanceSlot = "_libact_api_instance";

    // The script class "CSV" (csv.h) and the script type of a plug-in's table slot (plugin.h).
    class StringArray2D;
    class PluginHolder;

    std::mutex apiMutex;
    HSQUIRRELVM vm = nullptr;
    int instanceIndex = -1;
    // The root keeps its table; an environment refers to its table weakly, so that the API goes
    // when scripts let go of the table.
    Sqrat::Object table;
    std::vector<Sqrat::Object> environments;  // weak references to environment tables
    std::map<std::string, int> values;
    int logLevel = 5;
    ActList acts;
    ActList pendingActs;
    std::mutex actMutex;
    bool actsCleared = false;
    PluginList plugins;
    PluginList pendingPlugins;
    std::mutex pluginMutex;
    bool pluginsCleared = false;
    std::vector<std::string> pluginFolders;
    bool loadPluginsFromMemory = false;
    // Open "FindFirstFile" searches come with the file functions; closed by Release.
    std::map<int, std::shared_ptr<void>> findHandles;
    int lastFindId = 0;

private:
    void LinkEntry();
    void UnlinkEntry();
    // Under actMutex: both lists of the root emptied into `out`, actsCleared reset.
    void TakeClearedActs(ScriptAPI* root, ActList& out);

    VMInstanceEntry entry_;
    bool environment_ = false;  // made by "CreateEnv"
    std::atomic<bool> inFrame_{false};  // a frame slot runs (a script inside may not re-enter)
};

// A plug-in loaded by "LoadPlugin": its module and the exports the host calls. Loading and
// unloading modules come with the plug-in functions; the host only calls what a plug-in has.
class ScriptExtendPlugin {
public:
    virtual ~ScriptExtendPlugin() = default;

    void* module = nullptr;
    bool fromMemory = false;
    void (*initInstance)() = nullptr;
    void (*releaseInstance)() = nullptr;
    void (*updateFrame)() = nullptr;
    // Weak reference to the table "LoadPlugin" returned; the plug-in stays listed while it lives.
    Sqrat::Object scriptTable;

    bool ScriptTableAlive() const;
};

}  // namespace Act
