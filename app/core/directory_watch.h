// Varnok::DirectoryWatch: watches a directory tree with inotify on a thread of its own and reports
// each change to a sink, in the order the system reported them. The sink runs on the watch
// thread; DirectoryWatchDog hands the changes over to the game thread. A move out of the tree is
// reported some milliseconds late: only the lack of a second half tells it from a rename.
//
// Threads: Start, Stop and the destructor on one owner thread; the sink on the watch thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Varnok {

enum class WatchAction { Added = 1, Removed = 2, Modified = 3, OldName = 4, NewName = 5 };

class DirectoryWatch {
public:
    // action, and the entry's path relative to the watched directory in CP932, subdirectories
    // joined with '\' as the game's scripts expect.
    using Sink = std::function<void(WatchAction, const std::string&)>;

    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    enum class StartResult { Started, NoDirectory, NoThread };
    // Stops a watch already running, then watches path (CP932) and its subdirectories.
    StartResult Start(const std::string& path, Sink sink);
    // Wakes the watch thread and waits for it; no sink call happens after it returns.
    void Stop();
    bool Running() const { return thread_ != nullptr; }

private:
    struct Thread;
    std::unique_ptr<Thread> thread_;
};

}  // namespace Varnok
