// "DirectoryWatchDog" from script: changes reach the callbacks on the game thread, in order, and a
// watcher dropped with changes still waiting is never touched.
#include "app/core/directory_watch_dog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/tests/system_fixture.h"

namespace {

namespace fs = std::filesystem;

using qvtest::PumpUntil;

// Gives each test its own folder from mkdtemp, which fills in the XXXXXX of the writable buffer in
// place. The folder's path is passed to scripts as ::dir before any test script runs.
class DirectoryWatchDogTest : public qvtest::SystemFixture {
protected:
    void SetUp() override {
        SystemFixture::SetUp();
        std::string tmpl = (fs::temp_directory_path() / "qv-watchdog-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        RunScript("::dir <- \"" + root_.string() + "\";");
    }
    void TearDown() override {
        SystemFixture::TearDown();
        fs::remove_all(root_);
    }

    fs::path root_;
    std::vector<std::string> seen_;
};

// Modifed is set to null, so writing a.txt reports only its creation. Names are relative to the
// watched folder and use backslash separators.
TEST_F(DirectoryWatchDogTest, CallbacksRunOnTheGameThreadInOrder) {
    RunScript(R"(
        ::dog <- varnok.DirectoryWatchDog();
        dog.Added = function(name) { ::note("added " + name); };
        dog.Removed = function(name) { ::note("removed " + name); };
        dog.OldName = function(name) { ::note("old " + name); };
        dog.NewName = function(name) { ::note("new " + name); };
        dog.Modifed = null;  // changes of this kind are dropped
        dog.Init(dir);)");
    fs::create_directory(root_ / "sub");
    std::vector<std::string> notes;
    // Waits for the folder's own note before writing inside it, so the later changes come after it
    // and the whole list keeps a fixed order.
    ASSERT_TRUE(PumpUntil(*system_, [&] {
        for (auto& n : TakeNotes()) notes.push_back(n);
        return notes.size() >= 1;
    }));
    std::ofstream(root_ / "sub" / "a.txt") << "x";
    fs::rename(root_ / "sub" / "a.txt", root_ / "sub" / "b.txt");
    fs::remove(root_ / "sub" / "b.txt");
    ASSERT_TRUE(PumpUntil(*system_, [&] {
        for (auto& n : TakeNotes()) notes.push_back(n);
        return notes.size() >= 5;
    }));
    EXPECT_EQ((std::vector<std::string>{"added sub", "added sub\\a.txt", "old sub\\a.txt", "new sub\\b.txt",
                                        "removed sub\\b.txt"}),
              notes);
    // A missing folder is no error: the watcher stays idle.
    RunScript("dog.Init(dir + \"/missing\"); ::dog = null;");
}

// The sleep lets the twenty creations queue for the game thread with no Update to run them. Once
// the script drops the watcher, five steps pass and no Added callback runs.
TEST_F(DirectoryWatchDogTest, DroppingAWatcherWithChangesWaitingIsSafe) {
    RunScript(R"(
        ::dog <- varnok.DirectoryWatchDog();
        dog.Added = function(name) { ::note("added " + name); };
        dog.Init(dir);)");
    for (int i = 0; i < 20; ++i) std::ofstream(root_ / ("f" + std::to_string(i))) << "";
    // Let the changes queue up as tasks without running them, then drop the watcher.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RunScript("::dog = null;");
    for (int i = 0; i < 5; ++i) system_->Update();
    EXPECT_TRUE(TakeNotes().empty());
}

}  // namespace
