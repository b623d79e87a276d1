// The act streams: the default streams on temporary files, the factories, and the exact reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>

#include "act/core/exact_io.h"
#include "act/core/file_io.h"
#include "act/core/memory_file_io.h"
#include "framework/tests/temp_dir.h"

namespace {

using Act::FileIOPtr;

// Wraps the raw stream from OpenFileReader in a FileIOPtr so every case releases it when the
// pointer goes out of scope; a null result stays a null pointer, which the cases compare against.
FileIOPtr Reader(const std::string& path) {
    return FileIOPtr(Act::OpenFileReader(path.c_str()));
}
FileIOPtr Writer(const std::string& path) {
    return FileIOPtr(Act::OpenFileWriter(path.c_str()));
}

// One named scenario; the loop below gives each run its own fresh TempDir, so no case sees
// another's files.
struct StreamCase {
    const char* name;
    std::function<void(qvtest::TempDir&)> run;
};

TEST(ActFileIO, DefaultStreamEdgeCases) {
    const StreamCase cases[] = {
        {"a factory's null is final",
         [](qvtest::TempDir& dir) {
             dir.Write("a.bin", "data");
             // An installed reader factory that returns null is not followed by a fallback to the
             // default file stream, even though a.bin exists.
             Act::SetFileIOFactories([](const char*) { return nullptr; }, {});
             EXPECT_EQ(Reader(dir.Path("a.bin")), nullptr);
             // Empty factories restore the default streams, which then open both the existing file
             // and a new one.
             Act::SetFileIOFactories({}, {});
             EXPECT_NE(Reader(dir.Path("a.bin")), nullptr);
             EXPECT_NE(Writer(dir.Path("b.bin")), nullptr);
         }},
        {"a factory gets the path as given",
         [](qvtest::TempDir&) {
             std::string seen;
             Act::SetFileIOFactories(
                 [&seen](const char* path) -> Act::IFileIO* {
                     seen = path;
                     // The memory reader is released to a raw pointer because the factory hands
                     // ownership to the stream that Reader wraps.
                     return Act::MemoryFileIO::Reader({}).release();
                 },
                 {});
             EXPECT_NE(Reader("data\\act\\x.act"), nullptr);
             // The backslashes reach the factory unchanged; the path is not normalised before the
             // factory sees it.
             EXPECT_EQ(seen, "data\\act\\x.act");
             Act::SetFileIOFactories({}, {});
         }},
        {"missing file; a writer truncates",
         [](qvtest::TempDir& dir) {
             EXPECT_EQ(Reader(dir.Path("missing.bin")), nullptr);
             dir.Write("t.bin", "0123456789");
             // Opening a writer and closing it at once, with nothing written, leaves the ten-byte
             // file empty.
             Writer(dir.Path("t.bin")).reset();
             EXPECT_EQ(dir.Read("t.bin"), "");
         }},
        {"a writer shares nothing, readers share",
         [](qvtest::TempDir& dir) {
             dir.Write("s.bin", "abc");
             {
                 FileIOPtr w = Writer(dir.Path("s.bin"));
                 ASSERT_NE(w, nullptr);
                 // While a writer is open, both another reader and another writer of the same file
                 // are refused.
                 EXPECT_EQ(Reader(dir.Path("s.bin")), nullptr);
                 EXPECT_EQ(Writer(dir.Path("s.bin")), nullptr);
                 // Until it is closed the target keeps its old bytes.
                 ASSERT_TRUE(w->Write("xy", 2));
                 EXPECT_EQ(dir.Read("s.bin"), "abc");
             }
             // Closing the writer at the end of the scope puts the two written bytes in place of
             // the old three.
             EXPECT_EQ(dir.Read("s.bin"), "xy");
             FileIOPtr r1 = Reader(dir.Path("s.bin"));
             FileIOPtr r2 = Reader(dir.Path("s.bin"));
             EXPECT_NE(r1, nullptr);
             EXPECT_NE(r2, nullptr);
             // Two open readers are allowed together, but either one is enough to refuse a writer.
             EXPECT_EQ(Writer(dir.Path("s.bin")), nullptr);
         }},
        {"a second writer of a new file is refused, and a refused file is not left behind",
         [](qvtest::TempDir& dir) {
             FileIOPtr w = Writer(dir.Path("new.bin"));
             ASSERT_NE(w, nullptr);
             EXPECT_EQ(Writer(dir.Path("new.bin")), nullptr);
             w.reset();
             // The first writer's file survives the refused second writer and is empty after
             // closing.
             EXPECT_EQ(dir.Read("new.bin"), "");
             // A writer whose parent folder does not exist fails instead of creating it.
             EXPECT_EQ(Writer(dir.Path("no/such/folder.bin")), nullptr);
             EXPECT_EQ(Writer(dir.Root()), nullptr);  // a directory
             EXPECT_EQ(Reader(dir.Root()), nullptr);
         }},
        {"reads near the end",
         [](qvtest::TempDir& dir) {
             dir.Write("r.bin", "abcdef");
             FileIOPtr r = Reader(dir.Path("r.bin"));
             ASSERT_NE(r, nullptr);
             char buf[4] = {'-', '-', '-', '-'};
             // Origin 0 seeks from the start; the result is the new position.
             EXPECT_EQ(r->Seek(4, 0), 4u);
             // Only two bytes remain after position 4, yet Read reports success, fills "ef" and
             // leaves the rest of the buffer as it was.
             EXPECT_TRUE(r->Read(buf, 4));
             EXPECT_EQ(std::string(buf, 4), "ef--");
             // At the end no byte is left, so this read fails.
             EXPECT_FALSE(r->Read(buf, 4));
             EXPECT_EQ(r->Seek(0, 0), 0u);
             // A read of zero bytes is reported as a failure, not as an empty success.
             EXPECT_FALSE(r->Read(buf, 0));
             // The act readers' exact read refuses the short read.
             r->Seek(4, 0);
             // Act::ReadExact asks for all 4 bytes; with only 2 left it fails where the plain Read
             // above succeeded.
             EXPECT_FALSE(Act::ReadExact(r.get(), buf, 4));
         }},
        {"wrong direction and closed streams",
         [](qvtest::TempDir& dir) {
             dir.Write("d.bin", "abcd");
             FileIOPtr r = Reader(dir.Path("d.bin"));
             char buf[4];
             // A reader refuses to write, and the file keeps its contents, as checked at the end
             // of this case.
             EXPECT_FALSE(r->Write("zz", 2));
             r->Close();
             EXPECT_FALSE(r->Read(buf, 1));
             // After Close, Size reports -1 instead of the file's length.
             EXPECT_EQ(r->Size(), -1);
             FileIOPtr w = Writer(dir.Path("e.bin"));
             EXPECT_FALSE(w->Read(buf, 1));
             EXPECT_TRUE(w->Write("q", 1));
             // A writer's Size counts the bytes written so far: one.
             EXPECT_EQ(w->Size(), 1);
             w->Close();
             // A closed writer refuses further writes, so e.bin keeps only the single byte.
             EXPECT_FALSE(w->Write("q", 1));
             EXPECT_EQ(dir.Read("d.bin"), "abcd");
             EXPECT_EQ(dir.Read("e.bin"), "q");
         }},
        {"seeks",
         [](qvtest::TempDir& dir) {
             dir.Write("k.bin", "0123456789");
             FileIOPtr r = Reader(dir.Path("k.bin"));
             // Origin 2 seeks from the end; with offset 0 the result equals the file size of 10.
             EXPECT_EQ(r->Seek(0, 2), 10u);
             EXPECT_EQ(r->Size(), 10);
             r->Seek(2, 0);
             // From position 2, an offset of 0x80000000 is taken as unsigned and moves forward: 2
             // + 0x80000000 = 0x80000002.
             EXPECT_EQ(r->Seek(0x80000000u, 1), 0x80000002u);  // forward, never back
             // An origin outside 0, 1 and 2 returns kSeekFailed.
             EXPECT_EQ(r->Seek(0, 7), Act::kSeekFailed);
         }},
        {"QueryHandle by exact type",
         [](qvtest::TempDir& dir) {
             dir.Write("h.bin", "abc");
             FileIOPtr r = Reader(dir.Path("h.bin"));
             void* out = nullptr;
             // Only the exact type file_handle is answered; the pointer written to out then
             // reports the file's size of 3.
             ASSERT_TRUE(r->QueryHandle(typeid(Act::file_handle), &out));
             auto* handle = static_cast<Act::file_handle*>(out);
             EXPECT_EQ(handle->Size(), 3);
             void* other = &out;
             EXPECT_FALSE(r->QueryHandle(typeid(Act::shared_handle), &other));
             EXPECT_FALSE(r->QueryHandle(typeid(int), &other));
             // The refused queries leave the out value untouched.
             EXPECT_EQ(other, &out);
         }},
        {"CP932 names and either separator",
         [](qvtest::TempDir& dir) {
             // "表" is 0x95 0x5C in CP932: its trail byte is no separator.
             dir.MakeDir("sub");
             const std::string cp932 = dir.Root() + "\\sub\\\x95\x5C.txt";
             // The path uses backslash separators and a CP932 name; the writer must convert both
             // for the read below to succeed.
             FileIOPtr w = Writer(cp932);
             ASSERT_NE(w, nullptr);
             ASSERT_TRUE(w->Write("kanji", 5));
             w.reset();
             // The test reads the file back under a different byte spelling of the name with '/'
             // separators, so this passing shows the writer converted the name rather than storing
             // the CP932 bytes.
             EXPECT_EQ(dir.Read("sub/\xE8\xA1\xA8.txt"), "kanji");
             EXPECT_NE(Reader(cp932), nullptr);
         }},
        {"a replaced file keeps its permissions",
         [](qvtest::TempDir& dir) {
             dir.Write("p.bin", "old");
             ::chmod(dir.Path("p.bin").c_str(), 0640);
             // Replacing the contents with an empty writer must keep the 0640 mode set just above.
             Writer(dir.Path("p.bin")).reset();
             struct stat st {};
             ASSERT_EQ(::stat(dir.Path("p.bin").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0640u);
         }},
    };
    // An ASSERT inside a case returns only from its lambda, so the loop goes on to the next case.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir dir;
        c.run(dir);
        // Resetting the factories here keeps a case that failed before its own reset from changing
        // the next case's streams.
        Act::SetFileIOFactories({}, {});
    }
}

TEST(ActFileIO, ExactReadsOverPiecewiseAndUnsizedStreams) {
    // A little-endian u32 of 1 followed by the five bytes "abcde", nine bytes in all.
    const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'};
    // Piece sizes of 1 and 3 force ReadU32 and ReadBytes to put one value together from several
    // short reads; every size, 0 included, must give the same result.
    for (std::uint32_t piece : {0u, 1u, 3u}) {
        for (bool sized : {true, false}) {
            auto io = Act::MemoryFileIO::Reader(bytes);
            io->SetReadPiece(piece);
            // A hidden size means the exact reads cannot lean on the stream's length and must work
            // from reads alone.
            if (!sized) io->HideSize();
            std::uint32_t v = 0;
            ASSERT_TRUE(Act::ReadU32(io.get(), v));
            EXPECT_EQ(v, 1u);
            std::string text;
            ASSERT_TRUE(Act::ReadBytes(io.get(), 5, text));
            EXPECT_EQ(text, "abcde");
            // All nine bytes are used, so another byte cannot be read.
            EXPECT_FALSE(Act::ReadBytes(io.get(), 1, text));
            EXPECT_EQ(text, "abcde");  // a failed read appends nothing
        }
    }
    // A length the stream cannot hold fails before anything is allocated, and leaves the stream at
    // its end.
    auto io = Act::MemoryFileIO::Reader(bytes);
    std::string big;
    // 0xFFFFFFF0 is far more than the nine bytes the stream holds.
    EXPECT_FALSE(Act::ReadBytes(io.get(), 0xFFFFFFF0u, big));
    // A capacity below 1024 shows that no room was reserved for the requested length.
    EXPECT_EQ(big.capacity() < 1024, true);
    EXPECT_EQ(io->Position(), bytes.size());
    // Writes in pieces are exact too; a closed stream refuses.
    auto w = Act::MemoryFileIO::Writer();
    // WriteU32 writes little-endian: 0x04030201 becomes the bytes 1, 2, 3, 4.
    EXPECT_TRUE(Act::WriteU32(w.get(), 0x04030201u));
    // A zero-length exact write succeeds and adds nothing to the four bytes.
    EXPECT_TRUE(Act::WriteExact(w.get(), "", 0));
    EXPECT_EQ(w->Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    w->Close();
    EXPECT_FALSE(Act::WriteU8(w.get(), 1));
}

}  // namespace
