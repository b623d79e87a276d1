// Renderer sprites on the recording back end: where the quad lands through the current camera,
// what it binds, and how it follows its render target and its slot.
#include "engine/scene/renderer_sprite.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/scene/render_target.h"
#include "engine/scene/tests/recording_scene_fixture.h"

namespace Varnok::Renderer {
namespace {

class SpriteTest : public testing::RecordingSceneFixture {
protected:
    // A 2D camera and a sprite showing 32 x 16 pixels at (8, 8) of a 64 x 64 target, in one slot.
    void Prepare() {
        Run("s <- varnok.renderer.CreateCommandSlot(\"main\");"
            "cam <- varnok.Camera2D(); cam.ConnectRenderSlot(s, 0);"
            "rt <- varnok.RenderTarget(); rt.Create(64, 64);"
            "sp <- varnok.Sprite(); sp.Init(rt, 8, 8, 32, 16); sp.ConnectRenderSlot(s, 1);");
        slot_ = manager_->FindSlot("main");
    }
    // The draws of one execution of the slot.
    std::vector<gfx::recording::DrawRecord> Frame() {
        recorder_->Clear();
        slot_->Execute();
        return recorder_->Draws();
    }

    std::shared_ptr<CommandSlot> slot_;
};

TEST_F(SpriteTest, PropertiesStartAsSpecifiedAndRoundTrip) {
    struct Case {
        const char* property;
        float initial;
    } cases[] = {
        {"x", 0},   {"y", 0},     {"sx", 1},   {"sy", 1},    {"ox", 0},    {"oy", 0},
        {"red", 1}, {"green", 1}, {"blue", 1}, {"alpha", 1}, {"blend", 0}, {"filter", 1},
    };
    for (const Case& c : cases) {
        const std::string p = c.property;
        Run("sp <- varnok.Sprite(); initial <- sp." + p + "; sp." + p + " = 2; written <- sp." + p + ";");
        EXPECT_FLOAT_EQ(Value<float>("initial"), c.initial) << p;
        EXPECT_FLOAT_EQ(Value<float>("written"), 2.0f) << p;
    }
}

TEST_F(SpriteTest, QuadScalesAboutItsPivotThenMovesThroughTheCamera) {
    Prepare();
    struct Case {
        const char* set;
        ZQ4::VECTOR3 local;  // a point of the 32 x 16 quad
        ZQ4::VECTOR3 world;  // where it must land
    } cases[] = {
        {"", {0, 0, 0}, {0, 0, 0}},
        {"", {32, 16, 0}, {32, 16, 0}},
        {"sp.sx = 2; sp.ox = 10; sp.oy = 10;", {10, 10, 0}, {10, 10, 0}},
        {"sp.sx = 2; sp.ox = 10; sp.oy = 10;", {20, 16, 0}, {30, 16, 0}},
        {"sp.sx = 0.5; sp.sy = 3; sp.ox = 0; sp.oy = 8; sp.x = 100; sp.y = 50;", {32, 16, 0}, {116, 82, 0}},
        {"sp.sx = 0.5; sp.sy = 3; sp.ox = 0; sp.oy = 8; sp.x = 100; sp.y = 50;", {0, 8, 0}, {100, 58, 0}},
    };
    const ZQ4::ICamera* camera = nullptr;
    for (const Case& c : cases) {
        Run(std::string("sp.x = 0; sp.y = 0; sp.sx = 1; sp.sy = 1; sp.ox = 0; sp.oy = 0;") + c.set);
        const auto draws = Frame();
        ASSERT_EQ(draws.size(), 1u) << c.set;
        camera = ZQ4::CurrentCamera;
        ASSERT_TRUE(camera);
        ZQ4::MATRIX m;
        std::memcpy(&m, draws[0].vsConst, sizeof m);
        const ZQ4::VECTOR4 got = ZQ4::Vec3Transform(c.local, m);
        const ZQ4::VECTOR4 want = ZQ4::Vec3Transform(c.world, *camera->ViewProjectionMatrix());
        EXPECT_NEAR(got.x, want.x, 1e-5f) << c.set;
        EXPECT_NEAR(got.y, want.y, 1e-5f) << c.set;
        EXPECT_NEAR(got.w, want.w, 1e-5f) << c.set;
    }
}

TEST_F(SpriteTest, DrawBindsTheTargetsTextureColourBlendAndFilter) {
    Prepare();
    Run("sp.red = 0.25; sp.green = 0.5; sp.blue = 0.75; sp.alpha = 0.125; sp.blend = 2; sp.filter = 2;");
    const auto draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    const gfx::recording::DrawRecord& d = draws[0];
    EXPECT_EQ(d.textures[0], Id(Get<RenderTarget>("rt")->Texture()->GetTexture().get()));
    EXPECT_EQ(d.vertexShader, Id(ZQ4::BuiltinVertexShaders[9]->Get().get()));
    EXPECT_EQ(d.pixelShader, Id(ZQ4::BuiltinPixelShaders[11][0]->Get().get()));
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLESTRIP);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 0.125f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.vsConst[4][i], colour[i]);
    EXPECT_EQ(d.renderStates[gfx::D3DRS_SRCBLEND], gfx::D3DBLEND_SRCALPHA);
    EXPECT_EQ(d.renderStates[gfx::D3DRS_DESTBLEND], gfx::D3DBLEND_ONE);
    EXPECT_EQ(d.samplerStates[0][gfx::D3DSAMP_MAGFILTER], gfx::D3DTEXF_LINEAR);
    // The rectangle (8, 8, 32, 16) of the 64 x 64 texture, on a 32 x 16 quad.
    ZQ4::TexturedVertex v[4];
    ASSERT_EQ(d.vertices.size(), sizeof v);
    std::memcpy(v, d.vertices.data(), sizeof v);
    EXPECT_FLOAT_EQ(v[3].x, 32);
    EXPECT_FLOAT_EQ(v[3].y, 16);
    EXPECT_FLOAT_EQ(v[0].u, 0.125f);
    EXPECT_FLOAT_EQ(v[0].v, 0.125f);
    EXPECT_FLOAT_EQ(v[3].u, 0.625f);
    EXPECT_FLOAT_EQ(v[3].v, 0.375f);
    // An index outside none, point and linear leaves the filter alone.
    Run("sp.filter = 7;");
    EXPECT_EQ(Frame()[0].samplerStates[0][gfx::D3DSAMP_MAGFILTER], gfx::D3DTEXF_LINEAR);
}

TEST_F(SpriteTest, InitTakesOnlyACreatedRenderTarget) {
    Prepare();
    // Anything else is ignored without an error: the sprite keeps its target.
    Run("sp.Init({}, 0, 0, 4, 4); sp.Init(null, 0, 0, 4, 4);");
    EXPECT_EQ(Frame().size(), 1u);
    EXPECT_NE(RunError("sp.Init(rt, 0, 0, 4)"), "");
    // A target that was never created gives nothing to show.
    Run("empty <- varnok.RenderTarget(); sp.Init(empty, 0, 0, 4, 4);");
    EXPECT_TRUE(Frame().empty());
    // A sprite that was never given a target draws nothing either.
    Run("bare <- varnok.Sprite(); bare.ConnectRenderSlot(s, 2); sp.ConnectRenderSlot(null, 0);");
    EXPECT_TRUE(Frame().empty());
}

TEST_F(SpriteTest, FollowsTheTextureTheFactoryRemadeAfterAReset) {
    Prepare();
    const auto before = Frame();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(device_->Reset(params_));
    const std::uint64_t remade = Id(Get<RenderTarget>("rt")->Texture()->GetTexture().get());
    EXPECT_NE(remade, before[0].textures[0]);
    const auto after = Frame();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].textures[0], remade);
    // A later "Create" makes a texture the sprite was not given: it keeps showing the old one.
    Run("rt.Create(32, 32);");
    EXPECT_EQ(Frame()[0].textures[0], remade);
}

TEST_F(SpriteTest, KeepsOneConnectionAndLeavesItsSlotWhenDestroyed) {
    Prepare();
    Run("other <- varnok.renderer.CreateCommandSlot(\"other\"); sp.ConnectRenderSlot(other, 4);");
    auto other = manager_->FindSlot("other");
    EXPECT_EQ(slot_->ConnectionCount(), 1u);  // the camera's
    EXPECT_EQ(other->ConnectionCount(), 1u);
    Run("sp = null;");
    EXPECT_EQ(other->ConnectionCount(), 0u);
}

}  // namespace
}  // namespace Varnok::Renderer
