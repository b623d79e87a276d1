// Composite sprites and layer kinds on the recording back end: the choice of composition target,
// and the command and constant sequence of the compose and display steps.
#include <gtest/gtest.h>

#include <cstring>

#include "app/core/builtin_shaders.h"
#include "engine/scene/composite_sprite.h"
#include "engine/scene/layer_kinds.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"

namespace Varnok {
namespace {

using ZQ4::MATRIX;
using ZQ4::VECTOR4;

// Camera fixed at one matrix: view, projection and view-projection all return the same matrix, so
// a display draw's vertex constants can be compared against a product that includes it.
struct FixedCamera : ZQ4::ICamera {
    MATRIX viewProjection = MATRIX::Identity();
    const MATRIX* ViewMatrix() const override { return &viewProjection; }
    const MATRIX* ProjectionMatrix() const override { return &viewProjection; }
    const MATRIX* ViewProjectionMatrix() const override { return &viewProjection; }
};

// Gives the recorded id of a shader, or 0 when the pointer or its device object is empty, so a
// missing shader compares as 0 against the recorder's fields.
std::uint64_t Id(const std::shared_ptr<ZQ4::D3D9VertexShader>& s) {
    return s && s->Get() ? s->Get()->Id() : 0;
}
std::uint64_t Id(const std::shared_ptr<ZQ4::D3D9PixelShader>& s) {
    return s && s->Get() ? s->Get()->Id() : 0;
}
std::uint64_t Id(const std::shared_ptr<ZQ4::D3D9InputLayout>& s) {
    return s && s->Get() ? s->Get()->Id() : 0;
}

// Compares one float4 vertex shader constant register, component by component, naming the register
// in any failure.
void ExpectRow(const float (&actual)[4], const VECTOR4& expected, const char* what) {
    EXPECT_FLOAT_EQ(actual[0], expected.x) << what;
    EXPECT_FLOAT_EQ(actual[1], expected.y) << what;
    EXPECT_FLOAT_EQ(actual[2], expected.z) << what;
    EXPECT_FLOAT_EQ(actual[3], expected.w) << what;
}

// Checks the first four constant registers of a draw against a matrix, row r of the matrix in
// register r, each to within 1e-6.
void ExpectMatrix(const gfx::recording::DrawRecord& draw, const MATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(draw.vsConst[r][c], m.m[r][c], 1e-6) << r << "," << c;
}

// The recorded vertex bytes must have the quad's exact size and contents, so both the layout and
// every float of the four vertices are checked.
void ExpectVertices(const gfx::recording::DrawRecord& draw, const std::array<ZQ4::TexturedVertex, 4>& quad) {
    ASSERT_EQ(draw.vertices.size(), sizeof(quad));
    EXPECT_EQ(std::memcmp(draw.vertices.data(), quad.data(), sizeof(quad)), 0);
}

// Each test starts on a 1280 x 720 recording device with composition targets 0 (256 x 256) and 1
// (512 x 512), a 128 x 64 texture and a fixed camera.
class CompositeSpriteTest : public qvtest::RecordingDeviceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));
        // The two targets differ in size, so which one a region lands in shows the selection rule.
        target0_ = ZQ4::CreateRenderTargetTexture(256, 256);
        target1_ = ZQ4::CreateRenderTargetTexture(512, 512);
        ASSERT_TRUE(target0_ && target1_);
        SetCompositionTarget(target0_, 0);
        SetCompositionTarget(target1_, 1);
        // Shader pair i gets pixel source i + 1; tests match draws against these exact objects,
        // not the built-in tables.
        for (int i = 0; i < 2; ++i) {
            shaders_.vertex[i] = ZQ4::CreateVertexShader(BuiltinVertexShaderSource(i));
            shaders_.pixel[i] = ZQ4::CreatePixelShader(BuiltinPixelShaderSource(i + 1));
        }
        SetCompositionShaders(shaders_);

        std::shared_ptr<gfx::Texture> t;
        // The texture is created on the recording device so each draw's texture slot records its
        // id.
        ASSERT_EQ(device_->CreateTexture(128, 64, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        texture_ = std::make_shared<ZQ4::D3D9Texture>(t, 128, 64, 128, 64);
        // A non-identity view-projection, so a display draw that skipped the camera would fail the
        // matrix check.
        camera_.viewProjection = ZQ4::MatrixScaling(0.5f, 0.25f, 1) * ZQ4::MatrixTranslation(0.1f, 0.2f, 0);
        ZQ4::CurrentCamera = &camera_;
        ZQ4::CurrentShaderIndex = 0;
        // Cached state is dropped and the recorder cleared, so setup calls do not show up in the
        // recorded calls or draws.
        ZQ4::g_DeviceContext->ResetStateCache();
        recorder_->Clear();
    }
    // The camera pointer and the composition targets are cleared before the device stops.
    void TearDown() override {
        ZQ4::CurrentCamera = nullptr;
        ClearCompositionTargets();
        target0_.reset();
        target1_.reset();
        StopRecordingDevice();
    }

    std::shared_ptr<ZQ4::D3D9RenderTarget> target0_, target1_;
    CompositionShaders shaders_;
    std::shared_ptr<ZQ4::D3D9Texture> texture_;
    FixedCamera camera_;
};

// A region uses the first target whose width and height both hold it; if none does, the sprite has
// no target and draws nothing.
TEST_F(CompositeSpriteTest, ChoosesTheFirstTargetThatHoldsTheRegion) {
    const struct {
        float w, h;
        std::uint8_t target;
    } cases[] = {
        {200, 300, 1},                     // target 0 is too low
        {600, 10, kNoCompositionTarget},   // wider than every target
        {256, 256, 0},                     // equality admits
        {257, 1, 1},
        {512, 512, 1},
    };
    // A fresh sprite per case, so no earlier choice carries over.
    for (const auto& c : cases) {
        CompositeSprite sprite;
        sprite.SetComposition(texture_, 0, 0, c.w, c.h, 0, 0);
        EXPECT_EQ(sprite.GetTargetIndex(), c.target) << c.w << "x" << c.h;
    }

    // 600 is wider than the 512 target, so Draw issues neither a draw nor a render target switch.
    CompositeSprite wide;
    wide.SetComposition(texture_, 0, 0, 600, 10, 0, 0);
    wide.Draw(MATRIX::Identity(), VECTOR4{1, 1, 1, 1});
    EXPECT_TRUE(recorder_->Draws().empty()) << "no target: nothing drawn";
    EXPECT_EQ(recorder_->Count("SetRenderTarget"), 0u);

    // A later call that fits finds a target again.
    wide.SetComposition(texture_, 0, 0, 60, 10, 0, 0);
    // 60 x 10 fits target 0, so a later SetComposition chooses a target again.
    EXPECT_EQ(wide.GetTargetIndex(), 0);
}

// Worked numbers: the display quad's u reaches 64 / 256 = 0.25 and v 32 / 256 = 0.125 on target 0,
// shifted by the pivot to x from -8 to 56; the compose quad reads u 32 / 128 to 96 / 128 and v 16
// / 64 to 48 / 64 of the 128 x 64 texture.
TEST_F(CompositeSpriteTest, QuadsReadTheRegionAndShowItAboutThePivot) {
    CompositeSprite sprite;
    sprite.SetComposition(texture_, 32, 16, 64, 32, 8, 4);
    // Display: the target's corner region of 64 x 32 of 256 x 256, about the pivot (8, 4).
    const std::array<ZQ4::TexturedVertex, 4> display = {{{-8, -4, 0, 0, 0},
                                                         {56, -4, 0, 0.25f, 0},
                                                         {-8, 28, 0, 0, 0.125f},
                                                         {56, 28, 0, 0.25f, 0.125f}}};
    // Compose: the texture region at (32, 16) onto the target's corner.
    const std::array<ZQ4::TexturedVertex, 4> compose = {{{0, 0, 0, 0.25f, 0.25f},
                                                         {64, 0, 0, 0.75f, 0.25f},
                                                         {0, 32, 0, 0.25f, 0.75f},
                                                         {64, 32, 0, 0.75f, 0.75f}}};
    // memcmp checks the stored quads byte for byte against the expected vertices.
    EXPECT_EQ(std::memcmp(sprite.GetDisplayQuad().data(), display.data(), sizeof(display)), 0);
    EXPECT_EQ(std::memcmp(sprite.GetComposeQuad().data(), compose.data(), sizeof(compose)), 0);
    EXPECT_EQ(*sprite.GetTexture(), texture_);
}

// One Draw composes into the target and then displays it, two draws in that order.
TEST_F(CompositeSpriteTest, ComposesIntoTheTargetThenDisplaysIt) {
    SourceFunctionList sources(2);
    int calls = 0;
    // The fill callback counts its calls and writes the vector that should reach register c4 of
    // the compose draw.
    sources[1].fill = [&](VECTOR4* v) {
        ++calls;
        v[0] = VECTOR4{0, 0, 64, 32};
    };
    CompositeSprite sprite;
    sprite.SetComposition(texture_, 0, 0, 64, 32, 0, 0);
    // The sprite uses entry 1 of the list; entry 0 has no fill.
    sprite.SetSourceFunction(&sources, 1);
    sprite.SetBlendMode(ZQ4::kBlendAdd);
    sprite.Translate(10, 20, 0);
    const MATRIX parent = ZQ4::MatrixScaling(2, 2, 1);
    const VECTOR4 colour{0.5f, 0.25f, 1.0f, 0.75f};
    // The back buffer id, taken before drawing, to check that the target is restored after
    // composing.
    const std::uint64_t backBuffer = ZQ4::g_DeviceContext->BackBufferTarget().GetSurface()->Id();

    // The parent matrix and colour apply only to the display draw; the compose draw uses neither.
    sprite.Draw(parent, colour);
    EXPECT_EQ(calls, 1);
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 2u);

    // The compose draw goes into target 0 with shader pair 0, blend ONE / ZERO whatever the
    // sprite's blend mode, and a strip of 2 triangles with 20-byte vertices.
    const auto& c = draws[0];
    EXPECT_EQ(c.renderTarget, target0_->GetSurface()->Id());
    EXPECT_EQ(c.vertexShader, Id(shaders_.vertex[0]));
    EXPECT_EQ(c.pixelShader, Id(shaders_.pixel[0]));
    EXPECT_EQ(c.declaration, Id(ZQ4::BuiltinInputLayouts[0]));
    EXPECT_EQ(c.textures[0], texture_->GetTexture()->Id());
    EXPECT_EQ(c.renderStates[gfx::D3DRS_SRCBLEND], gfx::D3DBLEND_ONE) << "blend mode 0";
    EXPECT_EQ(c.renderStates[gfx::D3DRS_DESTBLEND], gfx::D3DBLEND_ZERO);
    EXPECT_EQ(c.type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(c.primitiveCount, 2u);
    EXPECT_EQ(c.stride, 20u);
    // Pixel space of the 256 target mapped to clip space with an offset; a vertex at (64, 32) goes
    // to x = 128 / 256 - 1 - 1 / 256 ≈ -0.5039 and y = -64 / 256 + 1 + 1.5 / 256 ≈ 0.7559.
    ExpectMatrix(c, ZQ4::MatrixScaling(2.0f / 256, -2.0f / 256, 1) *
                        ZQ4::MatrixTranslation(-1 - 1.0f / 256, 1 + 1.5f / 256, 0.5f));
    ExpectRow(c.vsConst[4], VECTOR4{0, 0, 64, 32}, "c4: the source vector");
    // With vertex shader 0 the colour sits after the one source vector, in c5, and is white
    // whatever colour Draw was given.
    ExpectRow(c.vsConst[5], VECTOR4{1, 1, 1, 1}, "c5: the colour of vertex shader 0");
    ExpectVertices(c, sprite.GetComposeQuad());

    // The display draw samples the target's texture, with built-in vertex shader 9 and pixel
    // shader [11][0].
    const auto& d = draws[1];
    EXPECT_EQ(d.renderTarget, backBuffer) << "the saved target is restored";
    EXPECT_EQ(d.vertexShader, Id(ZQ4::BuiltinVertexShaders[9]));
    EXPECT_EQ(d.pixelShader, Id(ZQ4::BuiltinPixelShaders[11][0]));
    EXPECT_EQ(d.declaration, Id(ZQ4::BuiltinInputLayouts[0]));
    EXPECT_EQ(d.textures[0], target0_->GetTexture()->Id());
    // The display draw uses the sprite's additive mode, blend mode 2, which adds to the
    // destination.
    EXPECT_EQ(d.renderStates[gfx::D3DRS_DESTBLEND], gfx::D3DBLEND_ONE) << "the sprite's blend mode 2";
    // Sprite translation first, then the parent, then the camera: a sprite point at the origin
    // goes to (10, 20) and then (20, 40) before the camera.
    ExpectMatrix(d, ZQ4::MatrixTranslation(10, 20, 0) * parent * camera_.viewProjection);
    ExpectRow(d.vsConst[4], colour, "c4: the colour");
    ExpectVertices(d, sprite.GetDisplayQuad());

    // The device sees: target switched, compose draw, target restored, display draw.
    std::vector<std::string> order;
    // Only target switches and draws are kept, so state calls between them do not affect the
    // order.
    for (const auto& call : recorder_->Calls())
        if (call.name == "SetRenderTarget" || call.name == "DrawPrimitiveUP") order.push_back(call.name);
    EXPECT_EQ(order, (std::vector<std::string>{"SetRenderTarget", "DrawPrimitiveUP", "SetRenderTarget",
                                               "DrawPrimitiveUP"}));

    // A source list that shrank below the index: the composition runs without a source function,
    // keeping the vector of the last one.
    sources.resize(1);
    // With index 1 past the one-entry list, Compose skips the fill (calls stays 1) but still
    // draws, and c4 keeps the last vector.
    recorder_->Clear();
    sprite.Compose();
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(recorder_->Draws().size(), 1u);
    ExpectRow(recorder_->Draws()[0].vsConst[4], VECTOR4{0, 0, 64, 32}, "c4 kept");
}

// A two-mask source fills c4 and c5, and the colour moves to c6.
TEST_F(CompositeSpriteTest, TwoMaskSourceUsesTheTwoMaskShaders) {
    SourceFunctionList sources(1);
    sources[0].masks = 2;
    sources[0].fill = [](VECTOR4* v) {
        v[0] = VECTOR4{1, 2, 30, 40};
        v[1] = VECTOR4{5, 6, 70, 80};
    };
    CompositeSprite sprite;
    // 300 wide is over the 256 target, so target 1 is used; the source's two masks select shader
    // pair 1.
    sprite.SetComposition(texture_, 0, 0, 300, 20, 0, 0);
    sprite.SetSourceFunction(&sources, 0);
    sprite.Compose();
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].renderTarget, target1_->GetSurface()->Id());
    EXPECT_EQ(draws[0].vertexShader, Id(shaders_.vertex[1]));
    EXPECT_EQ(draws[0].pixelShader, Id(shaders_.pixel[1]));
    ExpectRow(draws[0].vsConst[4], VECTOR4{1, 2, 30, 40}, "c4: first mask");
    ExpectRow(draws[0].vsConst[5], VECTOR4{5, 6, 70, 80}, "c5: second mask");
    ExpectRow(draws[0].vsConst[6], VECTOR4{1, 1, 1, 1}, "c6: the colour of vertex shader 1");
}

// Each layer kind reports its own kind number; a layer starts with a white colour, and its draw
// uses the colour passed to Draw.
TEST_F(CompositeSpriteTest, LayerKindsDrawTheirPrimitiveWithTheGivenColour) {
    LayerPtr ring(RingLayerData::Create());
    LayerPtr sprite(SpriteLayerData::Create());
    LayerPtr composite(CompositeSpriteLayerData::Create());
    LayerPtr cylinder(CylinderLayerData::Create());
    EXPECT_EQ(ring->Kind(), 3);
    EXPECT_EQ(sprite->Kind(), 0);
    EXPECT_EQ(composite->Kind(), 1);
    EXPECT_EQ(cylinder->Kind(), 4);
    // The colour pointer is read as four floats to reuse ExpectRow.
    ExpectRow(reinterpret_cast<const float(&)[4]>(*ring->Colour()), VECTOR4{1, 1, 1, 1}, "white at first");

    // The draw has 16 primitives, twice the 8 passed last to Setup.
    static_cast<RingLayerData&>(*ring).Get().Setup(texture_, 0, 0, 128, 64, 10, 20, 8);
    const VECTOR4 colour{0.1f, 0.2f, 0.3f, 0.4f};
    ring->Draw(MATRIX::Identity(), colour);
    const auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertexShader, Id(ZQ4::BuiltinVertexShaders[10]));
    EXPECT_EQ(draws[0].primitiveCount, 16u);
    ExpectRow(draws[0].vsConst[4], colour, "the colour given to the draw");

    // A released layer gives its source and its memory back to the pools.
    LayerSource* source = LayerSource::Create();
    source->texture = texture_;
    ring->SetSource(LayerSourcePtr(source));
    // The count is taken with both references held.
    const long uses = texture_.use_count();
    IAnimationLayer* address = ring.get();
    ring.reset();
    EXPECT_EQ(texture_.use_count(), uses - 2) << "the ring's texture and the source's";
    LayerPtr again(RingLayerData::Create());
    // The next ring created takes the block just freed, and starts with no source.
    EXPECT_EQ(again.get(), address) << "the freed block is reused first";
    EXPECT_EQ(again->GetSource(), nullptr);
}

}  // namespace
}  // namespace Varnok
