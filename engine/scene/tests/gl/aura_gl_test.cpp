// An aura on the GL back end (llvmpipe through SDL's offscreen driver): the faded copies of a
// controller's 16 x 16 white sprite, scaled about the controller's origin and blended over black in
// a command slot under a Camera2D, checked at sample pixels. Without a GL context the test skips,
// unless GFX_REQUIRE_GL=1.
#include "engine/scene/aura.h"

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"
#include "framework/d3d9_resource.h"

namespace Varnok {
namespace {

class AuraGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 64;
    void SetUp() override {
        StartScene(kSize, "aura test");
        if (!device_) return;
        testing::RegisterControllerClasses(game_);
    }
    void TearDown() override {
        StopScene();
        ResetActorClassRegistrations();
    }
};

TEST_F(AuraGlTest, FadedCopiesAboutTheControllersOrigin) {
    if (!device_) return;
    const std::uint32_t white = 0xFFFFFFFFu;
    testing::FixedTextures textures(
        ZQ4::CreateTextureFromImage(ZQ4::testing::Halves(16, 16, white, white), nullptr));
    qvtools::TakeLayerSpec layer = testing::SpriteLayer({0, 0, 16, 16});
    layer.ox = layer.oy = 8;  // centred on the controller
    qvtools::TakeSpec take = testing::Take({1});
    take.keyFrames[0].layers = {layer};
    auto set = testing::MakeSet(testing::TakeFile({testing::Motion(1, take)}), &textures);
    auto controller = std::make_shared<AnimationController2D>();
    controller->Init(set);
    ASSERT_TRUE(controller->SetMotion(1, 0));
    Sqrat::RootTable(game_).SetValue("c", controller);

    // Copies 0 .. 3 reach 16, 14, 12 and 10 pixels from (30, 34) at alphas 0, 0.25, 0.5, 0.75; the
    // controller itself is not drawn.
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "cam <- varnok.Camera2D(); cam.ConnectRenderSlot(s, 0);"
        "local w = varnok.Matrix(); w.SetTranslation(30, 34, 0); ::c.SetWorldTransform(w);"
        "::c.red = 0.0;"  // the controller's colour does not reach the copies
        "a <- varnok.Aura(); a.Init(::c, 4, 1, 0); a.scale = 2.0; a.green = 0.5; a.ConnectRenderSlot(s, 1);");
    RunRenderer("function Frame(){ SetZTest(false); SetAlphaBlend(true); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
    const auto backBuffer = CurrentTarget();
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
    manager_->Render();
    const testing::Pixels image = Read(backBuffer);

    // Over black: one copy 0.25, two 0.625, three 0.90625 of the copies' colour (1, 0.5, 1).
    auto grey = [](float level) {
        const auto full = static_cast<std::uint32_t>(level * 255.0f + 0.5f);
        const auto half = static_cast<std::uint32_t>(level * 127.5f + 0.5f);
        return 0xFF000000u | full << 16 | half << 8 | full;
    };
    const ZQ4::testing::Sample samples[] = {
        {30, 34, grey(0.90625f), "the centre: copies 1 to 3"},
        {37, 28, grey(0.90625f), "inside the smallest copy"},
        {41, 34, grey(0.625f), "11 right: copies 1 and 2"},
        {30, 23, grey(0.625f), "11 up"},
        {17, 34, grey(0.25f), "13 left: copy 1 only"},
        {30, 47, grey(0.25f), "13 down"},
        {45, 34, 0xFF000000u, "15 right: copy 0 is transparent"},
        {30, 51, 0xFF000000u, "beyond every copy"},
    };
    ZQ4::testing::ExpectSamples(image.argb, kSize, samples, 3);
}

}  // namespace
}  // namespace Varnok
