// Threaded use of a package set, for ThreadSanitizer: many-file mounts decode on worker threads,
// and loaders test the loose-file whitelist while the game thread extends it.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
