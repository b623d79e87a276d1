// A 3D controller on the GL back end (llvmpipe through SDL's offscreen driver): a mesh written by
// the project's writers, loaded into an AnimationSet3D by a script and animated by its take, drawn
// in a command slot under a Camera3D, checked at sample pixels at two frames. Without a GL context
// the test skips, unless GFX_REQUIRE_GL=1.
#include "engine/scene/animation_controller_3d.h"

#include <string>

#include "engine/scene/tests/controller3d_fixture.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"
#include "framework/tests/model_fixture.h"
#include "framework/tests/temp_dir.h"

namespace Varnok {
namespace {

class Controller3DGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 64;
    void SetUp() override {
        StartScene(kSize, "3D controller test");
        if (!device_) return;
        testing::RegisterControllerClasses(game_);
    }
    void TearDown() override {
        StopScene();
        ResetActorClassRegistrations();
    }

    testing::Pixels Frame() {
        const auto backBuffer = CurrentTarget();
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
        manager_->Render();
        return Read(backBuffer);
    }

    qvtest::TempDir dir_;
};

TEST_F(Controller3DGlTest, AMeshAnimatedByItsTakeUnderACamera3D) {
    if (!device_) return;
    qvtest::WriteSolidMaterial(dir_, "red", 255, 0, 0);
    qvtest::WriteSolidMaterial(dir_, "green", 0, 255, 0);
    // The red quad rides on the bone, which holds x -20 until frame 32 and reaches x 4 at frame 64;
    // the green quad sits at its node's (-8, 16).
    const qvtools::Bytes mesh =
        qvtools::WriteMesh(testing::ArmMesh(dir_.Path("red"), dir_.Path("green"), -8, 16));
    const qvtools::Bytes take = qvtools::WriteTake3D(testing::ArmTake(200, {0, 32, 64}, {-20, -20, 4}));
    dir_.Write("arm.mesh", std::string(mesh.begin(), mesh.end()));
    dir_.Write("arm.take", std::string(take.begin(), take.end()));
    Sqrat::RootTable(game_).SetValue("meshPath", dir_.Path("arm.mesh"));
    Sqrat::RootTable(game_).SetValue("takePath", dir_.Path("arm.take"));

    // Looking along +z with y up from where one unit at z = 0 is one pixel.
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "cam <- varnok.Camera3D(); cam.eye_z = -32.0 / tan(cam.fov / 2); cam.at_x = 0; cam.up_y = 1;"
        "cam.UpdateViewProjectionMatrix(); cam.ConnectRenderSlot(s, 0);"
        "set <- varnok.AnimationSet3D();"
        "if (!set.Load(1, ::meshPath, ::takePath)) throw \"load\";"
        "c <- varnok.AnimationController3D(); c.SetAnimationSet(set);"
        "if (!c.SetMotion(1, 0)) throw \"motion\";"
        "c.ConnectRenderSlot(s, 1);"
        "local w = varnok.Matrix(); w.SetTranslation(0, -20, 0); c.SetWorldTransform(w);"
        "c.red = 0.0;"  // stored, not drawn
        "c.Update();");
    RunRenderer("function Frame(){ SetZTest(false); SetCulling(0); SetBlend(0); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");

    constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;
    // Frame 16: the red quad at x -20 .. -4 and y -20 .. -4 (pixels 12 .. 28, 36 .. 52).
    const testing::Pixels first = Frame();
    const ZQ4::testing::Sample atFirst[] = {
        {20, 44, kRed, "frame 16: the red quad at the bone's first place"},
        {44, 44, kBlack, "frame 16: nothing where the bone goes"},
        {32, 28, kGreen, "the green quad: its node, moved by the world matrix"},
        {32, 8, kBlack, "above everything"},
    };
    ZQ4::testing::ExpectSamples(first.argb, kSize, atFirst, 2);

    // Frame 64: x 4 .. 20 (pixels 36 .. 52).
    RunGame("c.Update(); c.Update(); c.Update();");
    const testing::Pixels second = Frame();
    const ZQ4::testing::Sample atSecond[] = {
        {20, 44, kBlack, "frame 64: the red quad has left"},
        {44, 44, kRed, "frame 64: the red quad at the bone's last place"},
        {32, 28, kGreen, "the green quad stays"},
    };
    ZQ4::testing::ExpectSamples(second.argb, kSize, atSecond, 2);
}

}  // namespace
}  // namespace Varnok
