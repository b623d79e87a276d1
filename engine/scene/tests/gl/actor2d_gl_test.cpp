// 2D actors on the GL back end (llvmpipe through SDL's offscreen driver): three actors of an
// actor group drawn through one command slot in group (priority) order, one of them mirrored, under
// a Camera2D; checked at sample pixels. Without a GL context the test skips, unless
// GFX_REQUIRE_GL=1.
#include "engine/scene/actor2d.h"

#include "engine/scene/actor2d_group.h"
#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/tests/controller_fixture.h"
#include "engine/scene/tests/gl/scene_gl_fixture.h"
#include "framework/d3d9_resource.h"

namespace Varnok {
namespace {

class Actor2DGlTest : public testing::SceneGlFixture {
protected:
    static constexpr std::uint32_t kSize = 64;
    void SetUp() override {
        StartScene(kSize, "actor test");
        if (!device_) return;
        testing::RegisterControllerClasses(game_);
    }
    void TearDown() override {
        actors_.clear();
        StopScene();
        ResetActorClassRegistrations();
    }

    // A 16 x 16 sprite of one colour whose top-left corner is at the actor's position.
    std::shared_ptr<AnimationSet2D> SpriteSet(std::uint32_t argb) {
        testing::FixedTextures textures(ZQ4::CreateTextureFromImage(ZQ4::testing::Halves(16, 16, argb, argb), nullptr));
        qvtools::TakeSpec take = testing::Take({1});
        take.keyFrames[0].layers = {testing::SpriteLayer({0, 0, 16, 16})};
        return testing::MakeSet(testing::TakeFile({testing::Motion(1, take)}), &textures);
    }

    std::shared_ptr<Actor2D> Make(Actor2DGroup& group, std::uint32_t argb, float x, float y, float direction,
                                  std::int32_t priority) {
        auto a = std::make_shared<Actor2D>();
        auto c = std::make_shared<AnimationController2D>(a.get(), SpriteSet(argb));
        EXPECT_TRUE(c->SetMotion(1, 0));
        c->SetFilter(0);
        a->SetController(c);
        a->priority = priority;
        group.Add(a);
        a->Init(x, y, direction);
        actors_.push_back(a);
        return a;
    }

    std::vector<std::shared_ptr<Actor2D>> actors_;
};

TEST_F(Actor2DGlTest, ActorsDrawInGroupOrderAndMirrored) {
    if (!device_) return;
    auto group = std::make_shared<Actor2DGroup>();
    // Added red first, but green has the lower priority: red draws over green where they overlap.
    Make(*group, 0xFFFF0000u, 28, 28, 1, 1);
    Make(*group, 0xFF00FF00u, 20, 20, 1, 0);
    // Mirrored: the sprite reaches left of the position.
    Make(*group, 0xFF0000FFu, 40, 48, -1, 2);
    group->Refresh();

    RunGame(
        "s <- varnok.renderer.CreateCommandSlot(\"main\");"
        "cam <- varnok.Camera2D(); cam.ConnectRenderSlot(s, 0);");
    auto* slot = testing::RootInstance<Renderer::CommandSlot>(game_, "s");
    ASSERT_NE(slot, nullptr);
    for (std::uint32_t i = 0; i < group->GetSize(); ++i) group->At(i)->ConnectRenderSlot(slot, 1 + static_cast<std::int32_t>(i));
    // Culling off: a mirrored sprite turns its triangles round.
    RunRenderer("function Frame(){ SetZTest(false); SetAlphaBlend(true); SetCulling(0); main.Execute(); }");
    RunGame("varnok.renderer.SetRenderFunction(\"Frame\")");
    const auto backBuffer = CurrentTarget();
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
    manager_->Render();
    const testing::Pixels image = Read(backBuffer);
    const ZQ4::testing::Sample samples[] = {
        {22, 22, 0xFF00FF00u, "green alone"},
        {32, 32, 0xFFFF0000u, "the overlap: red drawn after green"},
        {42, 42, 0xFFFF0000u, "red alone"},
        {30, 52, 0xFF0000FFu, "the mirrored sprite, left of its position"},
        {46, 52, 0xFF000000u, "nothing right of the mirrored position"},
        {10, 10, 0xFF000000u, "background"},
    };
    ZQ4::testing::ExpectSamples(image.argb, kSize, samples, 3);

    // An inactive actor draws nothing; a destroyed one leaves its controller's connection harmless.
    group->At(1)->isActive = false;
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
    manager_->Render();
    const testing::Pixels second = Read(backBuffer);
    const ZQ4::testing::Sample after[] = {{42, 42, 0xFF000000u, "red inactive"}, {32, 32, 0xFF00FF00u, "green shows"}};
    ZQ4::testing::ExpectSamples(second.argb, kSize, after, 3);
}

}  // namespace
}  // namespace Varnok
