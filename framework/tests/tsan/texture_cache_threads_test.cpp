// Textures are loaded on the game thread and by background loaders at once: loads of one key run
// once and every caller gets the same texture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/d3d9_resource.h"
#include "framework/file_reader.h"
#include "framework/tests/temp_dir.h"
#include "framework/texture_cache.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// Four threads ask for key 9 at once. The loader sleeps 20 ms, so the later callers arrive while
// the first load is still in flight, and they must wait instead of starting their own.
TEST(TextureCacheThreads, OneLoadPerKeyWhileHeld) {
    TextureCache cache;
    std::atomic<int> loads{0};
    auto load = [&](bool& cacheable) {
        ++loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Marking the result cacheable makes GetOrLoad store it. Because got[] keeps it alive, any
        // later caller finds the live texture.
        cacheable = true;
        return std::make_shared<D3D9Texture>(nullptr, 1, 1, 1, 1);
    };
    std::shared_ptr<D3D9Texture> got[4];
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&] { g = cache.GetOrLoad(9, load); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(loads.load(), 1);
    for (auto& g : got) EXPECT_EQ(g, got[0]);
}

// Each round opens a.zqbm twice and creates textures under key 1234. held[0] keeps the first
// texture alive during the second call, so the cache must hand back the same one.
TEST(TextureCacheThreads, FactoryLoadsOfOneFileFromTwoThreads) {
    auto rec = gfx::recording::CreateDevice();
    ASSERT_TRUE(InitResourceFactory(rec.device));
    qvtest::TempDir dir;
    ZQ4::BitmapImage image;
    // A 32-bit image, which LoadFromReader marks cacheable. An 8-bit image would never be shared.
    image.bitsPerPixel = 32;
    image.width = image.stride = image.height = 16;
    image.pixels.assign(16 * 16 * 4, 0x7F);
    const auto bytes = qvtools::WriteZQBM(image);
    dir.Write("a.zqbm", std::string(bytes.begin(), bytes.end()));

    std::atomic<int> mismatches{0};
    auto work = [&] {
        for (int round = 0; round < 50; ++round) {
            std::shared_ptr<D3D9Texture> held[2];
            for (auto& h : held) {
                FileReader reader;
                if (!reader.Open(dir.Path("a.zqbm"))) continue;
                h = CreateTextureFromReader(reader, 1234);
            }
            // A failed open leaves its slot null, and that also counts as a mismatch.
            if (!held[0] || held[0] != held[1]) ++mismatches;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    ShutdownResourceFactory();
}

}  // namespace
}  // namespace ZQ4
