// Take files: writer -> loader round trips, the key adjustment, and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/byte_source.h"
#include "framework/take.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

using qvtools::Bytes;
using qvtools::Take3DMotionTracks;
using qvtools::Take3DNodeSpec;
using qvtools::Take3DSpec;

// Builds one motion whose translation, rotation and scale tracks all share the given frames. Key i
// has translation x = i and scale z = i, and the rotation stays at identity, so a loaded value
// shows which key it came from.
Take3DMotionTracks Tracks(std::vector<std::uint32_t> frames) {
    Take3DMotionTracks t;
    t.translation.frames = t.rotation.frames = t.scale.frames = frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const float f = static_cast<float>(i);
        t.translation.values.push_back({f, 0, 0});
        t.rotation.values.push_back({0, 0, 0, 1});
        t.scale.values.push_back({1, 1, f});
    }
    return t;
}

// A node flagged 1, so the loader reads its tracks, carrying one motion built from the frames.
Take3DNodeSpec Animated(const std::string& name, std::vector<std::uint32_t> frames,
                        std::vector<Take3DNodeSpec> children = {}) {
    Take3DNodeSpec n;
    n.name = name;
    n.channel = 1;
    n.motions = {Tracks(std::move(frames))};
    n.children = std::move(children);
    return n;
}

// A take with a single motion named "walk" under a root named "root". The motion has table value 7
// and length 60, matching how TreeTablesAndMotions reads the second and third fields.
Take3DSpec OneMotion(std::vector<Take3DNodeSpec> children) {
    Take3DSpec spec;
    spec.motions = {{"walk", 7, 60}};
    spec.root.name = "root";
    spec.root.children = std::move(children);
    return spec;
}

// Loads straight from memory, so the writer's bytes reach the loader without a file on disk.
bool Load(_Take& take, const Bytes& bytes) {
    MemorySource source(bytes.data(), bytes.size());
    return take.Load(source);
}

// The expected frames spell out the adjustment. The first key moves to frame 0: {5, 60} gives {0,
// 60}. A later key less than 20 frames before the next one moves to one frame before it: in {0,
// 30, 35, 80}, 35 - 30 = 5, so 30 becomes 34. Key 0 in {0, 10, 40} stays where it is.
TEST(Take3DFileTest, KeysCloserThanTwentyFramesBecomeCuts) {
    const struct {
        std::vector<std::uint32_t> file, loaded;
    } cases[] = {
        {{0, 30, 35, 80}, {0, 34, 35, 80}}, {{0, 10, 40}, {0, 10, 40}}, {{5, 60}, {0, 60}}, {{7}, {0}},
        {{0, 100, 50}, {0, 100, 50}},  // a step back is not closer in unsigned terms
    };
    for (const auto& c : cases) {
        _Take take;
        ASSERT_TRUE(Load(take, qvtools::WriteTake3D(OneMotion({Animated("n", c.file)}))));
        const TakeNode* n = take.GetNode(1);
        // Translation and scale are checked because Tracks makes their x and z differ per key.
        // Rotation is identity throughout, so only its padding value is checked below.
        for (const VectorTrack* track : {&n->translation[0], &n->scale[0]}) {
            const std::size_t k = c.loaded.size();
            ASSERT_EQ(track->keyCount, k);
            // Each loaded track holds one extra frame, kTrackEndFrame, past its keys.
            ASSERT_EQ(track->frames.size(), k + 1);
            for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(track->frames[i], c.loaded[i]) << i;
            EXPECT_EQ(track->frames[k], kTrackEndFrame);
            EXPECT_EQ(track->values[k].x, track->values[k - 1].x) << "the value past the last repeats it";
            EXPECT_EQ(track->values[k].z, track->values[k - 1].z);
        }
        EXPECT_EQ(n->rotation[0].values.back().w, 1.0f);
    }
}

// Nodes are numbered depth first: root 0, the first arm 1, its child "still" 2, the second arm 3.
// Both arms get three motions to match the three motion entries.
TEST(Take3DFileTest, TreeTablesAndMotions) {
    Take3DNodeSpec still;
    still.name = "still";
    Take3DSpec spec = OneMotion({Animated("arm", {0, 40}, {still}), Animated("arm", {0, 40})});
    spec.motions.push_back({"run", 8, 30});
    spec.motions.push_back({"walk", 9, 20});
    for (auto* node : {&spec.root.children[0], &spec.root.children[1]})
        node->motions.resize(3, Tracks({0, 40}));
    spec.root.channel = 1;  // the root never reads tracks, whatever its flag
    _Take take;
    ASSERT_TRUE(Load(take, qvtools::WriteTake3D(spec)));
    ASSERT_EQ(take.GetNodeCount(), 4u);
    EXPECT_EQ(take.GetNode(0)->name, "root");
    EXPECT_TRUE(take.GetNode(0)->translation.empty());
    EXPECT_EQ(take.GetNode(2)->name, "still");
    EXPECT_EQ(take.GetNode(2)->parent, take.GetNode(1));
    EXPECT_TRUE(take.GetNode(2)->translation.empty()) << "flag 0: name and flag only";
    EXPECT_EQ(take.GetNode(3)->parent, take.GetNode(0));
    EXPECT_EQ(take.GetNode(1)->translation.size(), 3u);
    EXPECT_EQ(take.NodeTable().at("arm"), 3u) << "a repeated name maps to the later node";
    // The root is left out of the node table.
    EXPECT_EQ(take.NodeTable().count("root"), 0u);
    EXPECT_EQ(take.GetMotionCount(), 3u);
    // Motion 1 is "run", written with length 30.
    EXPECT_EQ(take.GetMotionLength(1), 30u);
    EXPECT_EQ(take.MotionTable().at("walk"), 9u) << "a repeated motion name keeps the later value";
    EXPECT_EQ(take.MotionTable().at("run"), 8u);
}

TEST(Take3DFileTest, Refusals) {
    _Take take;
    // A tiny buffer is refused, and a path that cannot be opened gives a null take from LoadTake.
    EXPECT_FALSE(Load(take, {'Z', 'Q', 'T', 'K', 0, 0, 0, 0}));
    EXPECT_EQ(LoadTake("/nonexistent/qavrin/take.bin"), nullptr);

    struct Case {
        const char* what;
        // Each case edits a valid spec into one the loader must refuse.
        void (*edit)(Take3DSpec&);
    } cases[] = {
        {"a track without keys", [](Take3DSpec& s) { s.root.children[0].motions[0].rotation = {}; }},
        {"value count above the keys",
         [](Take3DSpec& s) { s.root.children[0].motions[0].scale.valueCount = 3; }},
        {"value count below the keys",
         [](Take3DSpec& s) { s.root.children[0].motions[0].translation.valueCount = 1; }},
    };
    // The same take object is reused across cases; after each refusal it must report no nodes.
    for (const Case& c : cases) {
        Take3DSpec spec = OneMotion({Animated("n", {0, 40})});
        c.edit(spec);
        EXPECT_FALSE(Load(take, qvtools::WriteTake3D(spec))) << c.what;
        EXPECT_EQ(take.GetNodeCount(), 0u) << c.what;
    }

    // A two-level take. Every strict prefix of its bytes, from empty up to one byte short, must be
    // refused.
    const Bytes full = qvtools::WriteTake3D(OneMotion({Animated("a", {0, 30}, {Animated("b", {0})})}));
    ASSERT_TRUE(Load(take, full));
    for (std::size_t n = 0; n < full.size(); ++n)
        ASSERT_FALSE(Load(take, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
    Bytes huge = full;
    huge[0] = huge[1] = huge[2] = 0xFF;  // motion count far beyond the file
    EXPECT_FALSE(Load(take, huge));
}

// In a, x has child y, so node 2 is y with parent 1. In b, node 2 is q with parent 0. c differs
// from a only by a name.
TEST(Take3DFileTest, SameTreeComparesParents) {
    const Take3DSpec a = OneMotion({Animated("x", {0}, {Animated("y", {0})}), Animated("z", {0})});
    const Take3DSpec b = OneMotion({Animated("p", {0}), Animated("q", {0}), Animated("r", {0})});
    Take3DSpec c = a;
    c.root.children[0].name = "renamed";
    _Take ta, tb, tc;
    ASSERT_TRUE(Load(ta, qvtools::WriteTake3D(a)));
    ASSERT_TRUE(Load(tb, qvtools::WriteTake3D(b)));
    ASSERT_TRUE(Load(tc, qvtools::WriteTake3D(c)));
    EXPECT_FALSE(ta.HasSameTree(tb)) << "node 2's parent is 1 in one and 0 in the other";
    EXPECT_TRUE(ta.HasSameTree(tc)) << "names do not matter";
}

}  // namespace
}  // namespace ZQ4
