/*
 * Tests InstanceLock, with each test's lock files kept in a runtime directory of its own. The
 * tests check that a folder has only one holder, across objects, processes and different spellings
 * of its path. They also check that other folders and other names lock separately, that a spawned
 * program does not keep the lock, and that an unusable XDG_RUNTIME_DIR falls back to
 * /tmp/qavrin-<uid>. SetUp points XDG_RUNTIME_DIR at a fresh directory; TearDown restores the
 * variable and deletes the tree.
 */
#include "platform/lock/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace platform {
namespace {
namespace fs = std::filesystem;
using Result = InstanceLock::Result;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID in the name keeps test processes that run at the same time apart.
        root_ = fs::temp_directory_path() / ("qv_lock_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        // The directory is made owner-only, as a runtime directory is.
        fs::permissions(root_ / "run", fs::perms::owner_all);
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
        // Lock files of the test go to a runtime directory of its own.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) oldRuntime_ = old;
        hadRuntime_ = old != nullptr;
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    void TearDown() override {
        if (hadRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        fs::remove_all(root_);
    }
    // An Error fails the test and shows the reason. The result is still returned, so the caller
    // can tell Acquired from Busy.
    Result Try(const fs::path& folder, std::unique_ptr<InstanceLock>* out, const char* name = "qavrin") {
        std::string error;
        Result r = InstanceLock::TryAcquire(name, folder, out, &error);
        EXPECT_NE(r, Result::Error) << error;
        return r;
    }

    fs::path root_;
    std::string oldRuntime_;
    bool hadRuntime_ = false;
};

TEST_F(InstanceLockTest, OneHolderPerFolder) {
    std::unique_ptr<InstanceLock> first, second, other;
    ASSERT_EQ(Try(root_ / "a", &first), Result::Acquired);
    EXPECT_EQ(first->Path().parent_path(), root_ / "run");
    // A second open in the same process is refused, because flock belongs to each open file
    // description.
    EXPECT_EQ(Try(root_ / "a", &second), Result::Busy);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Try(root_ / "b", &other), Result::Acquired);  // another folder is another game

    // Destroying the holder closes its descriptor, which releases the lock.
    first.reset();
    EXPECT_EQ(Try(root_ / "a", &second), Result::Acquired);
}

TEST_F(InstanceLockTest, SpellingsOfOneFolderShareTheLock) {
    fs::create_directory_symlink(root_ / "a", root_ / "link");
    std::unique_ptr<InstanceLock> held;
    ASSERT_EQ(Try(root_ / "a", &held), Result::Acquired);
    // A trailing slash is stripped, and weakly_canonical resolves "..", "." and the symbolic link,
    // so every spelling hashes to the same lock file.
    for (fs::path spelling : {root_ / "a/", root_ / "b/../a", root_ / "link", root_ / "a/."}) {
        std::unique_ptr<InstanceLock> again;
        EXPECT_EQ(Try(spelling, &again), Result::Busy) << spelling;
    }
    // A relative spelling from inside the folder.
    fs::path cwd = fs::current_path();
    fs::current_path(root_ / "a");
    std::unique_ptr<InstanceLock> relative;
    // A relative folder is made absolute against the current directory before it is hashed.
    EXPECT_EQ(Try(".", &relative), Result::Busy);
    fs::current_path(cwd);
    // Names are separate locks.
    std::unique_ptr<InstanceLock> named;
    // Another name gives another file name, so that lock is independent.
    EXPECT_EQ(Try(root_ / "a", &named, "other"), Result::Acquired);
}

TEST_F(InstanceLockTest, AnotherProcessIsRefusedUntilTheHolderEnds) {
    auto childTries = [&](const fs::path& folder) {
        pid_t pid = ::fork();
        // The child leaves with _exit, so it runs no gtest or atexit teardown. Its exit code is 0
        // for Acquired, 1 for Busy and 2 for Error; -1 means it did not exit normally.
        if (pid == 0) {
            std::unique_ptr<InstanceLock> lock;
            Result r = InstanceLock::TryAcquire("qavrin", folder, &lock);
            ::_exit(r == Result::Acquired ? 0 : r == Result::Busy ? 1 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::unique_ptr<InstanceLock> held;
    ASSERT_EQ(Try(root_ / "a", &held), Result::Acquired);
    EXPECT_EQ(childTries(root_ / "a"), 1);
    EXPECT_EQ(childTries(root_ / "b"), 0);
    held.reset();
    EXPECT_EQ(childTries(root_ / "a"), 0);
}

// A program started by the holder (the updater starting the game, say) must not inherit the lock.
TEST_F(InstanceLockTest, NotInheritedByStartedPrograms) {
    std::unique_ptr<InstanceLock> held;
    ASSERT_EQ(Try(root_ / "a", &held), Result::Acquired);
    pid_t pid = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    // The spawned sleep outlives the holder. The lock descriptor was opened O_CLOEXEC, so exec
    // closed it in the child, and the reset below frees the lock. An inherited descriptor would
    // keep the lock taken and make the next Try return Busy.
    ASSERT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    held.reset();
    std::unique_ptr<InstanceLock> again;
    EXPECT_EQ(Try(root_ / "a", &again), Result::Acquired);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(InstanceLockTest, ForeignRuntimeDirectoryFallsBackToAPrivateOne) {
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    std::unique_ptr<InstanceLock> held;
    ASSERT_EQ(Try(root_ / "a", &held), Result::Acquired);
    EXPECT_EQ(held->Path().parent_path(), fs::path("/tmp/qavrin-" + std::to_string(::getuid())));
    auto perms = fs::status(held->Path().parent_path()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    fs::path file = held->Path();
    held.reset();
    // The lock file is removed by hand, because the destructor leaves it and /tmp lies outside
    // root_. The directory itself stays.
    fs::remove(file);
}

}  // namespace
}  // namespace platform
