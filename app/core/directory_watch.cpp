// The watch thread: waits for inotify events or the wake from Stop and hands each read to the tree.
#include "app/core/directory_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/directory_watch_tree.h"
#include "app/core/script_guard.h"
#include "platform/text/text.h"

namespace Varnok {

namespace {

// How long a move's first half waits for its second before it counts as a move out of the tree.
// The system queues the two within one rename, so only a renaming thread held off the processor
// between them keeps the second half away for long.
constexpr int kSecondHalfWaitMs = 20;

}  // namespace

struct DirectoryWatch::Thread {
    int wake = -1;
    DirectoryWatchTree tree;
    std::thread thread;

    Thread(std::string root, Sink sink) : tree(std::move(root), std::move(sink)) {}
    ~Thread() {
        if (wake >= 0) ::close(wake);
    }

    void Run() {
        alignas(inotify_event) char buf[16384];
        for (;;) {
            pollfd fds[2] = {{wake, POLLIN, 0}, {tree.Descriptor(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, tree.MoveOpen() ? kSecondHalfWaitMs : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A move still open at Stop is dropped like the events not read yet.
            if (fds[0].revents != 0) return;
            if (ready == 0) {
                tree.EndMove();
                continue;
            }
            const ssize_t n = ::read(tree.Descriptor(), buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return;
            }
            tree.Decode(buf, static_cast<std::size_t>(n));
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

    auto t = std::make_unique<Thread>(*utf8, std::move(sink));
    t->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->tree.Descriptor() < 0 || t->wake < 0) return StartResult::NoThread;
    if (!t->tree.WatchRoot()) return StartResult::NoDirectory;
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
