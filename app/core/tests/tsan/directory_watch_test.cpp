/*
 * Runs a DirectoryWatch on a fresh temporary folder and checks which changes its callback reports,
 * in what order and under which relative names. The callback runs on the watch's own thread, so it
 * appends each (action, name) pair under a mutex and wakes the test thread, which collects the
 * batch through Take. The tests pin each action by its integer: a creation is 1, a removal 2, a
 * modification 3, and a rename is the pair 4 then 5, old name first.
 */
#include "app/core/directory_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Varnok {
namespace {

namespace fs = std::filesystem;
using Change = std::pair<int, std::string>;

class DirectoryWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qv-watch-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
    }
    void TearDown() override {
        // Stopping comes before the folder is deleted, so the callback, which uses this fixture's
        // members, is not fed the deletions.
        watch_.Stop();
        fs::remove_all(root_);
    }
    void Start() {
        ASSERT_EQ(DirectoryWatch::StartResult::Started,
                  watch_.Start(root_.string(), [this](WatchAction a, const std::string& name) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      changes_.emplace_back(static_cast<int>(a), name);
                      cv_.notify_all();
                  }));
    }
    // Waits (bounded) until n changes arrived and takes them.
    std::vector<Change> Take(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait is capped at five seconds and returns whatever has arrived, so a missing change
        // fails the comparison instead of hanging; Take(0) returns at once.
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return changes_.size() >= n; });
        std::vector<Change> out;
        // Swapping leaves the list empty, so the next Take counts only changes made after this
        // one.
        out.swap(changes_);
        return out;
    }
    void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path root_;
    DirectoryWatch watch_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Change> changes_;
};

TEST_F(DirectoryWatchTest, ReportsCreateModifyRenameDeleteInOrder) {
    Start();
    WriteFile(root_ / "a.txt", "");
    EXPECT_EQ((std::vector<Change>{{1, "a.txt"}}), Take(1));
    { std::ofstream(root_ / "a.txt", std::ios::app) << "more"; }
    EXPECT_EQ((std::vector<Change>{{3, "a.txt"}}), Take(1));
    fs::rename(root_ / "a.txt", root_ / "b.txt");
    EXPECT_EQ((std::vector<Change>{{4, "a.txt"}, {5, "b.txt"}}), Take(2));
    fs::remove(root_ / "b.txt");
    EXPECT_EQ((std::vector<Change>{{2, "b.txt"}}), Take(1));
}

TEST_F(DirectoryWatchTest, SubdirectoriesReportRelativeNames) {
    fs::create_directories(root_ / "old" / "deep");
    Start();
    WriteFile(root_ / "old" / "deep" / "x.dat", "");
    EXPECT_EQ((std::vector<Change>{{1, "old\\deep\\x.dat"}}), Take(1));
    fs::create_directory(root_ / "new");
    EXPECT_EQ((std::vector<Change>{{1, "new"}}), Take(1));
    WriteFile(root_ / "new" / "y.dat", "");
    EXPECT_EQ((std::vector<Change>{{1, "new\\y.dat"}}), Take(1));
    // A renamed folder keeps reporting under its new name.
    fs::rename(root_ / "old", root_ / "moved");
    EXPECT_EQ((std::vector<Change>{{4, "old"}, {5, "moved"}}), Take(2));
    fs::remove(root_ / "moved" / "deep" / "x.dat");
    EXPECT_EQ((std::vector<Change>{{2, "moved\\deep\\x.dat"}}), Take(1));
}

// A folder moved out of the tree is reported as removed (2), not renamed, and a folder moved in is
// reported as added (1), with its subfolders watched again.
TEST_F(DirectoryWatchTest, FoldersMovedOutAreForgottenAndFoldersMovedInAreWatched) {
    std::string tmpl = (fs::temp_directory_path() / "qv-watch-outside-XXXXXX").string();
    const fs::path outside = mkdtemp(tmpl.data());
    fs::create_directories(root_ / "out" / "deep");
    Start();
    fs::rename(root_ / "out", outside / "gone");
    EXPECT_EQ((std::vector<Change>{{2, "out"}}), Take(1));
    // Changes in the folder (and its subfolders) now outside are not reported under the old name.
    WriteFile(outside / "gone" / "x.txt", "");
    WriteFile(outside / "gone" / "deep" / "y.txt", "");
    // The marker is the only change expected, so taking exactly that one change shows the two
    // writes outside were not reported before it.
    WriteFile(root_ / "marker", "");
    EXPECT_EQ((std::vector<Change>{{1, "marker"}}), Take(1));
    // Moved back in under another name, the folder and its subfolders are watched again.
    fs::rename(outside / "gone", root_ / "back");
    EXPECT_EQ((std::vector<Change>{{1, "back"}}), Take(1));
    WriteFile(root_ / "back" / "deep" / "z.txt", "");
    EXPECT_EQ((std::vector<Change>{{1, "back\\deep\\z.txt"}}), Take(1));
    fs::remove_all(outside);
}

TEST_F(DirectoryWatchTest, StopEndsReportsAndMissingFoldersAreRefused) {
    DirectoryWatch other;
    EXPECT_EQ(DirectoryWatch::StartResult::NoDirectory,
              other.Start((root_ / "missing").string(), [](WatchAction, const std::string&) {}));
    EXPECT_FALSE(other.Running());
    Start();
    watch_.Stop();
    EXPECT_FALSE(watch_.Running());
    WriteFile(root_ / "late.txt", "");
    EXPECT_TRUE(Take(0).empty());
    // Start again on the same object: the old watch is gone, the new one reports.
    Start();
    WriteFile(root_ / "again.txt", "");
    EXPECT_EQ((std::vector<Change>{{1, "again.txt"}}), Take(1));
}

}  // namespace
}  // namespace Varnok
