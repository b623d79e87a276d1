// The screen-copy program on the GL back end (llvmpipe through SDL's offscreen driver), drawn by a
// task through OnDraw and SetupScreenConstants with the library started as at start-up: the
// screen copy (stage 2) sampled at the screen UV moved by a along the ribbon, times the first
// layer's texture (stage 1), times the vertex colour, in two blend variants. Without a GL context
// the test skips, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/graphics/tests/gl/rgba.h"
#include "effects/tests/effect_harness.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace qvtest {
namespace {

// Side of the square render target and of both textures, so the ribbon's UVs step by a quarter per
// texel and each pixel maps to one texel.
constexpr int kSize = 4;
// Copied byte for byte into each vertex at offset 12, in this order, and divided by 255 for the
// expected colour.
constexpr std::uint8_t kVertexColour[4] = {220, 160, 120, 200};  // red, green, blue, alpha
// The id that the record's layer1.texture names; the texture hook answers it with g_layer.
constexpr std::uint32_t kLayerId = 77;

// An opaque texel whose three colour channels all change with the column, so a one-texel shift
// shows; e.g. (1, 0) gives red 90, green 200, blue 70. The largest values (red 210, blue 170) stay
// within a byte.
std::uint32_t SceneTexel(int x, int y) {
    return 0xFF000000u | static_cast<std::uint32_t>(30 + 60 * x) << 16 | static_cast<std::uint32_t>(200 - 40 * y) << 8 |
           static_cast<std::uint32_t>(50 + 20 * (x + y));
}
// A translucent texel: alpha 255 - 40y (255 down to 135), red 250 - 30x, fixed green 0xC0 and blue
// 0x90, so the two blend variants give different pixels.
std::uint32_t LayerTexel(int x, int y) {
    return static_cast<std::uint32_t>(255 - 40 * y) << 24 | static_cast<std::uint32_t>(250 - 30 * x) << 16 |
           0xC000u | 0x90u;
}

// A ribbon over the whole target from left to right, drawn with the screen copy.
class RibbonTask : public TestTask {
public:
    using TestTask::TestTask;
    bool UsesScreenCopy() const override { return true; }
    void Render() override {
        // The second argument is the shift along the ribbon; at 0.25 of a 4-texel texture it moves
        // the sampled screen copy one texel, which the expectation reads as scene column (x + 1) %
        // kSize.
        SetupScreenConstants(0.0f, amplitude, 0.0f);
        // Point filtering on both sampled stages, so each pixel takes exactly one texel instead of
        // a mix of neighbours.
        for (std::uint32_t stage : {1u, 2u}) {  // texel by texel
            ZQ4::g_DeviceContext->GetDevice()->SetSamplerState(stage, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_POINT);
            ZQ4::g_DeviceContext->GetDevice()->SetSamplerState(stage, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_POINT);
        }
        // Space for four vertices of the screen-copy layout, 48 bytes each as the copies below lay
        // them out.
        std::uint8_t* v = Bramix::AllocVertices(*Kv::sEffect::Instance()->ScreenCopyLayout(), 0, 4);
        ASSERT_NE(v, nullptr);
        // Strip order: top-left, top-right, bottom-left, bottom-right, so two triangles cover the
        // whole target.
        const float corners[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
        for (const auto& corner : corners) {
            const float u = corner[0] / kSize, w = corner[1] / kSize;
            // Position, the UV pair twice, then four more floats; 11 floats, of which the position
            // and the last eight are copied.
            const float floats[3 + 2 + 2 + 4] = {corner[0], corner[1], 0, u, w, u, w, 0, 2, kSize, 2};
            // Bytes 0 to 11: the position.
            std::memcpy(v, floats, 12);
            std::memcpy(v + 12, kVertexColour, 4);
            // Bytes 16 to 47: the eight floats after the position; together with the colour this
            // fills the 48-byte stride.
            std::memcpy(v + 16, floats + 3, 32);
            v += 48;
        }
        static const std::uint16_t kStrip[4] = {0, 1, 2, 3};
        Bramix::SetDrawIndices(kStrip);
        Bramix::DrawVertices(4, Bramix::kDrawTriangleStrip);
    }
    // 1 / kSize, one texel of the 4-texel textures.
    float amplitude = 0.25f;  // one texel along the ribbon
};

class ScreenCopyGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(16, "effects test");
        // Without a device nothing else is set up; the test body returns early on the same check.
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetZEnable(false);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        library_.Start();
        // Maps pixel coordinates to clip space with Y flipped. The -0.5 shift puts corner (0, 0)
        // at (-1.25, 1.25) and (4, 4) at (0.75, -0.75), half a pixel (0.25 in clip units) up and
        // left, the offset of D3D9-style pixel addressing.
        const ZQ4::MATRIX toClip = ZQ4::MatrixTranslation(-0.5f, -0.5f, 0.0f) *
                                   ZQ4::MatrixScaling(2.0f / kSize, -2.0f / kSize, 1.0f) *
                                   ZQ4::MatrixTranslation(-1.0f, 1.0f, 0.0f);
        library_.Camera()->SetViewProjection(ZQ4::MATRIX::Identity(), toClip);
        target_ = ZQ4::CreateRenderTargetTexture(kSize, kSize);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
        // Texels row by row from the top, at index y * kSize + x, the order FileTexture copies
        // rows in.
        std::vector<std::uint32_t> scene, layer;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                scene.push_back(SceneTexel(x, y));
                layer.push_back(LayerTexel(x, y));
            }
        // Static members, because the hook lambda below captures nothing and has to reach them.
        g_scene = FileTexture(scene);
        g_layer = FileTexture(layer);
        // Id 2 gets the scene texture, which the expected colours read as the screen copy;
        // kLayerId gets the layer; any other id gets null.
        Kv::sEffect::Instance()->textureHook = [](std::uint32_t id) -> const Bramix::CFileTexture* {
            return id == 2 ? g_scene.get() : id == kLayerId ? g_layer.get() : nullptr;
        };
    }
    void TearDown() override {
        // Textures, library and target are released only when SetUp got as far as a device; the
        // device is always stopped.
        if (device_) {
            g_scene.reset();
            g_layer.reset();
            library_.Stop();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    // Builds a kSize x kSize A8R8G8B8 texture from ARGB texels and wraps it as a file texture.
    // EXPECT rather than ASSERT, since gtest's ASSERT needs a void function.
    std::shared_ptr<Bramix::CFileTexture> FileTexture(const std::vector<std::uint32_t>& argb) {
        std::shared_ptr<gfx::Texture> t;
        EXPECT_EQ(device_->CreateTexture(kSize, kSize, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        // One row per copy, stepping by the locked Pitch, which can be wider than kSize * 4 bytes.
        for (int y = 0; y < kSize; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[static_cast<std::size_t>(y * kSize)],
                        kSize * 4);
        EXPECT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        auto file = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        file->texture = std::make_shared<ZQ4::D3D9Texture>(t, kSize, kSize, kSize, kSize);
        return file;
    }

    static inline std::shared_ptr<Bramix::CFileTexture> g_scene, g_layer;
    EffectLibrary library_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
};

TEST_F(ScreenCopyGlTest, SceneAlongTheRibbonTimesTheLayer) {
    if (!device_) return;
    struct Case {
        int blendMode;
        bool premultiplied;  // variant 2
    } cases[] = {{0, false}, {7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blendMode);
        Kv::EffectParams record = Kv::CreateEffectParams(2);
        SetField(record, "layer1.texture", kLayerId);
        SetField(record, "blendMode", c.blendMode);
        Kv::cEftGroup group(1, nullptr);
        RibbonTask task(&record, &group);
        // One update before drawing, as the draw reads what the update prepares.
        task.Update();
        // Cleared to zero before each case, so the second case cannot see the first one's pixels.
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0, 1.0f, 0), gfx::D3D_OK);
        task.OnDraw();
        const ZQ4::testing::Pixels pixels = Read(target_->GetSurface());
        const Rgba d{kVertexColour[0] / 255.0f, kVertexColour[1] / 255.0f, kVertexColour[2] / 255.0f,
                     kVertexColour[3] / 255.0f};
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const Rgba s = FromArgb(SceneTexel((x + 1) % kSize, y));
                const Rgba l = FromArgb(LayerTexel(x, y));
                // Scene x layer x vertex colour per channel. At pixel (0, 0): red 90 x 250 x 220 /
                // 255² ≈ 76, alpha 255 x 255 x 200 / 255² = 200.
                Rgba k = Mul(Mul(s, l), d);
                // Premultiplied: red at (0, 0) becomes about 76 x 200 / 255 ≈ 60.
                if (c.premultiplied) k = {k.r * k.a, k.g * k.a, k.b * k.a, k.a};
                // Within 2 per channel, to allow for rounding in the rasteriser.
                EXPECT_TRUE(ZQ4::testing::Near(pixels.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
                                               ToArgb(k), 2))
                    << "pixel " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace qvtest
