// Varnok::DirectoryWatchDog, the script class "DirectoryWatchDog": watches a directory tree and
// calls the script function in "Added", "Removed", "Modifed", "OldName" or "NewName" with the
// changed entry's relative CP932 name, on the game thread, one call per change in the order the
// changes were reported.
//
// Threads: everything here on the game thread; the watch thread only hands changes over through
// the engine's update signal. A hand-over task holds the watcher weakly, so a watcher that scripts
// dropped (or re-"Init"ed) is never touched by changes still waiting.
#pragma once

#include <memory>
#include <string>

#include "app/core/directory_watch.h"
#include "script/sqrat/object.h"
#include "script/sqrat/table.h"

namespace Varnok {

class System;

class DirectoryWatchDog : public std::enable_shared_from_this<DirectoryWatchDog> {
public:
    DirectoryWatchDog();
    ~DirectoryWatchDog();
    DirectoryWatchDog(const DirectoryWatchDog&) = delete;
    DirectoryWatchDog& operator=(const DirectoryWatchDog&) = delete;

    // Stops any watch, then watches path and its subdirectories. A missing directory leaves the
    // watcher idle; false only when the watch thread cannot start.
    bool Init(const std::string& path);

    Sqrat::Object Added;
    Sqrat::Object Removed;
    Sqrat::Object OldName;
    Sqrat::Object NewName;
    Sqrat::Object Modifed;  // the script name is spelled so

private:
    void Dispatch(WatchAction action, const std::string& name);

    DirectoryWatch watch_;
    // Bumped by every Init: changes of an earlier watch still waiting are dropped.
    unsigned generation_ = 0;
};

// The class "DirectoryWatchDog" in the engine's script table; callbacks get the system's "varnok"
// table as environment and reach the game thread through its update signal.
void RegisterDirectoryWatchDog(Sqrat::TableBase& varnok, const std::shared_ptr<System>& system);

}  // namespace Varnok
