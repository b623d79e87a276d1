/*
 * Checks PackageReader over a package that the fixture builds and mounts for each test. Random and
 * long reads and seeks are compared against the packed plain bytes. End-of-file behaviour is
 * checked for Read, Seek and the word, byte and string reads. Content and path hashes are checked
 * for packaged, unhashed, whitelisted loose and plain disk files, and the PackageReaderSource
 * adapter is checked last. Each test mounts qavrin.pak into its own set_ with the development
 * public key, and Open calls pass &set_ unless they test the global set or plain disk access.
 */
#include "framework/package_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "framework/tests/package_fixture.h"

namespace {

using qvtest::Bytes;
using qvtools::PackageFile;
using ZQ4::PackageReader;
using ZQ4::PackageSet;

std::vector<std::uint8_t> Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

class PackageReaderTest : public ::testing::Test {
protected:
    // Packs with seed 1 and mounts relative to the fixture's program folder; must run before any
    // Open on set_.
    void Mount(const std::vector<PackageFile>& files) {
        dir_.Pack("qavrin.pak", files);
        ASSERT_TRUE(set_.Mount("qavrin.pak", &key_));
    }
    qvtest::PackageFolder dir_;
    PackageSet set_;
    ZQ4::PackageKey key_ = qvtest::DevPublicKey();
};

// Random reads and seeks over files of awkward sizes give the packed bytes and never a byte
// of the next file in the package.
TEST_F(PackageReaderTest, RandomReadsAndSeeksGiveThePlainBytes) {
    // Sizes sit on and beside the 16-byte and 64 KiB boundaries, with an empty file and a 1 MiB
    // file as the extremes.
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 65535, 65536, 65537, 1u << 20};
    std::vector<PackageFile> files;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // Names sort in size order, so each file's neighbour in the package is the next one.
        files.push_back({"f" + std::to_string(i), Random(sizes[i], static_cast<std::uint32_t>(i))});
    }
    Mount(files);
    std::mt19937 rng(7);
    for (const auto& f : files) {
        const auto& plain = f.data;
        const std::uint32_t size = static_cast<std::uint32_t>(plain.size());
        PackageReader r;
        ASSERT_TRUE(r.Open(f.path.c_str(), &set_)) << f.path;
        ASSERT_EQ(r.GetSize(), size);
        std::uint32_t pos = 0;
        std::vector<std::uint8_t> buf;
        for (int step = 0; step < 300; ++step) {
            if (rng() % 3 == 0) {
                int origin = static_cast<int>(rng() % 3);
                // Targets reach up to 7 bytes past the end, because seeking past the end is
                // allowed; an empty file only seeks to 0.
                std::uint32_t target = size == 0 ? 0 : rng() % (size + 8);
                // The same target expressed for each origin (0 from the start, 1 from the current
                // position, 2 from the end); Seek returns the absolute position it lands on.
                int offset = origin == 0   ? static_cast<int>(target)
                             : origin == 1 ? static_cast<int>(target) - static_cast<int>(pos)
                                           : static_cast<int>(target) - static_cast<int>(size);
                ASSERT_EQ(r.Seek(offset, origin), target);
                pos = target;
            }
            // Mostly short reads; one in four may ask for up to 70000 bytes, crossing 64 KiB
            // boundaries.
            unsigned want = rng() % 4 == 0 ? rng() % 70000 : rng() % 40;
            buf.assign(want, 0);
            bool ok = r.Read(buf.data(), want);
            // Reads are clamped to what is left, and Read is false only when nothing is read; e.g.
            // pos 10 in a 12-byte file reading 5 gives 2.
            unsigned expect = pos < size ? std::min<unsigned>(want, size - pos) : 0;
            ASSERT_EQ(ok, expect > 0);
            ASSERT_EQ(r.GetReadCount(), expect);
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + expect, plain.begin() + pos))
                << f.path << " at " << pos << " reading " << want;
            pos += expect;
            ASSERT_EQ(r.Tell(), pos);
        }
    }
}

// Reads long enough to be descrambled in 16-byte pieces, from every start position modulo 16
// and of every length around the piece and block boundaries, then a short read that carries on
// from where the long one ended.
TEST_F(PackageReaderTest, LongReadsFromEveryOffset) {
    const auto plain = Random(400, 5);
    Mount({{"f", plain}});
    PackageReader r;
    ASSERT_TRUE(r.Open("f", &set_));
    // Starts 0 to 31 hit each residue mod 16 twice; the furthest read ends at 31 + 100 + 7 = 138,
    // well inside the 400 bytes.
    std::uint8_t buf[200];
    for (unsigned start = 0; start < 32; ++start) {
        for (unsigned n = 60; n <= 100; ++n) {
            ASSERT_EQ(r.Seek(static_cast<int>(start), 0), start);
            ASSERT_TRUE(r.Read(buf, n));
            ASSERT_TRUE(std::equal(buf, buf + n, plain.begin() + start)) << start << " + " << n;
            ASSERT_TRUE(r.Read(buf, 7));
            ASSERT_TRUE(std::equal(buf, buf + 7, plain.begin() + start + n)) << start << " + " << n;
        }
    }
}

TEST_F(PackageReaderTest, SpecifiedSplitsAndEnds) {
    std::vector<std::uint8_t> ten = Bytes("0123456789");
    std::vector<std::uint8_t> zqbm = Bytes("ZQBM-image-data");
    Mount({{"ten.bin", ten}, {"img.zqbm", zqbm}, {"zzz.bin", Bytes("NEXTFILE")}});
    // The first four bytes of a packaged file are stored unchanged.
    const auto* e = set_.Find("img.zqbm");
    ASSERT_NE(e, nullptr);
    std::string raw = dir_.Read("qavrin.pak");
    // e->offset is an absolute offset into the package file, so the raw bytes found there show the
    // stored lead.
    EXPECT_EQ(raw.substr(e->offset, 4), "ZQBM");

    // Reads ten.bin in the given chunk sizes and appends only the count actually read, so any
    // split that sums to 10 must rebuild the whole text.
    auto readAll = [&](std::initializer_list<unsigned> parts) {
        PackageReader r;
        EXPECT_TRUE(r.Open("ten.bin", &set_));
        std::string out;
        for (unsigned n : parts) {
            char buf[16];
            r.Read(buf, n);
            out.append(buf, r.GetReadCount());
        }
        return out;
    };
    EXPECT_EQ(readAll({1, 2, 3, 4}), "0123456789");
    EXPECT_EQ(readAll({10}), "0123456789");
    EXPECT_EQ(readAll({3, 7}), "0123456789");

    PackageReader r;
    ASSERT_TRUE(r.Open("ten.bin", &set_));
    char buf[16];
    EXPECT_EQ(r.Seek(2, 0), 2u);
    ASSERT_TRUE(r.Read(buf, 8));
    EXPECT_EQ(std::string(buf, 8), "23456789");
    EXPECT_EQ(r.Seek(6, 0), 6u);
    EXPECT_EQ(r.Seek(-4, 1), 2u);
    ASSERT_TRUE(r.Read(buf, 8));
    EXPECT_EQ(std::string(buf, 8), "23456789");
    EXPECT_EQ(r.Seek(0, 2), 10u);
    EXPECT_FALSE(r.Read(buf, 1));
    EXPECT_EQ(r.GetReadCount(), 0u);
    // Seeking beyond the end succeeds and reports the requested position; only the read that
    // follows fails.
    EXPECT_EQ(r.Seek(20, 0), 20u);
    EXPECT_FALSE(r.Read(buf, 1));
    EXPECT_EQ(r.Seek(7, 0), 7u);
    // Read is still true on a short read; GetReadCount gives the 3 bytes from 7 to 10.
    EXPECT_TRUE(r.Read(buf, 8));
    EXPECT_EQ(r.GetReadCount(), 3u);
    // 7 is no valid origin: Seek returns 0xFFFFFFFF and leaves the position at 10, where the
    // previous read ended.
    EXPECT_EQ(r.Seek(1, 7), 0xFFFFFFFFu);
    EXPECT_EQ(r.Tell(), 10u);

    // Word, string and byte reads stop at the end of the file too.
    std::uint32_t word = 0;
    std::uint8_t byte = 0;
    std::string s;
    r.Seek(6, 0);
    EXPECT_TRUE(r.ReadU32(word));
    // Little-endian: the bytes '6' '7' '8' '9' (0x36 to 0x39) are read low byte first.
    EXPECT_EQ(word, 0x39383736u);
    EXPECT_FALSE(r.ReadU32(word));
    EXPECT_FALSE(r.ReadByte(byte));
    // A refused ReadU32 does not advance, so the ReadByte that follows still gets '7'.
    r.Seek(7, 0);
    EXPECT_FALSE(r.ReadU32(word));  // three bytes left: no partial word
    ASSERT_TRUE(r.ReadByte(byte));
    EXPECT_EQ(byte, '7');
    r.Seek(0, 0);
    EXPECT_FALSE(r.ReadString(s));  // "0123" as a length: far more than is left
}

TEST_F(PackageReaderTest, HashesOfPackagedAndLooseFiles) {
    std::vector<std::uint8_t> body = Random(70000, 3);
    PackageFile unrecorded{"data/raw.bin", body};
    // No hash is stored in the package for this file, so GetHash has to compute one.
    unrecorded.recordContentHash = false;
    Mount({{"data/a.bin", body}, unrecorded});
    dir_.Write("data/a.bin", qvtest::AsString(body));
    dir_.Write("data/loose.bin", qvtest::AsString(body));
    // Whitelists data/ for loose files, so loose.bin, which is not packaged, may open from disk.
    set_.AddResourceDirectory("data");
    const std::uint32_t plainHash = ZQ4::HashBytes(body.data(), body.size());

    PackageReader packaged, computed, loose, plainDisk;
    ASSERT_TRUE(packaged.Open("data/a.bin", &set_));
    ASSERT_TRUE(computed.Open("data/raw.bin", &set_));
    ASSERT_TRUE(loose.Open("./data/loose.bin", &set_));
    ASSERT_TRUE(plainDisk.Open(dir_.Path("data/a.bin").c_str(), nullptr));
    EXPECT_EQ(packaged.GetHash(), plainHash);
    std::uint8_t first;
    // Reading a byte first shows that computing the hash keeps the read position at 1 and the next
    // byte at body[1].
    ASSERT_TRUE(computed.Read(&first, 1));
    EXPECT_EQ(computed.GetHash(), plainHash);  // hashed over the descrambled bytes
    EXPECT_EQ(computed.Tell(), 1u);
    ASSERT_TRUE(computed.Read(&first, 1));
    EXPECT_EQ(first, body[1]);
    EXPECT_EQ(loose.GetHash(), plainHash);
    EXPECT_EQ(plainDisk.GetHash(), plainHash);

    // A packaged reader reports the stored form, zero minus HashPath over the 10-character path; a
    // loose one uses HashFilePath.
    EXPECT_EQ(packaged.GetPathHash(), 0u - ZQ4::HashPath("data/a.bin", 10));
    EXPECT_EQ(loose.GetPathHash(), ZQ4::HashFilePath("./data/loose.bin"));
    EXPECT_EQ(loose.GetSize(), 70000u);
    std::vector<std::uint8_t> back(70000);
    ASSERT_TRUE(loose.Read(back.data(), 70000));
    EXPECT_EQ(back, body);

    // Not packaged and not whitelisted: refused with a set, read without one.
    dir_.Write("other/x.txt", "x");
    PackageReader r;
    EXPECT_FALSE(r.Open("other/x.txt", &set_));
    EXPECT_TRUE(r.Open("other/x.txt", nullptr));
    EXPECT_FALSE(r.Open("data/missing.bin", &set_));
    EXPECT_FALSE(r.Open(static_cast<const char*>(nullptr), &set_));

    // The global set serves Open(path) and OpenFromPackage.
    ZQ4::SetPackageSet(&set_);
    PackageReader g;
    EXPECT_TRUE(g.Open("DATA\\A.BIN"));
    EXPECT_TRUE(g.OpenFromPackage(std::string("data/raw.bin")));
    EXPECT_EQ(g.GetSize(), 70000u);
    // Cleared before set_ is destroyed with the fixture, so no later test sees a dangling global.
    ZQ4::SetPackageSet(nullptr);
}

}  // namespace

#include "framework/package_reader_source.h"

namespace {

// PackageReaderSource wraps an open reader: Read returns counts clamped at the end, and SeekTo
// accepts positions up to the size and refuses any beyond it.
TEST_F(PackageReaderTest, ByteSourceAdapter) {
    Mount({{"a.bin", Bytes("0123456789")}, {"b.bin", Bytes("NEXT")}});
    PackageReader r;
    ASSERT_TRUE(r.Open("a.bin", &set_));
    ZQ4::PackageReaderSource src(r);
    EXPECT_EQ(src.Size(), 10u);
    char buf[16];
    EXPECT_EQ(src.Read(buf, 4), 4u);
    EXPECT_TRUE(src.SeekTo(7));
    EXPECT_EQ(src.Read(buf, 16), 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(src.Remaining(), 0u);
    EXPECT_FALSE(src.SeekTo(11));
    EXPECT_TRUE(src.SeekTo(10));
    EXPECT_EQ(src.Read(buf, 1), 0u);
}

}  // namespace
