// inotify watches of a directory tree. Each subdirectory needs its own inotify watch; new
// subdirectories (made or moved in) are added as they appear, renamed ones keep their watch under
// the new path, and those moved out of the tree lose theirs.
#include "app/core/directory_watch_tree.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace Varnok {

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

DirectoryWatchTree::DirectoryWatchTree(std::string root, DirectoryWatch::Sink sink)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), root_(std::move(root)), sink_(std::move(sink)) {}

DirectoryWatchTree::~DirectoryWatchTree() {
    if (inotify_ >= 0) ::close(inotify_);
}

bool DirectoryWatchTree::WatchRoot() {
    AddTree("", false);
    return !dirs_.empty();
}

// Watches rel and its subdirectories. A folder made while watching is reported (after its watch
// exists) with what is already inside it, which was made before the watch could see it; an entry
// made in the instant between the watch and the scan may be reported twice.
void DirectoryWatchTree::AddTree(const std::string& rel, bool reportNew) {
    const std::string full = rel.empty() ? root_ : root_ + "/" + rel;
    const int wd = inotify_add_watch(inotify_, full.c_str(), kWatchMask);
    if (wd < 0) return;
    dirs_[wd] = rel;
    // The listing is taken before the folder is reported, so whatever is made after the report
    // arrives through the watch alone.
    std::vector<std::pair<std::string, bool>> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec)) {
        children.emplace_back(
            rel.empty() ? it->path().filename().string() : rel + "/" + it->path().filename().string(),
            it->is_directory(ec) && !it->is_symlink(ec));
    }
    if (reportNew) Report(WatchAction::Added, rel);
    for (const auto& [child, isDir] : children) {
        if (isDir) {
            AddTree(child, reportNew);
        } else if (reportNew) {
            Report(WatchAction::Added, child);
        }
    }
}

void DirectoryWatchTree::Report(WatchAction action, const std::string& rel) {
    std::string name = rel;
    for (char& c : name) {
        if (c == '/') c = '\\';
    }
    // Names that have no CP932 form cannot reach the scripts.
    if (auto cp932 = platform::text::Utf8ToCp932(name)) sink_(action, *cp932);
}

// Forgets the watches of a folder that left the tree and of the folders inside it: the system
// would go on reporting them under the name they had here.
void DirectoryWatchTree::DropDirs(const std::string& gone) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
        const std::string& rel = it->second;
        if (rel == gone ||
            (rel.size() > gone.size() && rel.compare(0, gone.size(), gone) == 0 && rel[gone.size()] == '/')) {
            inotify_rm_watch(inotify_, it->first);
            it = dirs_.erase(it);
        } else {
            ++it;
        }
    }
}

// Keeps watches of a renamed directory tree under its new path.
void DirectoryWatchTree::RenameDirs(const std::string& from, const std::string& to) {
    for (auto& [wd, rel] : dirs_) {
        if (rel == from) {
            rel = to;
        } else if (rel.size() > from.size() && rel.compare(0, from.size(), from) == 0 &&
                   rel[from.size()] == '/') {
            rel = to + rel.substr(from.size());
        }
    }
}

void DirectoryWatchTree::EndMove() {
    if (!moved_) return;
    // A move out of the tree has no new name: to the scripts the entry is gone, and a folder that
    // left is no longer watched.
    const Move move = std::move(*moved_);
    moved_.reset();
    if (move.isDir) DropDirs(move.rel);
    Report(WatchAction::Removed, move.rel);
}

void DirectoryWatchTree::Decode(const char* events, std::size_t size) {
    for (std::size_t off = 0; off + sizeof(inotify_event) <= size;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
        off += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_IGNORED) {
            dirs_.erase(ev->wd);
            continue;
        }
        // Any event but the second half of the open move ends that move as a move out, before the
        // event's folder is looked up (it may be the folder that left).
        const bool movedTo = (ev->mask & IN_MOVED_TO) != 0;
        const bool paired = movedTo && moved_ && moved_->cookie == ev->cookie;
        if (!paired) EndMove();
        const auto dir = dirs_.find(ev->wd);
        if (dir == dirs_.end() || ev->len == 0) {
            // A second half in no watched folder: the entry left the tree.
            if (paired) EndMove();
            continue;
        }
        const std::string name(ev->name, strnlen(ev->name, ev->len));
        const std::string rel = dir->second.empty() ? name : dir->second + "/" + name;
        const bool isDir = (ev->mask & IN_ISDIR) != 0;
        if (ev->mask & IN_MOVED_FROM) {
            moved_ = Move{ev->cookie, rel, isDir};
            continue;
        }
        if (paired) {
            Report(WatchAction::OldName, moved_->rel);
            Report(WatchAction::NewName, rel);
            if (isDir) RenameDirs(moved_->rel, rel);
            moved_.reset();
            continue;
        }
        if (movedTo) {
            // A folder moved in from outside is watched from now on.
            if (isDir) AddTree(rel, false);
            Report(WatchAction::Added, rel);
            continue;
        }
        if (ev->mask & IN_CREATE) {
            if (isDir) {
                AddTree(rel, true);
            } else {
                Report(WatchAction::Added, rel);
            }
        } else if (ev->mask & IN_DELETE) {
            Report(WatchAction::Removed, rel);
        } else if (ev->mask & IN_MODIFY) {
            Report(WatchAction::Modified, rel);
        }
    }
}

}  // namespace Varnok
