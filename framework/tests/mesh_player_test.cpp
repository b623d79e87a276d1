// The mesh player on the recording back end: node tree and world matrices, the three draw-list
// sorts, FindNode, material replacement by path, bone palettes, and what a draw sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/camera.h"
#include "framework/mesh.h"
#include "framework/mesh_player.h"
#include "framework/take.h"
#include "framework/take_player.h"
#include "framework/tests/model_fixture.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

using qvtools::MeshGeometrySpec;
using qvtools::MeshNodeSpec;
using qvtools::MeshSpec;

// The sort tests order by the centre's z. Subset 0 starts at index 0 over vertices 0..3 with
// material 0; subset 1 starts at index 3 with lowest vertex 1, three vertices and material 7, past
// a one-name list.
MeshGeometrySpec Quad(float depth = 0, std::vector<std::string> materials = {"tex/a"}) {
    MeshGeometrySpec g;
    g.centre = {0, 0, depth};
    g.indices = {0, 1, 2, 2, 1, 3};
    g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    g.materials = std::move(materials);
    g.subsets = {{0, 0, 4, 1, {0}}, {3, 1, 3, 1, {7}}};  // the second names no material
    g.arraySets.resize(1);
    g.arraySets[0].texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    return g;
}

// An empty geometry makes a node that never enters the draw list.
MeshNodeSpec Node(const std::string& name, std::optional<MeshGeometrySpec> geometry = {},
                  std::vector<MeshNodeSpec> children = {}) {
    MeshNodeSpec n;
    n.name = name;
    n.geometry = std::move(geometry);
    n.children = std::move(children);
    return n;
}

// A failed load is reported through EXPECT_TRUE, but the mesh is still returned.
std::shared_ptr<_Mesh> MakeMesh(const MeshNodeSpec& root) {
    MeshSpec spec;
    spec.root = root;
    const auto bytes = qvtools::WriteMesh(spec);
    MemorySource source(bytes.data(), bytes.size());
    auto mesh = std::make_shared<_Mesh>();
    EXPECT_TRUE(mesh->Load(source, false));
    return mesh;
}

// The draw list's order as node names, for comparing sort results.
std::vector<std::string> Names(const MeshPlayer& player) {
    std::vector<std::string> out;
    for (const MeshVertexNode* n : player.DrawList()) out.push_back(n->meshNode->GetName());
    return out;
}

// A material that answers one texture, as a 2D animation controller would.
struct FixedMaterial final : IMaterial {
    // Only the first texture slot can be non-null; the other three always answer null.
    std::shared_ptr<D3D9Texture> texture;
    std::shared_ptr<D3D9Texture> GetTexture() override { return texture; }
    std::shared_ptr<D3D9Texture> GetTexture2() override { return nullptr; }
    std::shared_ptr<D3D9Texture> GetTexture3() override { return nullptr; }
    std::shared_ptr<D3D9Texture> GetTexture4() override { return nullptr; }
};

// One matrix serves as view, projection and view-projection, so a test sets all three at once.
struct FixedCamera : ICamera {
    MATRIX vp = MATRIX::Identity();
    const MATRIX* ViewMatrix() const override { return &vp; }
    const MATRIX* ProjectionMatrix() const override { return &vp; }
    const MATRIX* ViewProjectionMatrix() const override { return &vp; }
};

class MeshPlayerTest : public qvtest::RecordingFactoryTest {
protected:
    // Tests point CurrentCamera at a local camera; clearing it here keeps that pointer out of
    // later tests.
    void TearDown() override {
        CurrentCamera = nullptr;
        RecordingFactoryTest::TearDown();
    }
};

TEST_F(MeshPlayerTest, NodesMirrorTheTree) {
    // Only hand and body carry geometry; arm's translation and hand's scaling feed the world
    // matrix check.
    MeshNodeSpec root = Node("root", {}, {Node("arm", {}, {Node("hand", Quad())}), Node("body", Quad())});
    root.children[0].local = MatrixTranslation(1, 0, 0);
    root.children[0].children[0].local = MatrixScaling(2, 2, 2);
    MeshPlayer player;
    // A null mesh and a mesh with no nodes are both refused and leave no nodes.
    EXPECT_FALSE(player.SetMesh(nullptr, nullptr));
    EXPECT_FALSE(player.SetMesh(std::make_shared<_Mesh>(), nullptr)) << "a mesh without nodes";
    EXPECT_EQ(player.GetNodeCount(), 0u);
    ASSERT_TRUE(player.SetMesh(MakeMesh(root), nullptr));
    ASSERT_EQ(player.GetNodeCount(), 4u);
    // The draw list holds only geometry nodes, in tree pre-order.
    EXPECT_EQ(Names(player), (std::vector<std::string>{"hand", "body"}));
    EXPECT_EQ(player.GetNode(2)->parent, player.GetNode(1));
    EXPECT_EQ(player.DrawList()[0]->vertexShader, BuiltinVertexShaders[1]);
    EXPECT_EQ(player.DrawList()[0]->inputLayout, BuiltinInputLayouts[3]);
    EXPECT_EQ(player.DrawList()[0]->pixelShader, BuiltinPixelShaders[1][0]);
    // One material slot per subset: subset 0 names material 0, which exists; subset 1 names 7,
    // past the one-entry list, so its slot is null.
    ASSERT_EQ(player.DrawList()[0]->materials.size(), 2u);
    EXPECT_NE(player.DrawList()[0]->materials[0], nullptr) << "subset 0 names material 0";
    EXPECT_EQ(player.DrawList()[0]->materials[1], nullptr) << "material 7 is not in the list";

    player.SetTransform(MatrixTranslation(0, 10, 0));
    // World is local x parent's world: hand = scale 2 x translate(1,0,0) x translate(0,10,0),
    // giving m[0][0] 2, m[3][0] 1 and m[3][1] 10.
    player.UpdateNodes();
    const MATRIX& hand = player.GetNode(2)->world;
    EXPECT_EQ(hand.m[0][0], 2.0f);
    EXPECT_EQ(hand.m[3][0], 1.0f);
    EXPECT_EQ(hand.m[3][1], 10.0f) << "local x parent's world, the root at the player's world";

    // FindNode matches whole names and skips the root, so a mesh with only a root finds nothing.
    EXPECT_EQ(player.FindNode("root"), nullptr) << "never the root";
    EXPECT_EQ(player.FindNode("hand"), player.GetNode(2));
    EXPECT_EQ(player.FindNode("han"), nullptr);
    MeshPlayer lone;
    ASSERT_TRUE(lone.SetMesh(MakeMesh(Node("only")), nullptr));
    EXPECT_EQ(lone.FindNode("only"), nullptr);
}

TEST_F(MeshPlayerTest, Sorting) {
    // Depths: 000b 5, y 2, 000a 7, x 1.
    MeshNodeSpec root = Node(
        "root", {}, {Node("000b", Quad(5)), Node("y", Quad(2)), Node("000a", Quad(7)), Node("x", Quad(1))});
    MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(MakeMesh(root), nullptr));
    player.UpdateNodes();
    player.SortVertexNodeByName();
    EXPECT_EQ(Names(player), (std::vector<std::string>{"000a", "000b", "x", "y"}));
    // With identity, back to front is 7, 5, 2, 1; scaling z by -1 turns the depths into -7, -5,
    // -2, -1 and reverses the order.
    player.SortVertexNodeByMatrix(MATRIX::Identity());
    EXPECT_EQ(Names(player), (std::vector<std::string>{"000a", "000b", "y", "x"})) << "back to front";
    player.SortVertexNodeByMatrix(MatrixScaling(1, 1, -1));
    EXPECT_EQ(Names(player), (std::vector<std::string>{"x", "y", "000b", "000a"}));
    // Names starting with 000 come first, back to front among themselves (7 before 5, or -5 before
    // -7 when flipped); the rest follow by name, whatever their depth.
    player.SortVertexNodeByMatrixAndName(MATRIX::Identity());
    EXPECT_EQ(Names(player), (std::vector<std::string>{"000a", "000b", "x", "y"}));
    player.SortVertexNodeByMatrixAndName(MatrixScaling(1, 1, -1));
    EXPECT_EQ(Names(player), (std::vector<std::string>{"000b", "000a", "x", "y"}));

    // Without "000" names stage 2 sorts everything by name; "00" is too short to begin with it.
    MeshPlayer other;
    ASSERT_TRUE(other.SetMesh(
        MakeMesh(Node("root", {}, {Node("b", Quad(9)), Node("00", Quad(1)), Node("a", Quad(3))})), nullptr));
    other.UpdateNodes();
    other.SortVertexNodeByMatrixAndName(MATRIX::Identity());
    // By depth the order would be b (9), a (3), 00 (1); by name it is 00, a, b.
    EXPECT_EQ(Names(other), (std::vector<std::string>{"00", "a", "b"}));
}

TEST_F(MeshPlayerTest, MaterialByPath) {
    MeshNodeSpec root = Node("root", {},
                             {Node("one", Quad(0, {"tex/a"})), Node("two", Quad(0, {"tex/b", "tex/a"})),
                              Node("three", Quad(0, {"tex/c"}))});
    MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(MakeMesh(root), nullptr));
    const auto before = player.DrawList()[2]->materials;
    auto replacement = std::make_shared<FixedMaterial>();
    // Mixed case, a backslash and a leading ./ still match tex/a.mat; a node that matches on any
    // of its names has every subset replaced, even node two's subset 0, which names tex/b.
    player.SetMaterialByName("./TEX\\A.mat", replacement);
    for (int i : {0, 1}) {
        for (const auto& m : player.DrawList()[static_cast<std::size_t>(i)]->materials)
            EXPECT_EQ(m.get(), replacement.get()) << "node " << i << ": every subset";
    }
    EXPECT_EQ(player.DrawList()[2]->materials, before) << "tex/c.mat does not match";
    // An unknown path and a null path leave every slot as it was.
    player.SetMaterialByName("tex/zzz.mat", nullptr);
    player.SetMaterialByName(nullptr, nullptr);
    EXPECT_EQ(player.DrawList()[0]->materials[0].get(), replacement.get()) << "no match changes nothing";
    player.SetMaterialByName("tex/a.mat", nullptr);
    EXPECT_EQ(player.DrawList()[0]->materials[0], nullptr) << "none is a valid replacement";
}

TEST_F(MeshPlayerTest, DrawSendsConstantsStreamsAndTextures) {
    FixedCamera camera;
    // Halving x and y makes the view-projection constants differ from identity.
    camera.vp = MatrixScaling(0.5f, 0.5f, 1);
    CurrentCamera = &camera;
    MeshNodeSpec root = Node("root", {}, {Node("quad", Quad()), Node("bare", {})});
    root.children[0].local = MatrixTranslation(3, 0, 0);
    MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(MakeMesh(root), nullptr));
    auto material = std::make_shared<FixedMaterial>();
    std::shared_ptr<gfx::Texture> t;
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
              gfx::D3D_OK);
    material->texture = std::make_shared<D3D9Texture>(t, 4, 4, 4, 4);
    player.UpdateNodes();
    g_DeviceContext->ResetStateCache();
    player.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    for (const auto& d : recorder_->Draws()) EXPECT_EQ(d.textures[0], 0u) << "a material without textures";
    player.SetMaterialByName("tex/a.mat", material);
    recorder_->Clear();
    // The draw's parent translate(0,2,0) combines with the node's translate(3,0,0) to give world
    // translate(3,2,0) in c8-c11.
    player.Draw(MatrixTranslation(0, 2, 0), {0.25f, 0.5f, 0.75f, 1});

    const auto draws = recorder_->Draws();
    // The bare node has no geometry, so only the quad's two subsets draw.
    ASSERT_EQ(draws.size(), 2u) << "one draw per subset";
    const MATRIX world = MatrixTranslation(3, 2, 0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(draws[0].vsConst[r][c], camera.vp.m[r][c]) << "view-projection in c0-c3";
            EXPECT_EQ(draws[0].vsConst[8 + r][c], world.m[r][c]) << "node world x parent in c8-c11";
        }
    // Colour (0.25, 0.5, 0.75, 1) lands in c0, so component 1 is 0.5.
    EXPECT_EQ(draws[0].psConst[0][1], 0.5f) << "the colour in pixel c0";
    EXPECT_EQ(draws[0].textures[0], t->Id());
    EXPECT_EQ(draws[0].vertexShader, BuiltinVertexShaders[1]->Get()->Id());
    EXPECT_EQ(draws[0].declaration, BuiltinInputLayouts[3]->Get()->Id());
    const MeshVertex* geometry = player.DrawList()[0]->meshNode->GetVertex();
    // Primitive type 4 is the Direct3D 9 triangle list; the rest come from the two subsets: base
    // 0, lowest vertex, vertex count, start index, primitive count.
    std::vector<std::string> expected = {
        "SetIndices(" + std::to_string(geometry->GetIndexBuffer()->Get()->Id()) + ")",
        "SetStreamSource(0, " + std::to_string(geometry->GetBuffers()[0]->Get()->Id()) + ", 0, 12)",
        "SetStreamSource(1, " + std::to_string(geometry->GetBuffers()[1]->Get()->Id()) + ", 0, 8)",
        "DrawIndexedPrimitive(4, 0, 0, 4, 0, 1)",
        "DrawIndexedPrimitive(4, 0, 1, 3, 3, 1)",
    };
    const auto calls = recorder_->CallStrings();
    std::size_t at = 0;
    // The expected calls must appear in this order, but other calls may come between them.
    for (const std::string& call : calls)
        if (at < expected.size() && call == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "missing in order: " << (at < expected.size() ? expected[at] : "");
    EXPECT_EQ(draws[1].textures[0], t->Id()) << "the replacement serves every subset";

    recorder_->Clear();
    // ClearMesh removes every draw node; a mesh whose nodes have no geometry yields an empty draw
    // list.
    player.ClearMesh();
    player.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    EXPECT_EQ(recorder_->Draws().size(), 0u) << "nothing after ClearMesh";
    ASSERT_TRUE(player.SetMesh(MakeMesh(Node("root", {}, {Node("a"), Node("b")})), nullptr));
    EXPECT_TRUE(player.DrawList().empty());
    player.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    EXPECT_EQ(recorder_->Draws().size(), 0u) << "no geometry, no draws";
}

TEST_F(MeshPlayerTest, BonesFollowTheTakeOrKeepTheSkinMatrix) {
    qvtools::Take3DSpec takeSpec;
    // One motion and one bone, hip, held still at translation (0,5,0), identity rotation and unit
    // scale.
    takeSpec.motions = {{"m", 0, 10}};
    takeSpec.root.name = "root";
    qvtools::Take3DMotionTracks still{
        {{0}, {{0, 5, 0}}, {}}, {{0}, {{0, 0, 0, 1}}, {}}, {{0}, {{1, 1, 1}}, {}}};
    takeSpec.root.children = {{"hip", 1, {still}, {}}};
    const auto takeBytes = qvtools::WriteTake3D(takeSpec);
    MemorySource takeSource(takeBytes.data(), takeBytes.size());
    auto take = std::make_shared<_Take>();
    ASSERT_TRUE(take->Load(takeSource));
    TakePlayer takePlayer;
    ASSERT_TRUE(takePlayer.AddTake(take));
    takePlayer.BuildNodes();
    // The take player's matrix places the whole take at x 100, so hip's world is
    // translate(100,5,0).
    takePlayer.matrix = MatrixTranslation(100, 0, 0);
    ASSERT_TRUE(takePlayer.Play(0));

    MeshGeometrySpec skinned = Quad();
    const MATRIX hipOffset = MatrixTranslation(0, -1, 0), ghostOffset = MatrixScaling(2, 2, 2);
    // Bone 0 matches the take's hip, while bone 1, ghost, has no take node; vertex 3 points its
    // first slot at bone 1, so both bones are in use.
    skinned.skin = qvtools::SkinSpec{{{}, {}, {}, {}}, {{"hip", hipOffset}, {"ghost", ghostOffset}}};
    skinned.skin->weights[3].bones[0] = 1;
    MeshNodeSpec root = Node("root", {}, {Node("body", skinned)});
    auto mesh = MakeMesh(root);

    MeshPlayer plain;
    ASSERT_TRUE(plain.SetMesh(mesh, nullptr));
    // Without a take player the skin is not used, and the node draws as plain geometry.
    EXPECT_EQ(dynamic_cast<SkinMeshNode*>(plain.DrawList()[0]), nullptr) << "no take player: unskinned";

    FixedCamera camera;
    CurrentCamera = &camera;
    MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(mesh, &takePlayer));
    auto* node = dynamic_cast<SkinMeshNode*>(player.DrawList()[0]);
    ASSERT_NE(node, nullptr);
    // Skinned nodes use vertex shader and input layout 4 instead of 1 and 3.
    EXPECT_EQ(node->vertexShader, BuiltinVertexShaders[4]);
    EXPECT_EQ(node->inputLayout, BuiltinInputLayouts[4]);
    player.UpdateNodes();
    ASSERT_EQ(node->Palette().size(), 2u);
    // Palette entry = skin offset x bone world: (0,-1,0) followed by (100,5,0) gives translation
    // (100,4,0).
    const MATRIX hip = hipOffset * MatrixTranslation(100, 5, 0);
    // Scale 2 applied twice gives m[0][0] = 4.
    const MATRIX ghost = ghostOffset * ghostOffset;  // a bone the take lacks: the skin's own matrix
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(node->Palette()[0].m[r][c], hip.m[r][c]);
            EXPECT_FLOAT_EQ(node->Palette()[1].m[r][c], ghost.m[r][c]);
        }

    recorder_->Clear();
    player.Draw(MatrixTranslation(0, 0, 1), {1, 1, 1, 1});
    const auto draws = recorder_->Draws();
    ASSERT_FALSE(draws.empty());
    // The parent translate(0,0,1) times the identity view-projection puts 1 in m[3][2] of c0-c3.
    EXPECT_EQ(draws[0].vsConst[3][2], 1.0f) << "parent x view-projection in c0-c3";
    // Each bone takes four registers from c15: bone 0 fills c15-c18, and its row 3 y is hip's 4;
    // bone 1 starts at c19, and its row 0 x is ghost's 4.
    EXPECT_EQ(draws[0].vsConst[15 + 3][1], 4.0f) << "bone 0 from c15";
    EXPECT_EQ(draws[0].vsConst[19][0], 4.0f) << "bone 1 from c19";
    // The skin's weight buffer is bound as stream 2 with the 16-byte stride of one weight record.
    const std::string skinStream =
        "SetStreamSource(2, " +
        std::to_string(node->meshNode->GetVertex()->GetSkin()->WeightBuffer()->Get()->Id()) + ", 0, 16)";
    const auto calls = recorder_->CallStrings();
    EXPECT_NE(std::find(calls.begin(), calls.end(), skinStream), calls.end());
}

}  // namespace
}  // namespace ZQ4
