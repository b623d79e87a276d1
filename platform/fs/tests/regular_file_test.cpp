/*
 * Tests that the regular-file helpers open regular files and links to them but refuse FIFOs,
 * directories, devices, missing and empty paths with the expected errno, and that no call blocks.
 * Each test builds a fresh folder under the system temporary directory, named by the process id,
 * holding a ten-byte data file, a subdirectory, a symbolic link to the data file and a FIFO;
 * TearDown removes it. Promptly runs calls that could hang on the FIFO on another thread with a
 * ten-second limit.
 */
#include "platform/fs/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace platform::fs {
namespace {
namespace stdfs = std::filesystem;

class RegularFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = stdfs::temp_directory_path() / ("qv_regular_" + std::to_string(::getpid()));
        stdfs::remove_all(root_);
        stdfs::create_directories(root_ / "dir");
        std::ofstream(root_ / "data.bin", std::ios::binary) << "0123456789";
        stdfs::create_symlink(root_ / "data.bin", root_ / "link");
        // std::filesystem cannot make a FIFO, so mkfifo is called directly; the ASSERT stops the
        // test when it fails.
        ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    }
    void TearDown() override { stdfs::remove_all(root_); }
    std::string Path(const char* name) const { return (root_ / name).string(); }

    // Runs f on another thread; should it block, a writer on the FIFO releases it so the test
    // fails instead of hanging.
    template <typename F>
    auto Promptly(F f) {
        auto result = std::async(std::launch::async, f);
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on the FIFO";
            // A reader stuck opening the FIFO is released once a write end opens; get() then waits
            // for it to finish. If no write end could be opened (w < 0), get() still waits.
            int w = ::open(Path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            auto r = result.get();
            if (w >= 0) ::close(w);
            return r;
        }
        return result.get();
    }
    stdfs::path root_;
};

TEST_F(RegularFile, RegularFilesAndLinksToThemOpen) {
    for (const char* name : {"data.bin", "link"}) {
        EXPECT_EQ(ReadRegularFile(Path(name).c_str(), 100).value_or("?"), "0123456789") << name;
        int fd = OpenRegularFile(Path(name).c_str());
        ASSERT_GE(fd, 0) << name;
        // The descriptor must come back blocking and close-on-exec, although the open inside is
        // non-blocking.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << name;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << name;
        ::close(fd);
        std::FILE* f = OpenRegularFileStream(Path(name).c_str());
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
    }
}

TEST_F(RegularFile, OtherKindsAreRefusedWithoutBlocking) {
    struct Case {
        std::string path;
        int err;
    };
    // The empty path takes OpenRegularFile's early return and never reaches open.
    const Case cases[] = {
        {Path("fifo"), EINVAL},
        {Path("dir"), EISDIR},
        {"/dev/null", EINVAL},
        {Path("missing"), ENOENT},
        {"", ENOENT},
    };
    for (const Case& c : cases) {
        int err = Promptly([&] {
            int fd = OpenRegularFile(c.path.c_str());
            // errno is read before close can change it; 0 stands for an unexpected success, which
            // fails the expectation.
            int e = errno;
            if (fd >= 0) ::close(fd);
            return fd >= 0 ? 0 : e;
        });
        EXPECT_EQ(err, c.err) << c.path;
        // Every entry point is checked on every case, each under Promptly.
        EXPECT_FALSE(Promptly([&] { return ReadRegularFile(c.path.c_str(), 100).has_value(); })) << c.path;
        EXPECT_EQ(Promptly([&] { return OpenRegularFileStream(c.path.c_str()); }), nullptr) << c.path;
    }
}

TEST_F(RegularFile, StreamModesCreateTruncateAndAppend) {
    auto write = [](std::FILE* f, const char* text) {
        if (f == nullptr) return false;
        std::fputs(text, f);
        return std::fclose(f) == 0;
    };
    std::string p = Path("new.txt");
    EXPECT_TRUE(write(OpenRegularFileStream(p.c_str(), "w"), "abc"));
    EXPECT_TRUE(write(OpenRegularFileStream(p.c_str(), "ab"), "def"));
    EXPECT_EQ(ReadRegularFile(p.c_str(), 100).value_or("?"), "abcdef");
    EXPECT_TRUE(write(OpenRegularFileStream(p.c_str(), "wb+"), "x"));
    EXPECT_EQ(ReadRegularFile(p.c_str(), 100).value_or("?"), "x");
    // An empty mode, an unknown first letter, a 't' and an unknown letter after '+' are each
    // refused.
    for (const char* mode : {"", "x", "rt", "w+x"}) EXPECT_EQ(OpenRegularFileStream(p.c_str(), mode), nullptr) << mode;
    for (const char* mode : {"w", "a", "r+", "w+"}) {
        // The write and update modes would open the FIFO's write end; each must be refused without
        // waiting for a reader.
        EXPECT_EQ(Promptly([&] { return OpenRegularFileStream(Path("fifo").c_str(), mode); }), nullptr) << mode;
        EXPECT_EQ(OpenRegularFileStream(Path("dir").c_str(), mode), nullptr) << mode;
    }
}

TEST_F(RegularFile, ReadsStopAtTheLimit) {
    EXPECT_TRUE(ReadRegularFile(Path("data.bin").c_str(), 10).has_value());
    // One byte under the file's ten bytes is too little.
    EXPECT_FALSE(ReadRegularFile(Path("data.bin").c_str(), 9).has_value());
}

TEST_F(RegularFile, ExistsCountsEveryKind) {
    stdfs::create_symlink(root_ / "nowhere", root_ / "dangling");
    // A dangling link counts too, since Exists uses lstat.
    for (const char* name : {"data.bin", "dir", "fifo", "link", "dangling"}) EXPECT_TRUE(Exists(Path(name).c_str())) << name;
    EXPECT_FALSE(Exists(Path("missing").c_str()));
}

}  // namespace
}  // namespace platform::fs
