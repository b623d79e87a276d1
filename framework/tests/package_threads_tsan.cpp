// Threaded use of a package set, for ThreadSanitizer: many-file mounts decode on worker threads,
// and loaders test the loose-file whitelist while the game thread extends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"

namespace {

TEST(PackageThreads, ManyFileMountAndWhitelistRace) {
    qvtest::PackageFolder dir;
    std::vector<qvtools::PackageFile> files;
    for (int i = 0; i < 1100; ++i)
        files.push_back({"data/f" + std::to_string(i), {static_cast<std::uint8_t>(i)}});
    dir.Pack("qavrin.pak", files);
    dir.Write("loose/a.txt", "a");
    ZQ4::PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ASSERT_EQ(set.GetFileCount(), 1100u);

    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread loader([&] {
        while (!stop) {
            ZQ4::PackageReader r;
            if (r.Open("loose/a.txt", &set)) seen = 1;
            std::uint8_t b;
            if (r.Open("data/f7", &set) && r.Read(&b, 1) && b != 7) seen = -1;
        }
    });
    for (int i = 0; i < 200; ++i) set.AddResourceDirectory(("dir" + std::to_string(i)).c_str());
    set.AddResourceDirectory("loose");
    while (seen == 0) std::this_thread::yield();
    stop = true;
    loader.join();
    EXPECT_EQ(seen, 1);
}

// Header blocks decoded on several threads give what decoding them one by one gives, refusals
// included, whatever the number of threads.
TEST(PackageThreads, ParallelDecodeMatchesOneByOne) {
    const auto key = qvtest::DevPublicKey();
    constexpr std::size_t kBlocks = 3000;
    std::vector<std::uint8_t> in(kBlocks * 64);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        std::uint8_t* block = &in[i * 64];
        if (i % 7 == 3) {
            for (std::size_t j = 0; j < 64; ++j) block[j] = static_cast<std::uint8_t>(rng());
        } else if (i % 11 == 5) {
            std::memset(block, 0xFF, 64);  // not below the modulus
        } else {
            std::vector<std::uint8_t> payload(i % 54);
            for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
            ASSERT_TRUE(qvtools::EncodeKeyBlock(qvtest::DevKey(), payload, block));
        }
    }
    std::vector<std::uint8_t> expected(in.size(), 0);
    std::vector<int> expectedLengths(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i)
        expectedLengths[i] = ZQ4::DecodeKeyBlock(key, &in[i * 64], &expected[i * 64]);
    ASSERT_GT(std::count(expectedLengths.begin(), expectedLengths.end(), -1), 500);

    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        ZQ4::SetKeyBlockDecodeThreads(threads);
        std::vector<std::uint8_t> out(in.size(), 0);
        std::vector<int> lengths(kBlocks, 99);
        ZQ4::DecodeKeyBlocks(key, in.data(), kBlocks, out.data(), lengths.data());
        EXPECT_EQ(lengths, expectedLengths) << threads << " threads";
        EXPECT_EQ(out, expected) << threads << " threads";
    }
    ZQ4::SetKeyBlockDecodeThreads(0);
}

// A bad record block deep inside a large header is refused while the others decode on other
// threads, and the set stays as it was.
TEST(PackageThreads, BadRecordAmongManyIsRefused) {
    qvtest::PackageFolder dir;
    std::vector<qvtools::PackageFile> files;
    for (int i = 0; i < 1100; ++i) files.push_back({"data/f" + std::to_string(i), {static_cast<std::uint8_t>(i)}});
    dir.Pack("good.pak", files);
    ZQ4::PackageSet probe;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(probe.Mount("good.pak", &key));
    std::uint32_t headerEnd = UINT32_MAX;
    for (const auto& e : probe.Entries()) headerEnd = std::min(headerEnd, e.offset);
    std::string bytes = dir.Read("good.pak");
    for (std::uint32_t back : {1u, 1650u, 3300u}) {  // the last, a middle and the first record block
        std::string bad = bytes;
        std::memset(&bad[headerEnd - 64 * back], 0xFF, 64);
        dir.Write("bad.pak", bad);
        for (unsigned threads : {1u, 4u}) {
            ZQ4::SetKeyBlockDecodeThreads(threads);
            ZQ4::PackageSet set;
            ASSERT_TRUE(set.Mount("good.pak", &key));
            EXPECT_FALSE(set.Mount("bad.pak", &key)) << "block " << back << " from the end";
            EXPECT_EQ(set.GetPackageCount(), 1u);
            EXPECT_EQ(set.GetFileCount(), 1100u);
        }
    }
    ZQ4::SetKeyBlockDecodeThreads(0);
}

}  // namespace
