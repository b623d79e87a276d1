// inotify watch of a directory tree. Each subdirectory needs its own inotify watch; new
// subdirectories (made or moved in) are added as they appear, renamed ones keep their watch under
// the new path, and those moved out of the tree lose theirs.
#include "app/core/directory_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "app/core/script_guard.h"
#include "platform/text/text.h"

namespace Varnok {

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

struct DirectoryWatch::Thread {
    int inotify = -1;
    int wake = -1;
    std::string root;                  // UTF-8, no trailing slash
    std::map<int, std::string> dirs;   // watch descriptor -> path relative to root ("" for root)
    Sink sink;
    std::thread thread;

    ~Thread() {
        if (inotify >= 0) ::close(inotify);
        if (wake >= 0) ::close(wake);
    }

    // Watches rel and its subdirectories. A folder made while watching is reported (after its watch
    // exists) with what is already inside it, which was made before the watch could see it; an entry
    // made in the instant between the watch and the scan may be reported twice.
    void AddTree(const std::string& rel, bool reportNew) {
        const std::string full = rel.empty() ? root : root + "/" + rel;
        const int wd = inotify_add_watch(inotify, full.c_str(), kWatchMask);
        if (wd < 0) return;
        dirs[wd] = rel;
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

    void Report(WatchAction action, const std::string& rel) {
        std::string name = rel;
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        // Names that have no CP932 form cannot reach the scripts.
        if (auto cp932 = platform::text::Utf8ToCp932(name)) sink(action, *cp932);
    }

    // Forgets the watches of a folder that left the tree and of the folders inside it: the system
    // would go on reporting them under the name they had here.
    void DropDirs(const std::string& gone) {
        for (auto it = dirs.begin(); it != dirs.end();) {
            const std::string& rel = it->second;
            if (rel == gone ||
                (rel.size() > gone.size() && rel.compare(0, gone.size(), gone) == 0 && rel[gone.size()] == '/')) {
                inotify_rm_watch(inotify, it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Keeps watches of a renamed directory tree under its new path.
    void RenameDirs(const std::string& from, const std::string& to) {
        for (auto& [wd, rel] : dirs) {
            if (rel == from) {
                rel = to;
            } else if (rel.size() > from.size() && rel.compare(0, from.size(), from) == 0 && rel[from.size()] == '/') {
                rel = to + rel.substr(from.size());
            }
        }
    }

    void Run() {
        alignas(inotify_event) char buf[16384];
        struct Pending {
            std::uint32_t cookie;
            std::string rel;
            bool isDir;
        };
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {inotify, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            const ssize_t n = ::read(inotify, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return;
            }
            std::vector<Pending> moved;
            auto flushMoved = [&] {
                // A move out of the tree has no new name: to the scripts the entry is gone, and a
                // folder that left is no longer watched.
                for (const auto& p : moved) {
                    if (p.isDir) DropDirs(p.rel);
                    Report(WatchAction::Removed, p.rel);
                }
                moved.clear();
            };
            for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_IGNORED) {
                    dirs.erase(ev->wd);
                    continue;
                }
                // Any event but the second half of the pending move ends that move as a move out,
                // before the event's folder is looked up (it may be the folder that left).
                const bool movedTo = (ev->mask & IN_MOVED_TO) != 0;
                const bool paired = movedTo && !moved.empty() && moved.back().cookie == ev->cookie;
                if (!paired) flushMoved();
                const auto dir = dirs.find(ev->wd);
                if (dir == dirs.end() || ev->len == 0) continue;
                const std::string name(ev->name, strnlen(ev->name, ev->len));
                const std::string rel = dir->second.empty() ? name : dir->second + "/" + name;
                const bool isDir = (ev->mask & IN_ISDIR) != 0;
                if (ev->mask & IN_MOVED_FROM) {
                    moved.push_back({ev->cookie, rel, isDir});
                    continue;
                }
                if (paired) {
                    Report(WatchAction::OldName, moved.back().rel);
                    Report(WatchAction::NewName, rel);
                    if (isDir) RenameDirs(moved.back().rel, rel);
                    moved.pop_back();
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
            flushMoved();
        }
    }
};

DirectoryWatch::StartResult DirectoryWatch::Start(const std::string& path, Sink sink) {
    Stop();
    auto utf8 = platform::text::Cp932ToUtf8(path);
    if (!utf8) return StartResult::NoDirectory;
    for (char& c : *utf8) {
        if (c == '\\') c = '/';
    }
    while (utf8->size() > 1 && utf8->back() == '/') utf8->pop_back();
    std::error_code ec;
    if (utf8->empty() || !std::filesystem::is_directory(*utf8, ec)) return StartResult::NoDirectory;

    auto t = std::make_unique<Thread>();
    t->root = *utf8;
    t->sink = std::move(sink);
    t->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    t->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->inotify < 0 || t->wake < 0) return StartResult::NoThread;
    t->AddTree("", false);
    if (t->dirs.empty()) return StartResult::NoDirectory;
    try {
        Thread* raw = t.get();
        // Nothing that fails on the watch thread (out of memory) may end the program.
        t->thread = std::thread([raw] { RunGuarded("the directory watch", nullptr, [raw] { raw->Run(); }); });
    } catch (const std::system_error&) {
        return StartResult::NoThread;
    }
    thread_ = std::move(t);
    return StartResult::Started;
}

DirectoryWatch::DirectoryWatch() = default;
DirectoryWatch::~DirectoryWatch() { Stop(); }

void DirectoryWatch::Stop() {
    if (thread_ == nullptr) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(thread_->wake, &one, sizeof one);
    if (thread_->thread.joinable()) thread_->thread.join();
    thread_.reset();
}

}  // namespace Varnok
