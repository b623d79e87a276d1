// A renderer sprite on the GL back end: a render target's picture shown on the back buffer through a
// 2D camera, the right way up, scaled and placed.
#include "engine/scene/render_target.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"

namespace Varnok::Renderer {
namespace {

class SpriteGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 64;
    void SetUp() override { StartScene(kSize, "renderer sprite test"); }
    void TearDown() override { StopScene(); }
};

TEST_F(SpriteGlTest, ShowsTheTargetThroughTheCamera) {
    if (!device_) return;
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "cam <- varnok.Camera2D(); cam.ConnectRenderSlot(s, 0);"
        "rt <- varnok.RenderTarget(); rt.Create(16, 16);"
        "sp <- varnok.Sprite(); sp.Init(rt, 0, 0, 16, 16); sp.ConnectRenderSlot(s, 1);"
        "sp.x = 20; sp.y = 10; sp.sx = 2; sp.sy = 2;");
    RunRenderer("function Frame(){ SetZTest(false); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");

    // The target: red, with a green 8 x 4 band at its top-left.
    RenderTarget* target = Get<RenderTarget>("rt");
    ASSERT_TRUE(target && target->Texture());
    const auto backBuffer = CurrentTarget();
    ASSERT_EQ(device_->SetRenderTarget(0, target->Texture()->GetSurface()), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), gfx::D3D_OK);
    const gfx::RECT band{0, 0, 8, 4};
    ASSERT_EQ(device_->Clear(1, &band, gfx::D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), gfx::D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(0, backBuffer), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);

    manager_->Render();
    const testing::Pixels image = Read(backBuffer);
    // The sprite covers 20..51 x 10..41; the band 20..35 x 10..17.
    struct Sample {
        std::uint32_t x, y, argb;
        const char* what;
    } samples[] = {
        {20, 10, 0xFF00FF00u, "band, top-left corner"}, {35, 17, 0xFF00FF00u, "band, bottom-right corner"},
        {36, 10, 0xFFFF0000u, "right of the band"},     {20, 18, 0xFFFF0000u, "below the band"},
        {51, 41, 0xFFFF0000u, "sprite, bottom-right"},  {19, 20, 0xFF000000u, "left of the sprite"},
        {52, 20, 0xFF000000u, "right of the sprite"},   {30, 9, 0xFF000000u, "above the sprite"},
        {30, 42, 0xFF000000u, "below the sprite"},
    };
    for (const Sample& s : samples)
        EXPECT_EQ(image.At(s.x, s.y), s.argb) << s.what << std::hex << " 0x" << image.At(s.x, s.y);
}

}  // namespace
}  // namespace Varnok::Renderer
