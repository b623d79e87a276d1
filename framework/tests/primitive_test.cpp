// Primitives on the recording back end: vertex generation of each shape and the draw sequences
// they send through the device context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/ring.h"
#include "framework/sprite.h"
#include "framework/trail.h"
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"

namespace ZQ4 {
namespace {

// Camera stub whose matrices are plain members; SetUp changes only viewProjection, so the shader
// constants checked below combine world, parent and that matrix.
struct FixedCamera : ICamera {
    MATRIX view = MATRIX::Identity(), projection = MATRIX::Identity(), viewProjection = MATRIX::Identity();
    const MATRIX* ViewMatrix() const override { return &view; }
    const MATRIX* ProjectionMatrix() const override { return &projection; }
    const MATRIX* ViewProjectionMatrix() const override { return &viewProjection; }
};

class PrimitiveTest : public qvtest::RecordingDeviceFixture {
protected:
    // Starts a 1280x720 recording device, wraps a 64x32 texture, makes the fixed camera current
    // and clears both the context's state cache and the recorder, so each test starts with an
    // empty record and any state it needs is sent again.
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));
        std::shared_ptr<gfx::Texture> t;
        ASSERT_EQ(device_->CreateTexture(64, 32, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
                  gfx::D3D_OK);
        texture_ = std::make_shared<D3D9Texture>(t, 64, 32, 60, 30);
        // A view-projection other than identity lets ExpectConstants tell whether the camera's
        // matrix was multiplied in.
        camera_.viewProjection = MatrixScaling(2, 3, 1) * MatrixTranslation(0, 0, 0.5f);
        CurrentCamera = &camera_;
        CurrentShaderIndex = 0;
        g_DeviceContext->ResetStateCache();
        recorder_->Clear();
    }
    // Clears the global camera and shader index the tests change before stopping the device, so no
    // test leaks them into the next.
    void TearDown() override {
        CurrentCamera = nullptr;
        CurrentShaderIndex = 0;
        StopRecordingDevice();
    }

    // Gives the recorder id of a shader or layout, or 0 when the wrapper or its underlying object
    // is missing, so a missing built-in compares as 0 instead of crashing.
    static std::uint64_t Id(const std::shared_ptr<D3D9VertexShader>& s) {
        return s && s->Get() ? s->Get()->Id() : 0;
    }
    static std::uint64_t Id(const std::shared_ptr<D3D9PixelShader>& s) {
        return s && s->Get() ? s->Get()->Id() : 0;
    }
    static std::uint64_t Id(const std::shared_ptr<D3D9InputLayout>& s) {
        return s && s->Get() ? s->Get()->Id() : 0;
    }

    // c0-c3 hold world x parent x view-projection, c4 the colour.
    static void ExpectConstants(const gfx::recording::DrawRecord& draw, const MATRIX& combined,
                                const VECTOR4& colour) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(draw.vsConst[r][c], combined.m[r][c]) << r << "," << c;
        EXPECT_FLOAT_EQ(draw.vsConst[4][0], colour.x);
        EXPECT_FLOAT_EQ(draw.vsConst[4][1], colour.y);
        EXPECT_FLOAT_EQ(draw.vsConst[4][2], colour.z);
        EXPECT_FLOAT_EQ(draw.vsConst[4][3], colour.w);
    }

    std::shared_ptr<D3D9Texture> texture_;
    FixedCamera camera_;
};

TEST_F(PrimitiveTest, SpriteQuads) {
    Sprite sprite;
    // UVs are set with no texture, so the quad stays at zero, as the last vertex's x shows.
    sprite.SetUV(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(sprite.GetVertices()[3].x, 0.0f) << "no texture, no quad";

    // Source rectangle at 16,8 sized 32x16 in a 64x32 texture: u runs from 16/64 = 0.25 to 48/64 =
    // 0.75, v from 8/32 = 0.25 to 24/32 = 0.75, and positions span 0..32 by 0..16.
    sprite.SetTexture(texture_, 16, 8, 32, 16);
    const TexturedVertex plain[4] = {{0, 0, 0, 0.25f, 0.25f},
                                     {32, 0, 0, 0.75f, 0.25f},
                                     {0, 16, 0, 0.25f, 0.75f},
                                     {32, 16, 0, 0.75f, 0.75f}};
    // Only the first 20 bytes of each vertex are compared: position and UV as five floats.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&sprite.GetVertices()[i], &plain[i], 20), 0) << i;

    Sprite skewed;
    skewed.SetTextureSkewed(texture_, 16.0f, 8.0f, 32.0f, 16.0f, 0.0f, 0.0f);
    EXPECT_EQ(std::memcmp(skewed.GetVertices().data(), sprite.GetVertices().data(), 80), 0)
        << "no skew gives the plain quad";
    skewed.SetTextureSkewed(texture_, 16.0f, 8.0f, 32.0f, 16.0f, 4.0f, 2.0f);
    // Skew 4, 2 moves x by -2 on the top row and +2 on the bottom, and y by -1 on the left and +1
    // on the right, half of each skew either way; UVs stay those of the plain quad.
    const float corners[4][2] = {{-2, -1}, {30, 1}, {2, 15}, {34, 17}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(skewed.GetVertices()[i].x, corners[i][0]) << i;
        EXPECT_EQ(skewed.GetVertices()[i].y, corners[i][1]) << i;
        EXPECT_EQ(skewed.GetVertices()[i].u, plain[i].u) << i;
    }

    sprite.SetTexture(nullptr, 0, 0, 8, 8);
    EXPECT_EQ(*sprite.GetTexture(), nullptr);
    EXPECT_EQ(sprite.GetVertices()[3].x, 32.0f) << "an empty texture leaves the quad";
}

TEST_F(PrimitiveTest, RingVertices) {
    Ring ring;
    // Segments 0 is raised to one segment, giving two inner/outer pairs: inner radius 10 at angle
    // 0, outer radius 20 half a segment on (a half turn), then the inner again at a full turn.
    ring.Setup(texture_, 8, 4, 32, 16, 10, 20, 0);
    ASSERT_EQ(ring.GetVertices().size(), 4u) << "segments 0 build one segment";
    EXPECT_EQ(ring.GetSegments(), 1u);
    const auto& v = ring.GetVertices();
    EXPECT_NEAR(v[0].x, 10, 1e-5);
    EXPECT_NEAR(v[0].y, 0, 1e-5);
    EXPECT_NEAR(v[1].x, -20, 1e-4) << "outer ring half a segment on";
    EXPECT_NEAR(v[1].y, 0, 1e-4);
    EXPECT_NEAR(v[2].x, 10, 1e-4);
    // u follows the angle across the source rectangle: 8/64 at the start, (16 + 8)/64 halfway and
    // (8 + 32)/64 at the end; v is 4/32 on the inner edge and (4 + 16)/32 on the outer.
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(v[1].u, (0.5f * 32 + 8) / 64);
    EXPECT_FLOAT_EQ(v[2].u, 40.0f / 64);
    EXPECT_FLOAT_EQ(v[0].v, 4.0f / 32);
    EXPECT_FLOAT_EQ(v[1].v, 20.0f / 32);
    for (const auto& vertex : v)
        for (std::uint8_t c : vertex.colour) EXPECT_EQ(c, 255);

    // Four segments give 10 vertices in 5 pairs; the outer vertex of pair 0 sits half a segment,
    // an eighth of a turn, on.
    ring.Setup(texture_, 0, 0, 64, 32, 1, 2, 4);
    ASSERT_EQ(ring.GetVertices().size(), 10u);
    EXPECT_NEAR(ring.GetVertices()[1].x, 2 * std::cos(kStripFullTurn / 8), 1e-5);
    EXPECT_NEAR(ring.GetVertices()[1].y, 2 * std::sin(kStripFullTurn / 8), 1e-5);
    EXPECT_NEAR(ring.GetVertices()[2].y, 1, 1e-5) << "inner vertex of pair 1 at a quarter turn";

    ring.Setup(nullptr, 0, 0, 1, 1, 5, 6, 9);
    EXPECT_EQ(ring.GetVertices().size(), 10u) << "an empty texture keeps the geometry";
}

TEST_F(PrimitiveTest, CylinderRows) {
    Cylinder cylinder;
    // Segments -2 still builds one segment, 4 vertices: each pair has a bottom vertex at radius 3
    // and y 0 and a top one at radius 5 and height 7; v spans 8/32 = 0.25 to 24/32 = 0.75.
    cylinder.Setup(texture_, 0, 8, 64, 16, 3, 5, 7, -2);
    const auto& v = cylinder.GetVertices();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0].x, 3, 1e-5);
    EXPECT_EQ(v[0].y, 0);
    EXPECT_NEAR(v[1].x, 5, 1e-5);
    EXPECT_EQ(v[1].y, 7);
    EXPECT_EQ(v[0].u, v[1].u) << "the two rows share u";
    EXPECT_FLOAT_EQ(v[0].v, 0.25f);
    EXPECT_FLOAT_EQ(v[1].v, 0.75f);
    // u reaches 1 at the last pair, the right edge of the 64-wide source.
    EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    cylinder.Setup(texture_, 0, 0, 64, 32, 1, 1, 1, 4);
    EXPECT_NEAR(cylinder.GetVertices()[2].z, 1, 1e-5) << "pair 1 a quarter turn on, in the XZ plane";
}

TEST_F(PrimitiveTest, TrailStrip) {
    Trail trail;
    // The history holds at most 4 points, and the ribbon reaches 1 to each side of the path.
    trail.SetLength(4);
    trail.SetHalfWidth(1.0f);
    trail.PushPoint({0, 0, 0});
    trail.BuildStrip();
    EXPECT_EQ(trail.GetBuiltVertexCount(), 0u) << "one point builds nothing";

    trail.PushPoint({10, 0, 0});  // newest first: P0 = (10, 0), P1 = (0, 0)
    trail.BuildStrip();
    ASSERT_EQ(trail.GetBuiltVertexCount(), 4u);
    const auto& v = trail.GetVertices();
    // D(0, 1) = (P0.y - P1.y, P1.x - P0.x) = (0, -10): the ribbon spreads along y.
    EXPECT_FLOAT_EQ(v[0].x, 10);
    EXPECT_FLOAT_EQ(v[0].y, -1);
    EXPECT_FLOAT_EQ(v[1].y, 1);
    // u is 0 on one side of the ribbon and 1 on the other; v runs from 1 at the newest point to 0
    // at the oldest.
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_EQ(v[1].u, 1.0f);
    EXPECT_FLOAT_EQ(v[0].v, 1.0f);
    EXPECT_FLOAT_EQ(v[2].v, 0.0f);

    trail.PushPoint({20, 0, 0});
    trail.BuildStrip();
    EXPECT_EQ(trail.GetBuiltVertexCount(), 6u);
    // With three points v steps by half: 1, 0.5, 0.
    EXPECT_FLOAT_EQ(v[2].v, 0.5f) << "v spread again over the larger count";
    EXPECT_FLOAT_EQ(v[2].y, -1) << "inner point: direction between its neighbours";

    trail.SetVStart(0.8f);
    trail.PushPoint({30, 0, 0});
    trail.PushPoint({40, 0, 0});  // history full at 4: (40, 30, 20, 10)
    trail.BuildStrip();
    EXPECT_EQ(trail.GetPointCount(), 4u);
    EXPECT_FLOAT_EQ(v[0].x, 40);
    EXPECT_FLOAT_EQ(v[6].x, 10);
    // v is rebuilt only when the point count changes: with the history full at 4, pushing 50 drops
    // 10 but keeps the v built under VStart 0.8, even though VStart is now 0.1.
    const float kept = v[0].v;
    trail.SetVStart(0.1f);
    trail.PushPoint({50, 0, 0});
    trail.BuildStrip();
    EXPECT_FLOAT_EQ(v[0].x, 50);
    EXPECT_EQ(v[0].v, kept) << "same count: v coordinates untouched";

    // LimitLength(2) builds from the two newest points only, giving 4 vertices.
    trail.LimitLength(2);
    trail.BuildStrip();
    EXPECT_EQ(trail.GetBuiltVertexCount(), 4u) << "only the newest points the length allows";
    EXPECT_EQ(trail.GetPointCount(), 4u) << "the history is not shrunk";

    Trail negative;
    // SetLength clamps to the range 0 to Trail::kMaxLength.
    negative.SetLength(-5);
    EXPECT_EQ(negative.GetLength(), 0);
    negative.SetLength(1 << 30);
    EXPECT_EQ(negative.GetLength(), Trail::kMaxLength);
}

TEST_F(PrimitiveTest, SpriteAndTrailDrawSequences) {
    Sprite sprite;
    sprite.SetTexture(texture_, 0, 0, 64, 32);
    // Blend mode 2 is checked below as a destination blend of ONE.
    sprite.SetBlendMode(2);
    sprite.Translate(5, 6, 0);
    const MATRIX parent = MatrixScaling(2, 2, 1);
    const VECTOR4 colour{0.5f, 0.25f, 1.0f, 0.75f};
    // One draw is expected: a two-triangle strip of 20-byte vertices using vertex shader 9, pixel
    // shader 11 at the current shader index, layout 0, and the sprite's texture in stage 0.
    sprite.Draw(parent, colour);
    auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto& d = draws[0];
    EXPECT_EQ(d.vertexShader, Id(BuiltinVertexShaders[9]));
    EXPECT_EQ(d.pixelShader, Id(BuiltinPixelShaders[11][0]));
    EXPECT_EQ(d.declaration, Id(BuiltinInputLayouts[0]));
    EXPECT_EQ(d.textures[0], texture_->GetTexture()->Id());
    EXPECT_EQ(d.renderStates[gfx::D3DRS_DESTBLEND], gfx::D3DBLEND_ONE) << "blend mode 2";
    EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLESTRIP);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.stride, 20u);
    // The constants combine the sprite's own translation, then the parent, then the camera's
    // view-projection, in that order.
    ExpectConstants(d, MatrixTranslation(5, 6, 0) * parent * camera_.viewProjection, colour);

    // A second draw changes only what differs: no shader, layout or texture calls.
    CurrentShaderIndex = 1;
    recorder_->Clear();
    sprite.Draw(parent, colour);
    EXPECT_EQ(recorder_->Count("SetVertexShader"), 0u);
    EXPECT_EQ(recorder_->Count("SetVertexDeclaration"), 0u);
    EXPECT_EQ(recorder_->Count("SetTexture"), 0u);
    ASSERT_EQ(recorder_->Count("SetPixelShader"), 1u);
    EXPECT_EQ(recorder_->Draws()[0].pixelShader, Id(BuiltinPixelShaders[11][1]))
        << "member CurrentShaderIndex";

    Trail trail;
    trail.SetLength(8);
    trail.SetHalfWidth(2);
    trail.SetTexture(texture_);
    recorder_->Clear();
    trail.PushPoint({0, 0, 0});
    trail.Draw(MATRIX::Identity(), colour);
    EXPECT_TRUE(recorder_->Draws().empty()) << "one point draws nothing";
    // Four points give 8 vertices, a 6-triangle strip, drawn with the same shader and layout as
    // the sprite.
    for (float x : {1.0f, 2.0f, 3.0f}) trail.PushPoint({x, 0, 0});
    trail.Draw(MATRIX::Identity(), colour);
    draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertexShader, Id(BuiltinVertexShaders[9]));
    EXPECT_EQ(draws[0].declaration, Id(BuiltinInputLayouts[0]));
    EXPECT_EQ(draws[0].primitiveCount, 6u);
    EXPECT_EQ(draws[0].stride, 20u);
    trail.LimitLength(1);
    recorder_->Clear();
    trail.Draw(MATRIX::Identity(), colour);
    EXPECT_TRUE(recorder_->Draws().empty()) << "length 1 draws nothing, not the earlier strip";
}

TEST_F(PrimitiveTest, RingAndCylinderDrawSequences) {
    Ring ring;
    // Six segments give 7 pairs: 14 vertices of 24 bytes and 12 triangles, using vertex shader 10
    // and layout 2 rather than the sprite's.
    ring.Setup(texture_, 0, 0, 64, 32, 4, 8, 6);
    ring.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    auto draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertexShader, Id(BuiltinVertexShaders[10]));
    EXPECT_EQ(draws[0].declaration, Id(BuiltinInputLayouts[2]));
    EXPECT_EQ(draws[0].primitiveCount, 12u);
    EXPECT_EQ(draws[0].stride, 24u);
    EXPECT_EQ(draws[0].vertices.size(), 14u * 24);

    // Cull mode 0 is set through the context so the test can check that the cylinder's two passes
    // restore it afterwards.
    g_DeviceContext->SetCullMode(0);
    Cylinder cylinder;
    // Three segments give 8 vertices and 6 triangles per pass; the cylinder draws twice with
    // opposite cull modes, after which the device is back at CULL_NONE and the context still
    // reports 0.
    cylinder.Setup(texture_, 0, 0, 64, 32, 4, 4, 10, 3);
    recorder_->Clear();
    cylinder.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    draws = recorder_->Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].renderStates[gfx::D3DRS_CULLMODE], gfx::D3DCULL_CW) << "inside faces first";
    EXPECT_EQ(draws[1].renderStates[gfx::D3DRS_CULLMODE], gfx::D3DCULL_CCW);
    EXPECT_EQ(draws[0].primitiveCount, 6u);
    EXPECT_EQ(device_->State().RenderState(gfx::D3DRS_CULLMODE), gfx::D3DCULL_NONE) << "cull mode restored";
    EXPECT_EQ(g_DeviceContext->GetCullMode(), 0);

    Ring empty;
    recorder_->Clear();
    empty.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    EXPECT_TRUE(recorder_->Draws().empty()) << "a ring never set up draws nothing";
}

TEST_F(PrimitiveTest, CameraFallbackAndTransforms) {
    Sprite sprite;
    sprite.SetTexture(texture_, 0, 0, 4, 4);
    {
        // The temporary camera is destroyed at the closing brace while it is current.
        FixedCamera temporary;
        CurrentCamera = &temporary;
    }
    EXPECT_EQ(CurrentCamera, nullptr) << "a dying current camera stops being current";
    sprite.Draw(MATRIX::Identity(), {1, 0, 0, 1});
    ASSERT_EQ(recorder_->Draws().size(), 1u);
    // With no camera, the constants hold a default-constructed MATRIX as the combined matrix,
    // whatever the parent is.
    ExpectConstants(recorder_->Draws()[0], MATRIX{}, {1, 0, 0, 1});

    // Rotate then translate: turned about the primitive's own origin, then moved.
    sprite.Rotate(0, 0, kPi / 2);
    sprite.Translate(10, 0, 0);
    // (1, 0, 0) turned a quarter turn about z becomes (0, 1, 0), then moves to (10, 1, 0).
    const VECTOR3 p = Vec3TransformCoord({1, 0, 0}, *sprite.GetTransform());
    EXPECT_NEAR(p.x, 10, 1e-5);
    EXPECT_NEAR(p.y, 1, 1e-5);
    // ResetTransform drops the rotation and translation, so after Scale the y diagonal entry is
    // exactly 3.
    sprite.ResetTransform();
    sprite.Scale(2, 3, 4);
    EXPECT_EQ(sprite.GetTransform()->m[1][1], 3);
}

}  // namespace
}  // namespace ZQ4
