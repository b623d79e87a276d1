// The update archive reader: round trips, its bounds against hostile archives, and cancelling.
#include "updater/update_archive.h"
#include "updater/update_crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "updater/tests/archive_bytes.h"

namespace updater {
namespace {

using namespace test;

// This is what ReadAll gathers: ok only once every entry inflated to its end, each entry's header
// paired with its inflated bytes, and the reader's message on the first failure.
struct ReadResult {
    bool ok = false;
    std::vector<std::pair<ArchiveEntry, std::string>> files;
    std::string error;
};

// Reads the count, then each entry's header and inflated bytes in turn. It stops at the first step
// that fails and leaves the reader's error in place. The sink and the progress callback both
// return true, so nothing here cancels.
ReadResult ReadAll(const std::string& archive) {
    ReadResult r;
    auto source = ArchiveInMemory(archive);
    UpdateArchiveReader reader(*source);
    if (!reader.ReadCount(&r.error)) return r;
    for (std::uint32_t i = 0; i < reader.Count(); ++i) {
        ArchiveEntry e;
        if (!reader.NextEntry(&e, &r.error)) return r;
        std::string out;
        const auto status = reader.Inflate(
            [&](const unsigned char* p, std::size_t n) {
                out.append(reinterpret_cast<const char*>(p), n);
                return true;
            },
            [](std::uint64_t) { return true; }, &r.error);
        if (status != InflateStatus::Done) return r;
        r.files.emplace_back(e, out);
    }
    r.ok = true;
    return r;
}

TEST(UpdateArchive, RoundTripsFilesWithTheirDigests) {
    std::string big;
    // A 200000-byte buffer of varying bytes, so the first entry is large and not a single repeated
    // value.
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7919 >> 3));
    const std::vector<std::pair<std::string, std::string>> files = {
        {"qavrin", big}, {"data/empty.txt", ""}, {"sub/dir/a.pak", "hello"}};
    const ReadResult r = ReadAll(BuildUpdateArchive(files));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.files.size(), 3u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(r.files[i].first.name, files[i].first);
        EXPECT_EQ(r.files[i].second, files[i].second);
        EXPECT_EQ(r.files[i].first.rawSize, files[i].second.size());
        EXPECT_EQ(r.files[i].first.md5, Md5Hex(files[i].second));
    }
    EXPECT_EQ(r.files[2].first.md5, "5D41402ABC4B2A76B9719D911017C592");  // MD5("hello"), upper case

    // An archive with no entries still reads as ok, with nothing returned.
    const ReadResult none = ReadAll(BuildUpdateArchive({}));
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.files.empty());
}

TEST(UpdateArchive, HostileArchivesFailCleanly) {
    const std::string hello = Deflate("hello");
    std::string bomb = Deflate(std::string(8u << 20, '\0'));  // 8 MiB of zeros in about 8 KiB
    std::string corrupt = hello;
    // Flips bits in one byte of the deflated stream.
    corrupt[3] ^= 0x55;
    struct Case {
        const char* name;
        std::string archive;
    };
    // OneEntry takes the declared raw size, the deflated bytes and the name; the cases' fourth
    // argument sets the count and the fifth the declared packed size. The raw-size cases declare
    // 1000 against 8 MiB of output, and 6 against the 5 bytes of hello.
    const Case cases[] = {
        {"a huge count in a short file", OneEntry(5, hello, "a", 0x7FFFFFFF)},
        {"a name of 5000 bytes", OneEntry(5, hello, std::string(5000, 'n'))},
        {"an empty name", OneEntry(5, hello, "")},
        {"packed bytes past the end",
         OneEntry(5, hello, "a", 1, static_cast<std::uint32_t>(hello.size() + 1))},
        {"inflating past its raw size", OneEntry(1000, bomb, "a")},
        {"short output", OneEntry(6, hello, "a")},
        {"a corrupt stream", OneEntry(5, corrupt, "a")},
        {"a stream cut within its packed bytes", OneEntry(5, hello.substr(0, hello.size() - 3), "a")},
        {"no count", "\x01\x00"},
    };
    for (const Case& c : cases) {
        const ReadResult r = ReadAll(c.archive);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
    }
    // This control case passes the same builder honest values and reads cleanly, so each failure
    // above comes from its one altered field.
    EXPECT_TRUE(ReadAll(OneEntry(5, hello, "a")).ok) << "the same entry intact";

    // Every cut of a good archive fails, and never reads outside its bytes (ASan watches).
    const std::string good = BuildUpdateArchive({{"a", "first file"}, {"b/c", std::string(3000, 'x')}});
    // Prefixes of every length from 0 up to one byte short of the whole archive.
    for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ReadAll(good.substr(0, n)).ok) << n;
}

TEST(UpdateArchive, CancelStopsWithinOneInputChunk) {
    const std::string noise = Noise(300000);
    const std::string archive = BuildUpdateArchive({{"a", noise}});
    auto source = ArchiveInMemory(archive);
    UpdateArchiveReader reader(*source);
    std::string error;
    ASSERT_TRUE(reader.ReadCount(&error));
    ArchiveEntry e;
    ASSERT_TRUE(reader.NextEntry(&e, &error));
    int calls = 0;
    std::uint64_t written = 0;
    // The cancel callback returns true on its first call and false on the second (++calls gives 1
    // < 2, then 2 < 2). Inflate therefore stops with Cancelled after two progress reports, having
    // written at most three chunks.
    const auto status = reader.Inflate(
        [&](const unsigned char*, std::size_t n) {
            written += n;
            return true;
        },
        [&](std::uint64_t) { return ++calls < 2; }, &error);
    EXPECT_EQ(status, InflateStatus::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_LE(written, 2 * kArchiveChunkBytes + kArchiveChunkBytes) << "about two chunks' worth";
}

}  // namespace
}  // namespace updater
