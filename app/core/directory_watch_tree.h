// Varnok::DirectoryWatchTree: the inotify watches of one directory tree and the turning of their
// events into changes for a DirectoryWatch sink. DirectoryWatch reads the events on its thread
// and hands each read to Decode; tests hand it the system's events split into reads of their own.
//
// Threads: one at a time (DirectoryWatch watches the root on its owner thread before the watch
// thread starts, and does everything else on the watch thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/core/directory_watch.h"

namespace Varnok {

class DirectoryWatchTree {
public:
    // root: UTF-8, no trailing slash. Makes the inotify descriptor (non-blocking).
    DirectoryWatchTree(std::string root, DirectoryWatch::Sink sink);
    ~DirectoryWatchTree();
    DirectoryWatchTree(const DirectoryWatchTree&) = delete;
    DirectoryWatchTree& operator=(const DirectoryWatchTree&) = delete;

    // The descriptor to poll and read; negative when the system gave none.
    int Descriptor() const { return inotify_; }
    // Watches the root and its subdirectories; false when the root cannot be watched.
    bool WatchRoot();

    // Reports the changes in the events of one read, in their order. The system queues the second
    // half of a move (IN_MOVED_TO) right after its first, yet a read may fall between the two: a
    // first half that ends the read stays open until the next read or EndMove.
    void Decode(const char* events, std::size_t size);
    // True while a move's first half waits for its second.
    bool MoveOpen() const { return moved_.has_value(); }
    // No second half came: the entry left the tree.
    void EndMove();

private:
    struct Move {
        std::uint32_t cookie;
        std::string rel;
        bool isDir;
    };

    void AddTree(const std::string& rel, bool reportNew);
    void Report(WatchAction action, const std::string& rel);
    void DropDirs(const std::string& gone);
    void RenameDirs(const std::string& from, const std::string& to);

    int inotify_ = -1;
    std::string root_;
    std::map<int, std::string> dirs_;  // watch descriptor -> path relative to root ("" for root)
    DirectoryWatch::Sink sink_;
    std::optional<Move> moved_;  // the first half of a move, waiting for its second
};

}  // namespace Varnok
