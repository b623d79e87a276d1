// A small skinned mesh, written by the project's writers with its materials and textures, loaded
// from disk, animated by a take and drawn on the GL back end (llvmpipe through SDL's offscreen
// driver), checked at sample pixels. Without a GL context the test skips, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3dx_maths.h"
#include "framework/mesh.h"
#include "framework/mesh_player.h"
#include "framework/take.h"
#include "framework/take_player.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "framework/tests/model_fixture.h"
#include "framework/tests/temp_dir.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/model_writers.h"

namespace ZQ4 {
namespace {

class MeshPlayerGlTest : public testing::GlDeviceFixture {
protected:
    static constexpr std::uint32_t kSize = 64;

    void SetUp() override { StartDevice(kSize, "mesh player test"); }
    void TearDown() override { StopDeviceCheckingErrors(); }

    void Write(const std::string& name, const qvtools::Bytes& bytes) {
        dir_.Write(name, std::string(bytes.begin(), bytes.end()));
    }
    void WriteMaterial(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        qvtest::WriteSolidMaterial(dir_, name, r, g, b);
    }

    qvtest::TempDir dir_;
};

// Two 16 x 16 quads of one skinned geometry, each bound wholly to one bone, and an unskinned quad.
qvtools::MeshGeometrySpec Quads(int count, const std::vector<std::string>& materials) {
    qvtools::MeshGeometrySpec g;
    for (int q = 0; q < count; ++q) {
        const auto base = static_cast<std::uint32_t>(q * 4);
        g.positions.insert(g.positions.end(), {{0, 0, 0}, {16, 0, 0}, {0, 16, 0}, {16, 16, 0}});
        g.indices.insert(g.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
        const auto index = static_cast<std::uint32_t>(q);
        g.subsets.push_back({index * 6, base, 4, 2, {index}});
    }
    g.materials = materials;
    g.arraySets.resize(1);
    for (int q = 0; q < count; ++q)
        g.arraySets[0].texCoords.insert(g.arraySets[0].texCoords.end(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    return g;
}

TEST_F(MeshPlayerGlTest, SkinnedMeshFollowsItsTake) {
    if (!device_) return;
    WriteMaterial("red", 255, 0, 0);
    WriteMaterial("green", 0, 255, 0);
    WriteMaterial("blue", 0, 0, 255);

    qvtools::MeshGeometrySpec skinned = Quads(2, {dir_.Path("red"), dir_.Path("green")});
    qvtools::SkinWeight toHip, toArm;
    toArm.bones[0] = 1;
    skinned.skin = qvtools::SkinSpec{{toHip, toHip, toHip, toHip, toArm, toArm, toArm, toArm},
                                     {{"hip", MATRIX::Identity()}, {"arm", MATRIX::Identity()}}};
    qvtools::MeshSpec mesh;
    mesh.root.name = "root";
    mesh.root.children.resize(2);
    mesh.root.children[0].name = "body";
    mesh.root.children[0].geometry = skinned;
    mesh.root.children[1].name = "flag";
    // The unskinned quad's two triangles repeated past 65535 indices, and only the last two drawn:
    // read as 16-bit, the subset would start in the middle of the list at degenerate triangles.
    qvtools::MeshGeometrySpec flag = Quads(1, {dir_.Path("blue")});
    const std::vector<std::uint32_t> quad = flag.indices;
    while (flag.indices.size() <= 65535) flag.indices.insert(flag.indices.end(), quad.begin(), quad.end());
    flag.subsets[0].startIndex = static_cast<std::uint32_t>(flag.indices.size() - 6);
    mesh.root.children[1].geometry = flag;
    mesh.root.children[1].local = MatrixTranslation(40, 8, 0);
    Write("model.msh", qvtools::WriteMesh(mesh));

    // hip at (8, 40); arm, its child, 32 to the right of it.
    qvtools::Take3DSpec take;
    take.motions = {{"pose", 0, 60}};
    take.root.name = "root";
    auto still = [](ZQ4::VECTOR3 t) {
        return qvtools::Take3DMotionTracks{{{0}, {t}, {}}, {{0}, {{0, 0, 0, 1}}, {}}, {{0}, {{1, 1, 1}}, {}}};
    };
    qvtools::Take3DNodeSpec arm{"arm", 1, {still({32, 0, 0})}, {}};
    take.root.children = {qvtools::Take3DNodeSpec{"hip", 1, {still({8, 40, 0})}, {arm}}};
    Write("model.tak", qvtools::WriteTake3D(take));

    auto meshData = LoadMesh(dir_.Path("model.msh").c_str());
    auto takeData = LoadTake(dir_.Path("model.tak").c_str());
    ASSERT_NE(meshData, nullptr);
    ASSERT_NE(takeData, nullptr);
    TakePlayer takePlayer;
    ASSERT_TRUE(takePlayer.AddTake(takeData));
    takePlayer.BuildNodes();
    ASSERT_TRUE(takePlayer.Play(0));
    MeshPlayer player;
    ASSERT_TRUE(player.SetMesh(meshData, &takePlayer));
    player.UpdateNodes();

    testing::OrthoCamera camera(kSize, kSize);
    CurrentCamera = &camera;
    D3D9DeviceContext& ctx = FlatContext();
    ctx.SetBlendMode(kBlendReplace);
    ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
    player.Draw(MatrixTranslation(0, 4, 0), {1, 1, 0.5f, 1});
    ASSERT_EQ(device_->EndScene(), gfx::D3D_OK);

    const auto pixels = Read();
    const testing::Sample samples[] = {
        {16, 52, 0xFFFF0000u, "hip quad, (8, 40) + parent (0, 4) .. +16"},
        {9, 45, 0xFFFF0000u, "hip quad, top-left corner"},
        {23, 59, 0xFFFF0000u, "hip quad, bottom-right corner"},
        {48, 52, 0xFF00FF00u, "arm quad, 32 to the right through the hip"},
        {48, 20, 0xFF00007Fu, "unskinned quad at its node's (40, 8) + parent, blue x colour"},
        {41, 13, 0xFF00007Fu, "unskinned quad, top-left corner"},
        {55, 27, 0xFF00007Fu, "unskinned quad, bottom-right corner"},
        {48, 30, 0xFF000000u, "below the unskinned quad"},
        {30, 52, 0xFF000000u, "between the bones"},
        {16, 30, 0xFF000000u, "above the hip quad"},
        {4, 4, 0xFF000000u, "corner"},
    };
    testing::ExpectSamples(pixels, kSize, samples, 2);
}

}  // namespace
}  // namespace ZQ4
