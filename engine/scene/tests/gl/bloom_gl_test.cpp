// The bloom filter on the GL back end: a white square on black gains a glow that falls off with
// distance, while the square itself stays as it was.
#include "engine/scene/render_target.h"
#include "engine/scene/renderer_filter.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"

namespace Varnok::Renderer {
namespace {

class BloomGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 64;
    void SetUp() override { StartScene(kSize, "bloom test"); }
    void TearDown() override { StopScene(); }
};

TEST_F(BloomGlTest, GlowAroundABrightSquareFallsOffWithDistance) {
    if (!device_) return;
    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "src <- varnok.RenderTarget(); src.Create(64, 64);"
        "f <- varnok.Filter(); f.InitBloom(src, 64, 3, 4.0, 1.0, 1.0, 0.5); f.ConnectRenderSlot(s, 5);");
    RunRenderer("function Frame(){ SetZTest(false); SetAlphaBlend(false); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");

    // The source: black with a white 8 x 8 square in the middle (pixels 28 to 35).
    RenderTarget* source = Get<RenderTarget>("src");
    ASSERT_TRUE(source && source->Texture());
    const auto backBuffer = CurrentTarget();
    ASSERT_EQ(device_->SetRenderTarget(0, source->Texture()->GetSurface()), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
    const gfx::RECT square{28, 28, 36, 36};
    ASSERT_EQ(device_->Clear(1, &square, gfx::D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), gfx::D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(0, backBuffer), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);

    manager_->Render();
    EXPECT_EQ(CurrentTarget(), backBuffer);
    const testing::Pixels image = Read(backBuffer);
    auto grey = [&](std::uint32_t x, std::uint32_t y) { return testing::Channel(image.At(x, y), 16); };

    // The square stays white; grey because the glow adds the same to every channel.
    for (auto [x, y] : {std::pair{32u, 32u}, {29u, 29u}, {34u, 33u}}) {
        EXPECT_GE(grey(x, y), 250) << x << "," << y;
        EXPECT_EQ(testing::Channel(image.At(x, y), 0), grey(x, y));
    }
    // Out from each edge of the square: a visible glow that grows fainter with distance. The
    // full-screen passes sample a quarter texel off centre by design, so the glow sits
    // a little to the right of and below the square.
    const std::uint32_t distance[] = {1, 3, 6, 10};
    struct Side {
        const char* name;
        std::uint32_t x0, y0;
        int dx, dy;
    } sides[] = {
        {"right", 35, 32, 1, 0}, {"left", 28, 32, -1, 0}, {"below", 32, 35, 0, 1}, {"above", 32, 28, 0, -1}};
    for (const Side& side : sides) {
        int glow[4];
        for (int i = 0; i < 4; ++i)
            glow[i] = grey(side.x0 + static_cast<std::uint32_t>(side.dx * static_cast<int>(distance[i])),
                           side.y0 + static_cast<std::uint32_t>(side.dy * static_cast<int>(distance[i])));
        EXPECT_GE(glow[0], 50) << side.name;
        EXPECT_LT(glow[1], glow[0]) << side.name;
        for (int i = 2; i < 4; ++i) EXPECT_LE(glow[i], glow[i - 1]) << side.name << " " << distance[i];
        EXPECT_GE(glow[0] - glow[3], 50) << side.name;
    }
    EXPECT_LE(grey(1, 1), 4);
    EXPECT_LE(grey(62, 62), 4);
}

}  // namespace
}  // namespace Varnok::Renderer
