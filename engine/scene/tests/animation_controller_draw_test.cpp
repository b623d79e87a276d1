// What the 2D controllers draw, on the recording back end: the filter table and the shader index,
// layer colour products and the world matrix, the stencil state sequences of mask writers and
// masked controllers, the dynamic controller's own shapes, the trail's ribbon, and the one render
// connection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/scene/animation_controller_2d.h"
#include "engine/scene/animation_controller_dynamic.h"
#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/animation_controller_trail.h"
#include "engine/scene/command_slot.h"
#include "engine/scene/tests/controller_fixture.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"

namespace Varnok {
namespace {

using testing::Frame;
using testing::MakeSet;
using testing::Motion;
using testing::SpriteLayer;
using testing::Take;
using testing::TakeFile;
using ZQ4::MATRIX;
using ZQ4::VECTOR4;

// Returns the same matrix as view, projection and view-projection, so a test sets one value to
// scale every drawn position.
struct FixedCamera : ZQ4::ICamera {
    MATRIX viewProjection = MATRIX::Identity();
    const MATRIX* ViewMatrix() const override { return &viewProjection; }
    const MATRIX* ProjectionMatrix() const override { return &viewProjection; }
    const MATRIX* ViewProjectionMatrix() const override { return &viewProjection; }
};

// Yields 0 when the shader or its device object is missing, so records can be compared without
// dereferencing null.
std::uint64_t Id(const std::shared_ptr<ZQ4::D3D9PixelShader>& s) {
    return s && s->Get() ? s->Get()->Id() : 0;
}

// The drawn colour is read from vertex shader constant register 4, component by component in x, y,
// z, w order.
void ExpectColour(const gfx::recording::DrawRecord& draw, const VECTOR4& c, const std::string& what) {
    EXPECT_FLOAT_EQ(draw.vsConst[4][0], c.x) << what;
    EXPECT_FLOAT_EQ(draw.vsConst[4][1], c.y) << what;
    EXPECT_FLOAT_EQ(draw.vsConst[4][2], c.z) << what;
    EXPECT_FLOAT_EQ(draw.vsConst[4][3], c.w) << what;
}

// A sprite on the texture rectangle {8, 4, 16, 8} with mode 2 and blend 1, carrying its own ARGB
// bytes and an anchor offset.
qvtools::TakeLayerSpec ColouredLayer(std::array<std::uint8_t, 4> argb, std::int16_t ox, std::int16_t oy) {
    qvtools::TakeLayerSpec l = SpriteLayer({8, 4, 16, 8});
    l.mode = 2;
    l.blend = 1;
    l.argb = argb;
    l.ox = ox;
    l.oy = oy;
    return l;
}

// A layer of kind 1 whose fields are the inner radius, outer radius and segment count. keep sets
// flags to 1.
qvtools::TakeLayerSpec RingLayer(std::int16_t inner, std::int16_t outer, std::int16_t segments, bool keep) {
    qvtools::TakeLayerSpec l = SpriteLayer({4, 2, 32, 16});
    l.kind = 1;
    l.kindFields = {inner, outer, segments};
    l.flags = keep ? 1 : 0;
    return l;
}

class ControllerDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        gfx::D3DPRESENT_PARAMETERS params;
        params.BackBufferWidth = 1280;
        params.BackBufferHeight = 720;
        auto rec = gfx::recording::CreateDevice(params);
        device_ = rec.device;
        recorder_ = rec.recorder;
        // Both must succeed before any texture is created. TearDown shuts them down in reverse
        // order.
        ASSERT_TRUE(ZQ4::InitResourceFactory(device_));
        ASSERT_TRUE(ZQ4::InitDeviceContext(device_));
        std::shared_ptr<gfx::Texture> t;
        ASSERT_EQ(device_->CreateTexture(64, 32, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
                  gfx::D3D_OK);
        texture_ = std::make_shared<ZQ4::D3D9Texture>(t, 64, 32, 64, 32);
        textures_ = std::make_unique<testing::FixedTextures>(texture_);
        // A global pointer into this fixture, cleared in TearDown so it never points at a
        // destroyed camera.
        ZQ4::CurrentCamera = &camera_;
        ZQ4::CurrentShaderIndex = 0;
        // Resets the shared counter so each test's first mask writer takes reference 1.
        ResetStencilReference();
        Fresh();
    }
    void TearDown() override {
        ZQ4::CurrentCamera = nullptr;
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }

    // A frame's start: the context forgets its cache, the recorder its calls.
    void Fresh() {
        ZQ4::g_DeviceContext->ResetStateCache();
        recorder_->Clear();
    }
    // Every set built here resolves its textures to the single 64x32 texture.
    std::shared_ptr<AnimationSet2D> Set(std::vector<qvtools::TakeEntrySpec> entries) {
        return MakeSet(TakeFile(std::move(entries)), textures_.get());
    }
    template <class C = AnimationController2D>
    std::shared_ptr<C> Playing(const std::shared_ptr<AnimationSet2D>& set, std::uint32_t motion = 1) {
        // If the motion is missing, the test fails but the controller is still returned, with no
        // key frame.
        auto c = std::make_shared<C>();
        c->Init(set);
        EXPECT_TRUE(c->SetMotion(static_cast<std::int32_t>(motion), 0));
        return c;
    }
    // The stencil and alpha-test states set since the last Fresh, and the draws between them.
    std::vector<std::string> StencilCalls() const {
        // Render state arguments are compared as recorded strings, so the expected lists stay in
        // the recorder's own number form.
        std::vector<std::string> out;
        for (const auto& call : recorder_->Calls()) {
            if (call.name == "DrawPrimitiveUP") {
                out.push_back("draw");
            } else if (call.name == "SetRenderState") {
                const auto state = call.args[0];
                if (state == gfx::D3DRS_ALPHATESTENABLE || state == gfx::D3DRS_ALPHAFUNC ||
                    (state >= gfx::D3DRS_STENCILENABLE && state <= gfx::D3DRS_STENCILREF))
                    out.push_back(call.ToString());
            }
        }
        return out;
    }

    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    std::shared_ptr<ZQ4::D3D9Texture> texture_;
    std::unique_ptr<testing::FixedTextures> textures_;
    FixedCamera camera_;
};

TEST_F(ControllerDrawTest, FilterTableAndShaderIndex) {
    auto c = Playing(Set({Motion(1, Take({1}))}));
    // Each case sets a filter and a shader, draws once, and checks the sampler filters, the global
    // shader index and the pixel shader drawn with.
    const struct {
        std::uint8_t filter;
        std::uint32_t samplerFilter;
        std::uint8_t shader;
        int member;
    } cases[] = {
        // The context samples the Gaussian quad entry (3) as linear, keeping 3 as its cached index.
        {0, gfx::D3DTEXF_NONE, 0, 0},   {1, gfx::D3DTEXF_POINT, 1, 1},
        {2, gfx::D3DTEXF_LINEAR, 2, 0}, {3, gfx::D3DTEXF_LINEAR, 1, 1},
        {0, gfx::D3DTEXF_NONE, 0, 0},   {9, gfx::D3DTEXF_LINEAR, 0, 0},  // past the table: its last entry
    };
    for (const auto& k : cases) {
        Fresh();
        c->SetFilter(k.filter);
        c->SetShader(k.shader);
        c->Draw();
        const auto draws = recorder_->Draws();
        ASSERT_EQ(draws.size(), 1u) << int(k.filter);
        for (auto state : {gfx::D3DSAMP_MAGFILTER, gfx::D3DSAMP_MINFILTER, gfx::D3DSAMP_MIPFILTER})
            EXPECT_EQ(draws[0].samplerStates[0][state], k.samplerFilter)
                << int(k.filter) << " state " << state;
        // Drawing publishes the controller's shader in the global index, which the trail test
        // later relies on.
        EXPECT_EQ(ZQ4::CurrentShaderIndex, k.shader);
        EXPECT_EQ(draws[0].pixelShader, Id(ZQ4::BuiltinPixelShaders[11][k.member])) << int(k.shader);
        // Filter 9 is stored and read back as 9. The context clamps it to 3, its last table entry,
        // which samples as linear.
        EXPECT_EQ(c->GetFilter(), k.filter) << "the stored value reads back as written";
        EXPECT_EQ(ZQ4::g_DeviceContext->GetTextureFilter(), std::min<int>(k.filter, 3));
    }
    // The filter goes through the context's cache: the same index twice sets it once.
    Fresh();
    c->Draw();
    c->Draw();
    // Only the first draw writes the three sampler states. The second finds the same values in the
    // context cache, since Fresh ran only before the first.
    EXPECT_EQ(recorder_->Count("SetSamplerState"), 3u);
}

TEST_F(ControllerDrawTest, LayersDrawInOrderWithColourProductsAndTheWorldMatrix) {
    qvtools::TakeSpec take = Take({1});
    take.keyFrames[0].layers = {ColouredLayer({128, 255, 51, 0}, 3, 5),
                                ColouredLayer({255, 102, 255, 204}, 0, 0)};
    auto set = Set({Motion(1, take)});
    auto c = Playing(set);
    c->SetColor(0.5f, 0.8f, 1.0f, 0.25f);
    c->SetWorldTransform(ZQ4::MatrixTranslation(100, 50, 0));
    camera_.viewProjection = ZQ4::MatrixScaling(0.5f, 0.25f, 1);
    const KeyFrame2D& frame = *c->GetKeyFrame();
    // SetColor's second, third and fourth arguments become x, y and z, and its first becomes w.
    const VECTOR4 controller{0.8f, 1.0f, 0.25f, 0.5f};

    for (std::uint8_t shader : {0, 1, 2}) {
        Fresh();
        c->SetShader(shader);
        c->Draw();
        const auto draws = recorder_->Draws();
        ASSERT_EQ(draws.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const VECTOR4 layer = *frame.layers[i]->Colour();
            // Shader 1 uses the controller colour alone. Shaders 0 and 2 multiply it by the layer
            // colour, component by component.
            const VECTOR4 expected = shader == 1 ? controller
                                                 : VECTOR4{controller.x * layer.x, controller.y * layer.y,
                                                           controller.z * layer.z, controller.w * layer.w};
            ExpectColour(draws[i], expected,
                         "shader " + std::to_string(shader) + " layer " + std::to_string(i));
        }
    }
    // Layer 0 sits at its anchor (3, 5) from the world position, then through the camera.
    const auto draws = recorder_->Draws();
    EXPECT_FLOAT_EQ(draws[0].vsConst[3][0], (100 - 3) * 0.5f);
    EXPECT_FLOAT_EQ(draws[0].vsConst[3][1], (50 - 5) * 0.25f);
    EXPECT_FLOAT_EQ(draws[1].vsConst[3][0], 100 * 0.5f);

    // Nothing is drawn without a key frame.
    AnimationController2D idle;
    // Init without SetMotion leaves no key frame, so Draw issues no calls of any kind, not even
    // state changes.
    idle.Init(set);
    Fresh();
    idle.Draw();
    EXPECT_TRUE(recorder_->Calls().empty());
}

TEST_F(ControllerDrawTest, MaskWriterAndMaskedControllerStateSequences) {
    auto set = Set({Motion(1, Take({1}))});
    auto mask = Playing<AnimationControllerStencil>(set);
    mask->isWrite = true;
    auto masked = Playing<AnimationControllerStencil>(set);
    masked->SetPartner(mask);

    using Calls = std::vector<std::string>;
    mask->Draw();
    // The list is compared exactly, so any added, dropped or reordered state call fails it. The
    // writer's alpha test changes sit around its draw.
    EXPECT_EQ(StencilCalls(),
              (Calls{"SetRenderState(52, 1)", "SetRenderState(56, 8)", "SetRenderState(57, 1)",
                     "SetRenderState(55, 3)", "SetRenderState(15, 1)", "SetRenderState(25, 5)", "draw",
                     "SetRenderState(15, 0)", "SetRenderState(25, 5)", "SetRenderState(52, 0)"}));
    // The writer took counter value 1 and advanced the shared counter to 2.
    EXPECT_EQ(mask->stencilReference, 1);
    EXPECT_EQ(NextStencilReference(), 2);

    for (bool equal : {true, false}) {
        Fresh();
        // The masked controller tests against its partner's reference. isEqual picks one of two
        // comparison values and leaves alpha testing untouched.
        masked->isEqual = equal;
        masked->Draw();
        EXPECT_EQ(StencilCalls(),
                  (Calls{"SetRenderState(52, 1)", equal ? "SetRenderState(56, 3)" : "SetRenderState(56, 6)",
                         "SetRenderState(57, 1)", "SetRenderState(55, 1)", "draw", "SetRenderState(52, 0)"}));
    }

    // With alpha testing already on, the writer leaves it alone.
    Fresh();
    ZQ4::g_DeviceContext->SetAlphaTestEnable(true);
    // Only the recorder is cleared, so the context keeps alpha testing cached as on. The writer's
    // list then has no alpha test calls.
    recorder_->Clear();
    mask->Draw();
    EXPECT_EQ(StencilCalls(),
              (Calls{"SetRenderState(52, 1)", "SetRenderState(56, 8)", "SetRenderState(57, 2)",
                     "SetRenderState(55, 3)", "draw", "SetRenderState(52, 0)"}));
    EXPECT_EQ(recorder_->CallStrings().back(), "SetSamplerState(0, 2, 1)") << "the cache is forgotten last";

    // The counter runs 1 to 250 and starts again; it never gives 0.
    for (int i = 3; i <= 250; ++i) mask->Draw();
    EXPECT_EQ(mask->stencilReference, 250);
    mask->Draw();
    EXPECT_EQ(mask->stencilReference, 1);
}

TEST_F(ControllerDrawTest, AStencilControllerWithoutPartnerDrawsAsAPlainOne) {
    auto set = Set({Motion(1, Take({1}))});
    auto plain = Playing(set);
    auto stencil = Playing<AnimationControllerStencil>(set);
    {
        auto partner = Playing(set);
        stencil->SetPartner(partner);
    }  // the partner is gone: weak
    // Both get the same colour and filter, so the only difference left is the expired partner. The
    // call lists must then match one for one.
    for (auto* c : {static_cast<AnimationController2D*>(plain.get()),
                    static_cast<AnimationController2D*>(stencil.get())}) {
        c->SetColor(0.5f, 1, 0.5f, 0.25f);
        c->SetFilter(2);
    }
    Fresh();
    plain->Draw();
    const auto expected = recorder_->CallStrings();
    Fresh();
    stencil->Draw();
    EXPECT_EQ(recorder_->CallStrings(), expected);
}

TEST_F(ControllerDrawTest, DynamicControllerDrawsItsOwnShapes) {
    qvtools::TakeSpec take = Take({1, 1, 1, 1});
    take.keyFrames[0].layers = {RingLayer(10, 20, 4, true)};
    take.keyFrames[1].layers = {SpriteLayer({0, 0, 16, 8})};
    take.keyFrames[2].layers = {SpriteLayer()};
    take.keyFrames[2].layers[0].selector = 2;  // a composite sprite
    take.keyFrames[3].layers = {};
    qvtools::TakeSpec composite = Take({1});
    composite.keyFrames[0].layers[0].selector = 2;
    composite.keyFrames[0].layers[0].flags = 1;
    qvtools::TakeSpec tube = Take({1});
    tube.keyFrames[0].layers[0].kind = 2;
    tube.keyFrames[0].layers[0].kindFields = {6, 12, 30, 3};
    tube.keyFrames[0].layers[0].flags = 1;
    qvtools::TakeFileSpec spec = TakeFile({Motion(1, take), Motion(2, composite), Motion(3, tube)});
    // The source record is marked as a composite's function and no motion uses it, so selecting
    // the composite take has no record to reload from.
    spec.sources = {{true, 99}};  // the composite's source function (of no motion here)
    auto set = MakeSet(spec, textures_.get());
    auto c = Playing<AnimationControllerDynamic>(set);

    // Selecting the take reloaded the rectangle and radii from the ring's source record.
    EXPECT_EQ(c->GetShapeKind(), kRingLayer);
    EXPECT_EQ(c->left, 4);
    EXPECT_EQ(c->top, 2);
    EXPECT_EQ(c->width, 32);
    EXPECT_EQ(c->height, 16);
    EXPECT_EQ(c->shape0, 10);
    EXPECT_EQ(c->shape1, 20);

    // Vertex colours and radii written by scripts show at the next draw.
    const std::uint8_t first[4] = {255, 0, 0, 255}, second[4] = {0, 0, 255, 128};
    // Even vertices take the first colour and odd vertices the second, as the loops below check.
    std::memcpy(c->colour0, first, 4);
    std::memcpy(c->colour1, second, 4);
    // The script's outer radius replaces the 20 from the source record, and the draw uses it.
    c->shape1 = 40;
    Fresh();
    c->Draw();
    auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Four segments give five inner/outer pairs, so 10 coloured vertices.
    ASSERT_EQ(draws[0].vertices.size(), 10 * sizeof(ZQ4::ColouredVertex));
    std::vector<ZQ4::ColouredVertex> v(10);
    std::memcpy(v.data(), draws[0].vertices.data(), draws[0].vertices.size());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(std::memcmp(v[i].colour, i % 2 == 0 ? first : second, 4), 0) << "vertex " << i;
        const float radius = std::hypot(v[i].x, v[i].y);
        EXPECT_NEAR(radius, i % 2 == 0 ? 10.0f : 40.0f, 1e-3) << "vertex " << i;
    }

    // A sprite key frame: the trimmed rectangle (no source record: the script's values stay).
    ASSERT_TRUE(c->SetKeyFrame(1));
    EXPECT_EQ(c->GetShapeKind(), kSpriteLayer);
    c->left = 16;
    c->top = 8;
    c->width = 32;
    c->height = 16;
    Fresh();
    c->Draw();
    draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    ZQ4::TexturedVertex quad[4];
    ASSERT_EQ(draws[0].vertices.size(), sizeof(quad));
    std::memcpy(quad, draws[0].vertices.data(), sizeof(quad));
    EXPECT_FLOAT_EQ(quad[0].u, 16.0f / 64);
    EXPECT_FLOAT_EQ(quad[0].v, 8.0f / 32);
    EXPECT_FLOAT_EQ(quad[3].u, 48.0f / 64);
    EXPECT_FLOAT_EQ(quad[3].v, 24.0f / 32);
    EXPECT_FLOAT_EQ(quad[3].x, 32);
    EXPECT_FLOAT_EQ(quad[3].y, 16);

    // A composite first layer keeps the previous shape; a key frame without layers draws nothing.
    EXPECT_TRUE(c->SetKeyFrame(2));
    EXPECT_EQ(c->GetShapeKind(), kSpriteLayer);
    Fresh();
    c->Draw();
    EXPECT_EQ(recorder_->Draws().size(), 1u);
    ASSERT_TRUE(c->SetMotion(2, 0));
    EXPECT_EQ(c->GetShapeKind(), kSpriteLayer);
    EXPECT_EQ(c->left, 16) << "a composite's source record is not reloaded";
    ASSERT_TRUE(c->SetMotion(1, 0));
    ASSERT_TRUE(c->SetKeyFrame(2));
    // A key frame without layers returns false and clears the shape, so nothing is drawn.
    EXPECT_FALSE(c->SetKeyFrame(3));
    Fresh();
    c->Draw();
    EXPECT_TRUE(recorder_->Draws().empty());
    // A cylinder: radii and height from its source record; both faces drawn with the vertex colours.
    ASSERT_TRUE(c->SetMotion(3, 0));
    EXPECT_EQ(c->GetShapeKind(), kCylinderLayer);
    EXPECT_EQ(c->shape0, 6);
    EXPECT_EQ(c->shape1, 12);
    EXPECT_EQ(c->length, 30);
    c->length = 50;
    Fresh();
    c->Draw();
    draws = recorder_->Draws();
    // Two draws are made. The second one's eight vertices alternate between y 0 and y = length
    // (50, the value written after loading), using the same two vertex colours.
    ASSERT_EQ(draws.size(), 2u);
    ASSERT_EQ(draws[1].vertices.size(), 8 * sizeof(ZQ4::ColouredVertex));
    std::memcpy(v.data(), draws[1].vertices.data(), draws[1].vertices.size());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v[i].y, i % 2 == 0 ? 0.0f : 50.0f) << "vertex " << i;
        EXPECT_EQ(std::memcmp(v[i].colour, i % 2 == 0 ? first : second, 4), 0) << "vertex " << i;
    }
    ASSERT_TRUE(c->SetMotion(1, 0));

    // Playback does not rebuild the shape; selecting does.
    EXPECT_TRUE(c->SetKeyFrame(0));
    c->Update();
    EXPECT_EQ(c->keyFrame, 1);
    EXPECT_EQ(c->GetShapeKind(), kRingLayer);
}

TEST_F(ControllerDrawTest, VertexColourBytesAsScriptsSeeThem) {
    const struct {
        float written;
        std::uint8_t stored;
    } cases[] = {{1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {1.5f, 126}, {-0.5f, 129}, {1e12f, 0}};
    for (const auto& k : cases)
        EXPECT_EQ(AnimationControllerDynamic::FloatToColourByte(k.written), k.stored) << k.written;
    EXPECT_FLOAT_EQ(AnimationControllerDynamic::ColourByteToFloat(255), 1.0f);
    EXPECT_NEAR(AnimationControllerDynamic::ColourByteToFloat(127), 0.498f, 5e-4);
}

TEST_F(ControllerDrawTest, TrailKeepsItsPointHistoryAndDrawsTheNewestLengthPoints) {
    qvtools::TakeSpec take = Take({1, 1});
    take.keyFrames[1].layers = {RingLayer(1, 2, 3, false)};
    auto set = Set({Motion(1, take)});
    auto c = Playing<AnimationControllerTrail>(set);
    c->width = 16;
    c->length = 10;
    // The repeated (10, 0) adds no point, so three remain, newest (20) first.
    const float path[][2] = {{0, 0}, {10, 0}, {10, 0}, {20, 0}};
    for (const auto& p : path) c->SetWorldTransform(ZQ4::MatrixTranslation(p[0], p[1], 0));
    const auto& history = c->GetTrail().GetHistory();
    ASSERT_EQ(history.size(), 3u) << "placing it twice at one spot adds nothing";
    EXPECT_EQ(history.front().x, 20.0f);
    EXPECT_EQ(history.back().x, 0.0f);

    // A ribbon 16 wide: 8 on each side of the path, with the identity as parent.
    ZQ4::CurrentShaderIndex = 1;
    Fresh();
    c->Draw();
    auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Three points give (3 − 1) × 2 = 4 triangles. The path runs along x, so each vertex lies 8
    // above or below it.
    EXPECT_EQ(draws[0].primitiveCount, 4u);
    std::vector<ZQ4::TexturedVertex> v(draws[0].vertices.size() / sizeof(ZQ4::TexturedVertex));
    std::memcpy(v.data(), draws[0].vertices.data(), draws[0].vertices.size());
    for (const auto& vertex : v) EXPECT_FLOAT_EQ(std::abs(vertex.y), 8.0f);
    EXPECT_EQ(draws[0].textures[0], texture_->GetTexture()->Id());
    EXPECT_EQ(draws[0].pixelShader, Id(ZQ4::BuiltinPixelShaders[11][1]))
        << "the shader index is left as it was";
    EXPECT_FLOAT_EQ(draws[0].vsConst[3][0], 0.0f) << "points are in world coordinates";

    // Lowering the length draws fewer points at once; raising it shows the stored ones again.
    for (float x : {30.0f, 40.0f, 50.0f}) c->SetWorldTransform(ZQ4::MatrixTranslation(x, 0, 0));
    const struct {
        std::int32_t length;
        std::uint32_t primitives;
    } lengths[] = {{4, 6}, {10, 10}, {1, 0}, {-1, 0}, {10, 10}};
    for (const auto& l : lengths) {
        c->length = l.length;
        // The same spot adds no point, so only the length changes from one draw to the next.
        c->SetWorldTransform(ZQ4::MatrixTranslation(50, 0, 0));  // the same spot: no new point
        Fresh();
        c->Draw();
        draws = recorder_->Draws();
        EXPECT_EQ(draws.empty() ? 0u : draws[0].primitiveCount, l.primitives) << "length " << l.length;
    }
    EXPECT_EQ(history.size(), 6u);

    // A length far too large is capped.
    c->length = 1 << 30;
    c->SetWorldTransform(ZQ4::MatrixTranslation(60, 0, 0));
    // The cap shows once the next transform is set.
    EXPECT_EQ(c->GetTrail().GetLength(), ZQ4::Trail::kMaxLength);

    // A key frame whose first layer is not a sprite stops the drawing.
    EXPECT_FALSE(c->SetKeyFrame(1));
    Fresh();
    c->Draw();
    EXPECT_TRUE(recorder_->Draws().empty());
    EXPECT_TRUE(c->SetKeyFrame(0));
    Fresh();
    c->Draw();
    EXPECT_EQ(recorder_->Draws().size(), 1u);
}

TEST_F(ControllerDrawTest, OneRenderConnectionDrawnInSlotOrder) {
    auto set = Set({Motion(1, Take({1}))});
    auto a = Playing(set), b = Playing(set);
    a->SetColor(1, 0.25f, 0, 0);
    b->SetColor(1, 0.5f, 0, 0);
    Renderer::CommandSlot first, second;
    a->ConnectRenderSlot(&first, 3);
    a->ConnectRenderSlot(&second, 3);
    // Connecting to a second slot moves the connection, so the first slot is left empty.
    EXPECT_EQ(first.ConnectionCount(), 0u);
    b->ConnectRenderSlot(&second, 3);

    Fresh();
    second.Execute();
    auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 2u);
    // x is SetColor's second argument: 0.25 for a, 0.5 for b.
    EXPECT_FLOAT_EQ(draws[0].vsConst[4][0], 0.25f) << "equal orders draw in the order they connected";
    EXPECT_FLOAT_EQ(draws[1].vsConst[4][0], 0.5f);

    // Reconnecting to the same slot with order 1 still leaves one connection for a.
    a->ConnectRenderSlot(&second, 1);
    b.reset();  // destroying a controller leaves the slot
    EXPECT_EQ(second.ConnectionCount(), 1u);
    a->DisconnectRenderSlot();
    Fresh();
    second.Execute();
    EXPECT_TRUE(recorder_->Draws().empty());
}

TEST_F(ControllerDrawTest, TheFirstSpriteLayerIsTheMaterialTexture) {
    qvtools::TakeSpec take = Take({1, 1});
    take.keyFrames[1].layers = {RingLayer(1, 2, 3, false), SpriteLayer()};
    auto c = Playing(Set({Motion(1, take)}));
    // The controller itself is the material. The first sprite layer's texture fills the first
    // texture, and the other three stay empty.
    ZQ4::IMaterial& material = *c;
    EXPECT_EQ(material.GetTexture(), texture_);
    EXPECT_FALSE(material.GetTexture2());
    EXPECT_FALSE(material.GetTexture3());
    EXPECT_FALSE(material.GetTexture4());
    ASSERT_TRUE(c->SetKeyFrame(1));
    EXPECT_FALSE(material.GetTexture()) << "a ring first";
}

}  // namespace
}  // namespace Varnok
