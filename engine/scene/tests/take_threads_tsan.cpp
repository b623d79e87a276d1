// Several animation sets read, appended and cleared on different threads at once: the layer,
// source and key-frame pools they share must not race.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/scene/take_file.h"
#include "tools/writers/take_writer.h"

namespace Varnok {
namespace {

// Every texture request gives null, so reads need no files on disk.
class NoFiles : public TakeTextureLoader {
public:
    std::shared_ptr<ZQ4::D3D9Texture> FromFile(const std::string&, const ZQ4::Palette*) override { return nullptr; }
};

// Four threads each read the same bytes 40 times into their own set, appending and sometimes
// clearing; the JSON covers each layer kind, both box lists and a next take, so every shared pool
// is used.
TEST(TakeThreadsTest, SetsReadOnSeveralThreadsShareThePools) {
    const char* json = R"({"sources": [1], "textures": [{"name": "a.png"}],
      "entries": [{"motion": 1, "take": {"keyframes": [
        {"layers": [{"rect": [0, 0, 4, 4]}, {"kind": "ring", "ring": [1, 2, 3]}, {"composite": 0},
                    {"kind": "cylinder", "cylinder": [1, 2, 3, 4]}],
         "boxes": [[[0, 0, 3, 3]], [[1, 1, 2, 2, 45]]], "points": [[1, 2]]},
        {"duration": 3, "layers": [{"kind": "skewed", "skew": [1, 1]}]}]}},
        {"next": {"keyframes": [{"layers": [{"keep_source": true}]}]}}]})";
    qvtools::TakeFileSpec spec;
    std::string error;
    ASSERT_TRUE(qvtools::TakeFileFromJson(json, spec, error)) << error;
    const qvtools::Bytes bytes = qvtools::WriteTakeFile(spec);

    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread; 40 in every slot means no read
    // failed.
    std::vector<int> loaded(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            NoFiles textures;
            AnimationData2D set;
            for (int i = 0; i < 40; ++i) {
                AnimationData2D read;
                if (!ReadTakeFile(bytes, "take.bin", nullptr, read, &textures)) return;
                set.Append(read);
                // Clears at i = 7, 15, 23, 31 and 39, while the other threads are still reading
                // and appending.
                if (i % 8 == 7) set.Clear();
                ++loaded[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(loaded, (std::vector<int>{40, 40, 40, 40}));
}

}  // namespace
}  // namespace Varnok
