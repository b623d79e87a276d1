/*
 * Exercises the buffered file reader, the plain and atomic file writers, and the global file hooks
 * they go through. Tests on real files use a per-test temporary folder, and one test points the
 * program folder at it to check case-insensitive, CP932-aware resolution of relative names. The
 * hooks test swaps in an in-memory file system that counts reads and open handles, showing that
 * the read-ahead buffer serves small reads and stays hidden from Tell and Seek. The atomic writer
 * tests check that only a successful Commit replaces a file and that no temporary is left behind.
 */
#include "framework/file_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "framework/file_hooks.h"
#include "framework/file_writer.h"
#include "framework/tests/temp_dir.h"

namespace {

using ZQ4::FileReader;
using ZQ4::FileWriter;

// The i / 251 term breaks the 256-byte period of i * 7, so a read from the wrong offset shows up:
// byte 0 is 0 but byte 256 is 1.
std::vector<unsigned char> Pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return v;
}

class FileReaderTest : public ::testing::Test {
protected:
    qvtest::TempDir dir_;
};

TEST_F(FileReaderTest, ShortReadsAndEnd) {
    dir_.Write("six.bin", "abcdef");
    FileReader r;
    ASSERT_TRUE(r.Open(dir_.Path("six.bin")));
    char buf[16];
    // Read returns false when fewer bytes arrive than were asked for, but GetReadCount still
    // reports the 6 that came. A later read at the end gets 0, while a zero-byte read succeeds.
    EXPECT_FALSE(r.Read(buf, 10));
    EXPECT_EQ(r.GetReadCount(), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_FALSE(r.Read(buf, 10));
    EXPECT_EQ(r.GetReadCount(), 0u);
    EXPECT_TRUE(r.Read(buf, 0));
}

TEST_F(FileReaderTest, ReadAheadIsInvisibleToTellAndSeek) {
    auto data = Pattern(200000);
    dir_.Write("big.bin", std::string(data.begin(), data.end()));
    FileReader r;
    ASSERT_TRUE(r.Open(dir_.Path("big.bin")));
    EXPECT_EQ(r.GetSize(), 200000u);
    unsigned char b[4];
    ASSERT_TRUE(r.Read(b, 1));
    EXPECT_EQ(r.Tell(), 1u);
    // Seek with origin 1 and offset 0 returns the logical position, not where read-ahead left the
    // underlying file.
    EXPECT_EQ(r.Seek(0, 1), 1u);
    ASSERT_TRUE(r.Read(b, 1));
    EXPECT_EQ(b[0], data[1]);

    struct Step {
        int offset, origin;
        unsigned expect;
    } steps[] = {{100, 0, 100}, {50, 1, 154}, {-10, 1, 148}, {-4, 2, 199996}, {70000, 0, 70000}};
    for (const auto& s : steps) {
        EXPECT_EQ(r.Seek(s.offset, s.origin), s.expect);
        EXPECT_EQ(r.Tell(), s.expect);
        ASSERT_TRUE(r.Read(b, 4)) << s.expect;
        EXPECT_EQ(0, std::memcmp(b, &data[s.expect], 4)) << s.expect;
        EXPECT_EQ(r.Tell(), s.expect + 4);
    }
    EXPECT_EQ(r.Seek(5, 3), 0u);  // unknown origin: nothing moves
    EXPECT_EQ(r.Tell(), 70004u);

    // A read bigger than the buffer goes straight to the destination and still lines up.
    r.Seek(3, 0);
    std::vector<unsigned char> all(data.size());
    ASSERT_TRUE(r.Read(all.data(), 10));
    ASSERT_TRUE(r.Read(all.data() + 10, 100000));
    // From 100013 only 99987 bytes remain, so the last read falls short and all ends up holding
    // the 199997 bytes from offset 3 onward.
    EXPECT_FALSE(r.Read(all.data() + 100010, 100000));
    EXPECT_EQ(r.GetReadCount(), 200000u - 100013u);
    EXPECT_TRUE(std::equal(data.begin() + 3, data.end(), all.begin()));
}

TEST_F(FileReaderTest, HashKeepsPosition) {
    dir_.Write("empty.bin", "");
    dir_.Write("abc.bin", "abc");
    FileReader r;
    ASSERT_TRUE(r.Open(dir_.Path("empty.bin")));
    EXPECT_EQ(r.GetHash(), 0x811C9DC5u);
    ASSERT_TRUE(r.Open(dir_.Path("abc.bin")));
    char c;
    ASSERT_TRUE(r.Read(&c, 1));
    // GetHash is taken after one byte was read, and the next Read still continues at 'b', so
    // hashing leaves the position alone.
    EXPECT_EQ(r.GetHash(), 0x1A47E90Bu);
    ASSERT_TRUE(r.Read(&c, 1));
    EXPECT_EQ(c, 'b');
}

TEST_F(FileReaderTest, MissingFilesAndClose) {
    FileReader r;
    r.Close();  // never opened: nothing happens
    EXPECT_FALSE(r.Open(dir_.Path("missing.bin")));
    EXPECT_FALSE(r.Open(static_cast<const char*>(nullptr)));
    // With no file open the hash is 0, not the empty-file value.
    EXPECT_EQ(r.GetHash(), 0u);
    dir_.MakeDir("sub");
    EXPECT_FALSE(r.Open(dir_.Path("sub")));  // a directory is not a file
    r.Close();
}

TEST_F(FileReaderTest, CaseInsensitiveAndCp932NamesBelowTheProgramFolder) {
    dir_.MakeDir("Data/Image");
    dir_.Write("Data/Image/Title.PNG", "png");
    dir_.Write("Data/\xe8\xa1\xa8.txt", "sjis");  // U+8868, CP932 0x95 0x5C: trail byte '\'
    // The program folder is global state, so it is set back to empty at the end to keep later
    // tests unaffected.
    ZQ4::SetProgramFolder(dir_.Root());
    FileReader r;
    char buf[8];
    for (const char* p : {"data\\image\\title.png", "DATA/IMAGE/TITLE.PNG", "./data/Image/title.png"}) {
        ASSERT_TRUE(r.Open(p)) << p;
        ASSERT_FALSE(r.Read(buf, 8));
        EXPECT_EQ(std::string(buf, r.GetReadCount()), "png");
    }
    ASSERT_TRUE(r.Open("data\\\x95\x5C.TXT"));
    ASSERT_FALSE(r.Read(buf, 8));
    EXPECT_EQ(std::string(buf, r.GetReadCount()), "sjis");
    std::string abs = dir_.Root() + "/data/image/TITLE.png";
    EXPECT_TRUE(r.Open(abs));
    ZQ4::SetProgramFolder("");
}

// Hooks replaced by an in-memory file system with a counter of open handles.
class MemoryFiles {
public:
    // Saves the current hooks and installs lambdas that capture this, so the object must not move
    // and must outlive every reader using the hooks. The destructor restores the saved hooks.
    explicit MemoryFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {
        saved_ = ZQ4::g_FileHooks;
        auto& h = ZQ4::g_FileHooks;
        // A handle is a slot index + 1, which leaves 0 free to be the invalid handle.
        h.invalidHandle = [] { return ZQ4::FileHandle{0}; };
        h.isValid = [](ZQ4::FileHandle f) { return f != 0; };
        h.open = [this](const char* path) -> ZQ4::FileHandle {
            auto it = files_.find(path);
            if (it == files_.end()) return 0;
            open_.push_back({&it->second, 0});
            ++live_;
            return open_.size();
        };
        h.close = [this](ZQ4::FileHandle f) {
            --live_;
            // The slot is kept with its data cleared, so indexes stay stable and a later open
            // always gets a fresh slot.
            open_[f - 1].data = nullptr;
        };
        h.read = [this](ZQ4::FileHandle f, void* dst, unsigned n, unsigned* got) {
            auto& o = open_[f - 1];
            unsigned avail = o.pos < o.data->size() ? static_cast<unsigned>(o.data->size() - o.pos) : 0;
            *got = std::min(n, avail);
            std::memcpy(dst, o.data->data() + o.pos, *got);
            o.pos += *got;
            // reads_ counts every hook read, so the test can tell buffered reads from real ones.
            ++reads_;
            return true;
        };
        h.seek = [this](ZQ4::FileHandle f, int off, int origin) -> unsigned {
            auto& o = open_[f - 1];
            if (origin == 0)
                o.pos = static_cast<unsigned>(off);
            else if (origin == 1)
                o.pos += off;
            else if (origin == 2)
                o.pos = o.data->size() + off;
            else
                return 0;
            return static_cast<unsigned>(o.pos);
        };
        h.size = [this](ZQ4::FileHandle f) { return static_cast<unsigned>(open_[f - 1].data->size()); };
        h.tell = [this](ZQ4::FileHandle f) { return static_cast<unsigned>(open_[f - 1].pos); };
    }
    ~MemoryFiles() { ZQ4::g_FileHooks = saved_; }
    int live_ = 0;
    int reads_ = 0;

private:
    struct Open {
        const std::string* data;
        std::size_t pos;
    };
    std::map<std::string, std::string> files_;
    std::vector<Open> open_;
    ZQ4::FileHooks saved_;
};

TEST(FileReaderHooks, ReplacedHooksServeEveryOperation) {
    std::string content(100000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
    MemoryFiles mem({{"a", content}, {"b", "bee"}});
    {
        FileReader r;
        ASSERT_TRUE(r.Open("a"));
        ASSERT_TRUE(r.Open("b"));  // re-open closes the first handle
        EXPECT_EQ(mem.live_, 1);
        char buf[3];
        ASSERT_TRUE(r.Read(buf, 3));
        EXPECT_EQ(std::string(buf, 3), "bee");
        ASSERT_TRUE(r.Open("a"));
        EXPECT_EQ(r.GetSize(), 100000u);
        ASSERT_TRUE(r.Read(buf, 1));
        int readsAfterFirst = mem.reads_;
        ASSERT_TRUE(r.Read(buf, 2));  // served from the read-ahead
        EXPECT_EQ(mem.reads_, readsAfterFirst);
        EXPECT_EQ(r.Tell(), 3u);
        // buf[1] is file byte 2, and the content sets byte i to i % 253, so its value is 2.
        EXPECT_EQ(static_cast<unsigned char>(buf[1]), 2u);
        EXPECT_EQ(r.Seek(-3, 2), 99997u);
        ASSERT_TRUE(r.Read(buf, 3));
        // buf[2] holds byte 99999, whose value is 99999 % 253 = 64.
        EXPECT_EQ(static_cast<unsigned char>(buf[2]), 99999u % 253);
        // The failed open leaves the reader with no file, and the checks below depend on that.
        EXPECT_FALSE(r.Open("missing"));
        // A reader without a file never hands the hooks its invalid handle.
        EXPECT_FALSE(r.Read(buf, 3));
        EXPECT_EQ(r.GetReadCount(), 0u);
        EXPECT_EQ(r.GetSize(), 0u);
        EXPECT_EQ(r.Tell(), 0u);
        EXPECT_EQ(r.Seek(0, 0), 0xFFFFFFFFu);
    }
    // The reader has been destroyed, and every handle the hooks opened is closed.
    EXPECT_EQ(mem.live_, 0);
}

TEST_F(FileReaderTest, WriterRoundTripAndEdges) {
    FileWriter w;
    EXPECT_FALSE(w.Open(dir_.Path("no/such/dir/f.bin")));
    EXPECT_FALSE(w.Write("x", 1));
    ASSERT_TRUE(w.Open(dir_.Path("f.bin")));
    // A zero-length write on an open file succeeds and counts nothing.
    EXPECT_TRUE(w.Write("", 0));
    EXPECT_EQ(w.GetWriteCount(), 0u);
    EXPECT_TRUE(w.Write("hello", 5));
    EXPECT_EQ(w.Tell(), 5u);
    EXPECT_EQ(w.Seek(1, 0), 1u);
    // Seeking to 1 and writing overwrites the second byte in place, so the file becomes hEllo and
    // its end stays at 5.
    EXPECT_TRUE(w.Write("E", 1));
    EXPECT_EQ(w.Seek(0, 2), 5u);
    ASSERT_TRUE(w.Open(dir_.Path("g.bin")));  // closes and flushes f.bin
    w.Close();
    EXPECT_EQ(dir_.Read("f.bin"), "hEllo");
    EXPECT_EQ(dir_.Read("g.bin"), "");
}

// Only a committed file replaces its target; anything else leaves the old file and no temporary.
TEST_F(FileReaderTest, AtomicWriterReplacesOnlyWhenCommitted) {
    // Lists the folder's entries so the test can check that no temporary file is left beside the
    // target.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Root())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    dir_.Write("save.dat", "old");
    // A non-default mode is set so the test can show that the committed replacement keeps it.
    std::filesystem::permissions(dir_.Path("save.dat"), std::filesystem::perms(0640));
    {
        ZQ4::AtomicFileWriter w;
        ASSERT_TRUE(w.Open(dir_.Path("save.dat")));
        ASSERT_TRUE(w.Write("half", 4));
        EXPECT_EQ(dir_.Read("save.dat"), "old");  // nothing visible while writing
    }  // dropped without Commit
    EXPECT_EQ(dir_.Read("save.dat"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"save.dat"});
    {
        ZQ4::AtomicFileWriter w;
        ASSERT_TRUE(w.Open(dir_.Path("save.dat")));
        ASSERT_TRUE(w.Write("brand new", 9));
        w.Close();  // abandoned
        EXPECT_FALSE(w.Commit());
    }
    EXPECT_EQ(dir_.Read("save.dat"), "old");
    {
        ZQ4::AtomicFileWriter w;
        ASSERT_TRUE(w.Open(dir_.Path("save.dat")));
        ASSERT_TRUE(w.Write("new", 3));
        EXPECT_TRUE(w.Commit());
    }
    EXPECT_EQ(dir_.Read("save.dat"), "new");
    EXPECT_EQ(std::filesystem::status(dir_.Path("save.dat")).permissions(), std::filesystem::perms(0640));
    EXPECT_TRUE(ZQ4::WriteFileAtomically(dir_.Path("fresh.bin"), "abc", 3));
    EXPECT_EQ(dir_.Read("fresh.bin"), "abc");
    EXPECT_FALSE(ZQ4::WriteFileAtomically(dir_.Path("no/such/dir/f.bin"), "abc", 3));
    EXPECT_FALSE(ZQ4::WriteFileAtomically(dir_.Root(), "abc", 3));  // a folder is not replaced
    // Only the two real files remain, so every failed or abandoned write removed its temporary.
    EXPECT_EQ(names(), (std::vector<std::string>{"fresh.bin", "save.dat"}));
}

// A write the disk refuses (here: over the file size limit) fails the commit; the old file stays.
TEST_F(FileReaderTest, AtomicWriterKeepsTheOldFileWhenWritingFails) {
    dir_.Write("save.dat", "old");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that going over the limit makes the write fail instead of ending the
    // process. With a 16-byte limit the 4096-byte write cannot complete.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(4096, 'x');
    const bool committed = ZQ4::WriteFileAtomically(dir_.Path("save.dat"), big.data(), big.size());
    // The limit and the signal handler are restored before any check, so the checks and later
    // tests run without the 16-byte cap.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(committed);
    EXPECT_EQ(dir_.Read("save.dat"), "old");
    // One entry is left, the original file, so the failed temporary was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Root()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
