// A render target bracketing part of a slot on the GL back end: what the slot draws between the
// begin and end actions lands in the target, and drawing afterwards lands where it did before.
#include "engine/scene/render_target.h"

#include "engine/scene/tests/gl/scene_gl_fixture.h"
#include "framework/d3d9_device_context.h"

namespace Varnok::Renderer {
namespace {

// Fixture with a 32 x 32 back buffer, twice the 16 x 16 target, so a pixel like (20, 20) shows
// whether the target's clear leaked onto the screen.
class RenderTargetGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 32;
    void SetUp() override { StartScene(kSize, "render target test"); }
    void TearDown() override { StopScene(); }
};

TEST_F(RenderTargetGlTest, DrawsIntoTheTargetAndBackIntoThePreviousOne) {
    if (!device_) return;
    // The target connects twice to slot "main": priority 0 with true begins drawing into it and
    // priority 10 with false ends it, so actions between 0 and 10 land in the target.
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "rt <- varnok.RenderTarget(); rt.Create(16, 16);"
        "rt.ConnectRenderSlot(s, 0, true); rt.ConnectRenderSlot(s, 10, false);");
    RunRenderer("function Frame(){ SetZTest(false); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");

    RenderTarget* target = Get<RenderTarget>("rt");
    ASSERT_TRUE(target && target->Texture());
    const auto targetSurface = target->Texture()->GetSurface();
    const auto backBuffer = CurrentTarget();
    // Blue before rendering: a back-buffer pixel still blue afterwards was touched by nothing.
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), gfx::D3D_OK);

    auto slot = manager_->FindSlot("main");
    std::shared_ptr<gfx::Surface> inside;
    // Priority 5 runs between the begin and end actions, so it records the current surface and
    // clears it red.
    slot->Connect(5, [&] {
        inside = CurrentTarget();
        device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    });
    // Priority 15 runs after the end action, so this 8 x 8 fill lands on the back buffer, expected
    // black at (2, 2).
    slot->Connect(15, [&] { ZQ4::g_DeviceContext->FillRect(0, 0, 8, 8); });
    manager_->Render();

    EXPECT_EQ(inside, targetSurface);
    EXPECT_EQ(CurrentTarget(), backBuffer);
    const testing::Pixels drawn = Read(targetSurface);
    ASSERT_EQ(drawn.width, 16u);
    EXPECT_EQ(drawn.At(0, 0), 0xFFFF0000u);
    EXPECT_EQ(drawn.At(15, 15), 0xFFFF0000u);
    const testing::Pixels screen = Read(backBuffer);
    EXPECT_EQ(screen.At(2, 2), 0xFF000000u) << "drawn after the end action";
    EXPECT_EQ(screen.At(20, 20), 0xFF0000FFu) << "the target's clear stayed in the target";
}

}  // namespace
}  // namespace Varnok::Renderer
