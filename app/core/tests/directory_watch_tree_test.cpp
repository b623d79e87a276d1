// DirectoryWatchTree: the system's events for a change come out as the same changes whether they
// arrive in one read or split over several, the two halves of a rename among them.
#include "app/core/directory_watch_tree.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Varnok {
namespace {

namespace fs = std::filesystem;
using Change = std::pair<int, std::string>;

// Creates or empties the file; the cases only need the event it causes.
void WriteFile(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << "";
}

// mkdtemp replaces the XXXXXX inside tmpl's own buffer and returns that buffer, which becomes the
// path before tmpl goes away.
fs::path MakeTempDir(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string();
    return mkdtemp(tmpl.data());
}

// Every event queued on fd, one string each.
std::vector<std::string> ReadEvents(int fd) {
    std::vector<std::string> events;
    // Aligned so an event header can sit at the start of the buffer.
    alignas(inotify_event) char buf[16384];
    for (;;) {
        // Keeps reading until a read yields no bytes or fails, collecting every queued event.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            inotify_event ev;
            // Copied out rather than cast, so the header is read without relying on the alignment
            // of an offset inside buf.
            std::memcpy(&ev, buf + off, sizeof ev);
            // One event is the fixed header plus ev.len name bytes; the next one starts right
            // after.
            const ssize_t size = static_cast<ssize_t>(sizeof ev + ev.len);
            // Each event is kept as its raw bytes, so the test can replay them one per Decode call
            // or all joined.
            events.emplace_back(buf + off, static_cast<std::size_t>(size));
            off += size;
        }
    }
    return events;
}

struct TreeCase {
    const char* name;
    std::function<void(const fs::path& root)> setUp;  // before the watch
    std::function<void(const fs::path& root, const fs::path& outside)> act;
    bool endsOpen;  // the events end with a move's first half alone
    // Pairs of a WatchAction as int and a path relative to the root, with "\\" between folders.
    std::vector<Change> expected;
};

TEST(DirectoryWatchTreeTest, ChangesDoNotDependOnWhereReadsSplitTheEvents) {
    const TreeCase cases[] = {
        {"file renamed",
         [](const fs::path& r) { WriteFile(r / "a.txt"); },
         [](const fs::path& r, const fs::path&) { fs::rename(r / "a.txt", r / "b.txt"); },
         false,
         {{4, "a.txt"}, {5, "b.txt"}}},
        {"renamed folder keeps its watches",
         [](const fs::path& r) { fs::create_directories(r / "old" / "deep"); },
         [](const fs::path& r, const fs::path&) {
             fs::rename(r / "old", r / "moved");
             // A file in the renamed folder's subfolder shows that subfolder's watch now reports
             // under the new name.
             WriteFile(r / "moved" / "deep" / "x.dat");
         },
         false,
         {{4, "old"}, {5, "moved"}, {1, "moved\\deep\\x.dat"}}},
        {"file moved out",
         [](const fs::path& r) { WriteFile(r / "a.txt"); },
         [](const fs::path& r, const fs::path& out) { fs::rename(r / "a.txt", out / "a.txt"); },
         true,
         {{2, "a.txt"}}},
        {"move out ended by the next change",
         [](const fs::path& r) { WriteFile(r / "a.txt"); },
         [](const fs::path& r, const fs::path& out) {
             fs::rename(r / "a.txt", out / "a.txt");
             // The marker's event closes the waiting move, so the moved-out file is reported
             // before the marker.
             WriteFile(r / "marker");
         },
         false,
         {{2, "a.txt"}, {1, "marker"}}},
        {"folder moved out is forgotten",
         [](const fs::path& r) { fs::create_directories(r / "out" / "deep"); },
         [](const fs::path& r, const fs::path& out) {
             fs::rename(r / "out", out / "gone");
             // These writes happen after the folder left the root, and the expected list shows
             // they must produce no change.
             WriteFile(out / "gone" / "x.txt");
             WriteFile(out / "gone" / "deep" / "y.txt");
         },
         false,
         {{2, "out"}}},
    };
    for (const TreeCase& c : cases) {
        for (const bool oneEventPerRead : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (oneEventPerRead ? ", one event per read" : ", one read"));
            const fs::path root = MakeTempDir("qv-watch-tree-XXXXXX");
            const fs::path outside = MakeTempDir("qv-watch-tree-outside-XXXXXX");
            c.setUp(root);
            std::vector<Change> changes;
            DirectoryWatchTree tree(root.string(), [&](WatchAction a, const std::string& name) {
                changes.emplace_back(static_cast<int>(a), name);
            });
            // A negative descriptor would mean no watch instance was made.
            ASSERT_GE(tree.Descriptor(), 0);
            // Runs after setUp, so the folders made there already exist when the root is watched,
            // as the rename cases need.
            ASSERT_TRUE(tree.WatchRoot());
            c.act(root, outside);
            // The changes are done, so all their events are queued: the reads below are ours to cut.
            std::vector<std::string> reads = ReadEvents(tree.Descriptor());
            // Joins every event into one read to compare against the one-event-per-read run.
            if (!oneEventPerRead) {
                std::string all;
                for (const std::string& e : reads) all += e;
                reads.assign(1, all);
            }
            for (const std::string& r : reads) {
                // Copied into an aligned buffer because std::string storage makes no promise of
                // inotify_event alignment.
                alignas(inotify_event) char buf[16384];
                ASSERT_LE(r.size(), sizeof buf);
                std::memcpy(buf, r.data(), r.size());
                tree.Decode(buf, r.size());
            }
            EXPECT_EQ(c.endsOpen, tree.MoveOpen());
            if (c.endsOpen) {
                // Nothing is said of the move until its wait ends.
                EXPECT_EQ(std::vector<Change>(c.expected.begin(), c.expected.end() - 1), changes);
            }
            // Ending the wait reports a lone move's first half, so the full expected list holds
            // only after this call.
            tree.EndMove();
            EXPECT_FALSE(tree.MoveOpen());
            EXPECT_EQ(c.expected, changes);
            fs::remove_all(root);
            fs::remove_all(outside);
        }
    }
}

}  // namespace
}  // namespace Varnok
