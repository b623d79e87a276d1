// The take player: time and wrapping, key search, interpolation, composition down the tree, and
// the refusals of mismatched takes and unknown motions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/byte_source.h"
#include "framework/take.h"
#include "framework/take_player.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

using qvtools::Take3DMotionTracks;
using qvtools::Take3DNodeSpec;
using qvtools::Take3DSpec;

// Translation x from 0 at frame 0 to 40 at frame 40; rotation about Y from 0 to 90 degrees over
// the same keys; scale 1, then 2 at frame 40.
Take3DMotionTracks Ramp() {
    Take3DMotionTracks t;
    t.translation = {{0, 40}, {{0, 0, 0}, {40, 0, 0}}, {}};
    // h = sqrt(0.5) makes (0, h, 0, h) the unit quaternion for 90 degrees about Y, since sin 45
    // and cos 45 both equal h.
    const float h = std::sqrt(0.5f);
    t.rotation = {{0, 40}, {{0, 0, 0, 1}, {0, h, 0, h}}, {}};
    t.scale = {{0, 40}, {{1, 1, 1}, {2, 2, 2}}, {}};
    return t;
}

// One key at frame 0 per track, so the node holds the same pose at every frame.
Take3DMotionTracks Still(ZQ4::VECTOR3 t, ZQ4::QUATERNION r, ZQ4::VECTOR3 s) {
    return {{{0}, {t}, {}}, {{0}, {r}, {}}, {{0}, {s}, {}}};
}

// Fields in order: name, flag 1 so the tracks are read, one entry per motion, then the children.
Take3DNodeSpec Animated(const std::string& name, std::vector<Take3DMotionTracks> motions,
                        std::vector<Take3DNodeSpec> children = {}) {
    return {name, 1, std::move(motions), std::move(children)};
}

// EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros return from the
// function and need a void return. A failed load is still reported, and the take is returned
// either way.
std::shared_ptr<_Take> Make(const Take3DSpec& spec) {
    const auto bytes = qvtools::WriteTake3D(spec);
    MemorySource source(bytes.data(), bytes.size());
    auto take = std::make_shared<_Take>();
    EXPECT_TRUE(take->Load(source));
    return take;
}

// One motion "m" of the given length and one animated node "bone", which becomes node 1 after the
// root.
Take3DSpec OneNode(std::uint32_t length, Take3DMotionTracks tracks) {
    Take3DSpec spec;
    spec.motions = {{"m", 0, length}};
    spec.root.name = "root";
    spec.root.children = {Animated("bone", {std::move(tracks)})};
    return spec;
}

// Compares element by element within 1e-5, naming the failing row and column.
void ExpectMatrixNear(const MATRIX& a, const MATRIX& b, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5) << what << " [" << r << "][" << c << "]";
}

// The bone's x is read from m[3][0], the translation row. It equals the frame up to key 40 and
// stays 40 after it, so each step shows both the wrapped frame and the key the search chose.
TEST(TakePlayerTest, TimeWrapsAndTheKeySearchRestarts) {
    TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(OneNode(60, Ramp()))));
    player.BuildNodes();
    ASSERT_TRUE(player.Play(0));
    const TakePlayerNode* bone = player.GetNode(1);
    struct Step {
        std::uint32_t advance, frame;
        float x;
        const char* what;
    } steps[] = {
        {10, 10, 10.0f, "t = 0.25 between keys 0 and 40"},
        {40, 50, 40.0f, "past the last key: its value"},
        {15, 5, 5.0f, "50 + 15 wraps to 5; the search restarts from key 0"},
        {35, 40, 40.0f, "at the last key"},
        {60, 40, 40.0f, "a whole length comes back to the same frame"},
        {0xFFFFFFDCu, 20, 20.0f, "a huge step wraps without overflow: (40 + 2^32 - 36) mod 60"},
    };
    // Last step: 40 + 0xFFFFFFDC = 2^32 + 4, and 2^32 mod 60 is 16, so the frame lands on 20.
    for (const Step& s : steps) {
        player.Advance(s.advance);
        player.UpdateMatrices();
        EXPECT_EQ(player.GetFrame(), s.frame) << s.what;
        EXPECT_NEAR(bone->matrix.m[3][0], s.x, 1e-4) << s.what;
    }
    // Frame 10 again: a quarter of the way, for the rotation and the scale too.
    player.Play(0);
    // Play(0) restarts at frame 0, so Advance(10) gives t = 0.25. That means an angle of 0.25 x 90
    // degrees and a scale of 1 + 0.25 x (2 - 1) = 1.25.
    player.Advance(10);
    player.UpdateMatrices();
    const float angle = 0.25f * kPi / 2, scale = 1.25f;
    // For a rotation about Y with uniform scale, row 0 is (cos a, 0, -sin a) times the scale, and
    // m[1][1] is the scale alone.
    EXPECT_NEAR(bone->matrix.m[0][0], std::cos(angle) * scale, 1e-4);
    EXPECT_NEAR(bone->matrix.m[0][2], -std::sin(angle) * scale, 1e-4);
    EXPECT_NEAR(bone->matrix.m[1][1], scale, 1e-4);
}

// A motion of length 0 keeps the frame at 0 whatever the advance.
TEST(TakePlayerTest, LengthZeroStaysAtFrameZero) {
    TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(OneNode(0, Ramp()))));
    player.BuildNodes();
    ASSERT_TRUE(player.Play(0));
    player.Advance(25);
    EXPECT_EQ(player.GetFrame(), 0u);
}

TEST(TakePlayerTest, NodesComposeWithTheirParents) {
    const float h = std::sqrt(0.5f);
    // A node flagged 0 with no tracks, holding one animated child.
    Take3DNodeSpec plain{
        "plain", 0, {}, {Animated("grandchild", {Still({1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1})})}};
    Take3DSpec spec;
    spec.motions = {{"m", 0, 10}};
    spec.root.name = "root";
    // A parent turned 90 degrees about Z, moved to (5, 0, 0) and scaled by 2.
    spec.root.children = {Animated("parent", {Still({5, 0, 0}, {0, 0, h, h}, {2, 2, 2})},
                                   {Animated("child", {Still({1, 0, 0}, {0, 0, 0, 1}, {1, 1, 3})}), plain})};
    TakePlayer player;
    ASSERT_TRUE(player.AddTake(Make(spec)));
    player.BuildNodes();
    // The player matrix is applied after every node's own transform, so (0, 0, 100) shows up in
    // each node's last row.
    player.matrix = MatrixTranslation(0, 0, 100);
    ASSERT_TRUE(player.Play(0));

    const TakePlayerNode* parent = player.FindNode("parent");
    const TakePlayerNode* child = player.FindNode("child");
    const TakePlayerNode* node = player.FindNode("plain");
    const TakePlayerNode* grandchild = player.FindNode("grandchild");
    ASSERT_TRUE(parent && child && node && grandchild);
    const MATRIX turn = MatrixRotationQuaternion({0, 0, h, h});
    // Row-vector order: local scale, then rotation, then the node's translation plus the player's
    // z = 100.
    ExpectMatrixNear(parent->matrix, MatrixScaling(2, 2, 2) * turn * MatrixTranslation(5, 0, 100), "parent");
    // Child: (1, 0, 0) through the parent is (5, 2, 0); scale 2 x (1, 1, 3) per row, parent's turn.
    ExpectMatrixNear(child->matrix, MatrixScaling(2, 2, 6) * turn * MatrixTranslation(5, 2, 100), "child");
    EXPECT_EQ(child->translation.x, 1.0f) << "the translation stays local";
    EXPECT_NEAR(child->scale.z, 6.0f, 1e-6) << "the scale is composed";
    // A node without tracks has exactly its parent's matrix, and its child composes as if with
    // the parent.
    ExpectMatrixNear(node->matrix, parent->matrix, "plain");
    // The grandchild's (1, 0, 0) goes through the parent exactly as the child's did, giving (5, 2,
    // 0), but its scale stays the parent's 2.
    ExpectMatrixNear(grandchild->matrix, MatrixScaling(2, 2, 2) * turn * MatrixTranslation(5, 2, 100),
                     "grandchild of a plain node");
    EXPECT_EQ(player.FindNode("root"), nullptr) << "the root is never found";
    EXPECT_EQ(player.FindNode("nobody"), nullptr);
    ExpectMatrixNear(player.GetNode(0)->matrix, MatrixTranslation(0, 0, 100),
                     "root: identity x player matrix");
}

// first has bone (1) and other (2) under the root. second has the same tree with two motions of
// lengths 20 and 30. nested moves node 2 under node 1.
TEST(TakePlayerTest, TakesMustShareTheTreeAndIdsMustExist) {
    Take3DSpec first = OneNode(60, Ramp());
    first.root.children.push_back(Animated("other", {Ramp()}));
    Take3DSpec second = first;
    second.motions = {{"a", 0, 20}, {"b", 0, 30}};
    for (auto& c : second.root.children) c.motions = {Ramp(), Ramp()};
    Take3DSpec nested = first;  // node 2 under node 1 instead of under the root
    nested.root.children.pop_back();
    nested.root.children[0].children = {Animated("other", {Ramp()})};

    TakePlayer player;
    // A null take is refused.
    EXPECT_FALSE(player.AddTake(nullptr));
    ASSERT_TRUE(player.AddTake(Make(first)));
    EXPECT_FALSE(player.AddTake(Make(nested))) << "node 2's parent index differs";
    // The refused take is not kept, and its motion is not counted.
    EXPECT_EQ(player.Takes().size(), 1u);
    EXPECT_EQ(player.GetTotalMotionCount(), 1u);
    ASSERT_TRUE(player.AddTake(Make(second)));
    // Motions of later takes are numbered after earlier ones. Take 0 has one motion, so take 1
    // starts at 1 and the total is 3.
    EXPECT_EQ(player.Takes()[1].firstMotion, 1u);
    EXPECT_EQ(player.GetTotalMotionCount(), 3u);

    // StartMotion needs the nodes that BuildNodes makes.
    EXPECT_FALSE(player.StartMotion(0)) << "no nodes yet";
    player.BuildNodes();
    // GetMotion reports -1 until a motion plays.
    EXPECT_EQ(player.GetMotion(), -1);
    // The test addresses a motion as take x 65536 plus motion index, so 65536 + 1 is take 1,
    // motion "b", of length 30.
    ASSERT_TRUE(player.Play(65536 + 1));
    EXPECT_EQ(player.GetLength(), 30u) << "take 1, motion 1";
    // 1 is past take 0's single motion, 65536 + 2 is past take 1's two, and 2 x 65536 names a
    // third take that does not exist.
    for (std::uint32_t bad : {1u, 65536u + 2, 2u * 65536, 0xFFFFFFFFu}) {
        EXPECT_FALSE(player.Play(bad)) << bad;
        EXPECT_EQ(player.GetMotion(), 65536 + 1) << "an unknown id changes nothing";
    }
}

}  // namespace
}  // namespace ZQ4
