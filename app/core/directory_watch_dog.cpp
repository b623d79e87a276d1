// The script class "DirectoryWatchDog" and the hand-over of changes to the game thread.
#include "app/core/directory_watch_dog.h"

#include "app/core/script_guard.h"
#include "app/core/system.h"
#include "app/core/update_signal.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// The engine object is one per process; watchers made by scripts find it here.
std::weak_ptr<System>& EngineSystem() {
    static std::weak_ptr<System> system;
    return system;
}

}  // namespace

DirectoryWatchDog::DirectoryWatchDog() = default;

DirectoryWatchDog::~DirectoryWatchDog() {
    watch_.Stop();
    if (auto system = EngineSystem().lock()) {
        for (Sqrat::Object* o : {&Added, &Removed, &OldName, &NewName, &Modifed}) system->ReleaseSqObject(*o);
    }
}

bool DirectoryWatchDog::Init(const std::string& path) {
    const unsigned generation = ++generation_;
    std::weak_ptr<DirectoryWatchDog> weak = weak_from_this();
    std::weak_ptr<System> weakSystem = EngineSystem();
    const auto result = watch_.Start(path, [weak, weakSystem, generation](WatchAction action, const std::string& name) {
        auto system = weakSystem.lock();
        if (system == nullptr) return;
        ConnectTask(system->GetUpdateSignal(), [weak, generation, action, name] {
            auto self = weak.lock();
            if (self != nullptr && self->generation_ == generation) self->Dispatch(action, name);
        });
    });
    return result != DirectoryWatch::StartResult::NoThread;
}

void DirectoryWatchDog::Dispatch(WatchAction action, const std::string& name) {
    const Sqrat::Object* callback = nullptr;
    switch (action) {
        case WatchAction::Added: callback = &Added; break;
        case WatchAction::Removed: callback = &Removed; break;
        case WatchAction::Modified: callback = &Modifed; break;
        case WatchAction::OldName: callback = &OldName; break;
        case WatchAction::NewName: callback = &NewName; break;
    }
    // Only a function written in script is called; anything else drops the change.
    if (callback == nullptr || callback->GetType() != OT_CLOSURE) return;
    auto system = EngineSystem().lock();
    if (system == nullptr) return;
    RunGuarded("a DirectoryWatchDog callback", system->GetVM(),
               [&] { Sqrat::Function(system->GetScriptTable(), *callback).Execute(name); });
}

void RegisterDirectoryWatchDog(Sqrat::TableBase& varnok, const std::shared_ptr<System>& system) {
    EngineSystem() = system;
    Sqrat::Class<DirectoryWatchDog, Sqrat::SharedPoolAllocator<DirectoryWatchDog>> cls(varnok.GetVM(),
                                                                                      "DirectoryWatchDog");
    cls.Func("Init", [](DirectoryWatchDog* self, std::string path) {
           // A thread that cannot start is a script error the script may catch, never a C++
           // exception through the VM.
           if (!self->Init(path)) throw Sqrat::Exception("boost::thread_resource_error");
       })
        .Var("Added", &DirectoryWatchDog::Added)
        .Var("Removed", &DirectoryWatchDog::Removed)
        .Var("OldName", &DirectoryWatchDog::OldName)
        .Var("NewName", &DirectoryWatchDog::NewName)
        .Var("Modifed", &DirectoryWatchDog::Modifed);
    varnok.Bind("DirectoryWatchDog", cls);
}

}  // namespace Varnok
