// The ring on the GL back end (llvmpipe through SDL's offscreen driver), with the library started
// as at start-up and a camera looking down on the ring's plane: the default band's alpha at sample
// pixels (opaque middle line, clear edges and hole), the exponent squaring every channel, and every
// ring program in each of its six variants drawing. Without a GL context the test skips, unless
// GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "effects/graphics/tests/gl/rgba.h"
#include "effects/kinds/ring.h"
#include "effects/tests/effect_harness.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace qvtest {
namespace {

constexpr int kSize = 32;
constexpr std::uint32_t kClear = 0xFF336699u;
constexpr std::uint32_t kLayerId = 77, kMaskId = 78;
// A blend mode of each variant.
constexpr int kModeOfVariant[Bramix::kVariantCount] = {0, 1, 7, 5, 6, 8};

class RingGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(kSize, "effects test");
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetZEnable(false);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        library_.Start();
        // Looking down the world's Y axis (world X to the right, world Z up the target), one
        // world unit a pixel, so flat rings and billboards both face the camera.
        ZQ4::MATRIX view = ZQ4::MATRIX::Identity(), ortho = ZQ4::MATRIX::Identity();
        view.m[1][1] = 0.0f;
        view.m[1][2] = -1.0f;
        view.m[2][1] = 1.0f;
        view.m[2][2] = 0.0f;
        ortho.m[0][0] = ortho.m[1][1] = 2.0f / kSize;
        ortho.m[2][2] = 0.0f;
        ortho.m[3][2] = 0.5f;
        library_.Camera()->SetViewProjection(view, ortho);
        target_ = ZQ4::CreateRenderTargetTexture(kSize, kSize);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
        std::shared_ptr<gfx::Texture> t;
        ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        for (int y = 0; y < 4; ++y) {
            const std::uint32_t row[4] = {0xFFC0A080u, 0xFFC0A080u, 0xFFC0A080u, 0xFFC0A080u};
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, row, sizeof row);
        }
        ASSERT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        g_texture = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        g_texture->texture = std::make_shared<ZQ4::D3D9Texture>(t, 4, 4, 4, 4);
        // Every id names the one texture, the screen textures included, so every program samples.
        Kv::sEffect::Instance()->textureHook = [](std::uint32_t) -> const Bramix::CFileTexture* {
            return g_texture.get();
        };
    }
    void TearDown() override {
        if (device_) {
            g_texture.reset();
            library_.Stop();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    // A ring of radii 4 to 12 (middle line at 8) at the origin, fully faded in, drawn once on a
    // cleared target.
    ZQ4::testing::Pixels Draw(const std::function<void(Kv::EffectParams&)>& more) {
        Kv::EffectParams record = Kv::CreateEffectParams(3);
        qvtools::SetEffectField(record, "innerRadius", {4, 4, 0, 95});
        qvtools::SetEffectField(record, "outerRadius", {12, 12, 0, 95});
        SetField(record, "fadeIn", 0);
        SetField(record, "hold", -1);
        SetField(record, "blendMode", 0);
        if (more) more(record);
        Kv::cEftGroup group(1, nullptr);
        Kv::tEftRing ring(&record, &group);
        ring.Init();
        ring.SetStep(1.0f);
        ring.Update();
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
        ring.OnDraw();
        return Read(target_->GetSurface());
    }

    static inline std::shared_ptr<Bramix::CFileTexture> g_texture;
    EffectLibrary library_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
};

int Alpha(std::uint32_t argb) {
    return static_cast<int>(argb >> 24);
}

TEST_F(RingGlTest, DefaultBandIsOpaqueInTheMiddleAndClearAtTheEdges) {
    if (!device_) return;
    const ZQ4::testing::Pixels p = Draw(nullptr);
    // The middle line (radius 8) on four sides, nearly opaque white.
    for (auto [x, y] : {std::pair{24, 16}, {8, 16}, {16, 8}, {16, 24}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_GE(Alpha(p.At(x, y)), 200);
        EXPECT_EQ(p.At(x, y) & 0xFFFFFFu, 0xFFFFFFu);
    }
    // Toward the inner edge the alpha falls; the hole and the outside keep the clear colour.
    EXPECT_GT(Alpha(p.At(21, 16)), 20);
    EXPECT_LT(Alpha(p.At(21, 16)), 160);
    EXPECT_EQ(p.At(16, 16), kClear);
    EXPECT_EQ(p.At(30, 16), kClear);
    EXPECT_EQ(p.At(1, 1), kClear);
}

TEST_F(RingGlTest, ExponentSquaresEveryChannel) {
    if (!device_) return;
    for (float exponent : {1.0f, 2.0f}) {
        SCOPED_TRACE(exponent);
        const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
            SetField(r, "colourExponent", exponent);
            SetField(r, "middleColourStart", 0xC0804020u);
            SetField(r, "middleColourEnd", 0xC0804020u);
            SetField(r, "innerColourStart", 0xC0804020u);
            SetField(r, "innerColourEnd", 0xC0804020u);
            SetField(r, "outerColourStart", 0xC0804020u);
            SetField(r, "outerColourEnd", 0xC0804020u);
        });
        const Rgba k = FromArgb(0xC0804020u);
        const Rgba want = exponent == 1.0f ? k : Mul(k, k);
        EXPECT_TRUE(ZQ4::testing::Near(p.At(24, 16), ToArgb(want), 2));
    }
}

TEST_F(RingGlTest, EveryProgramDrawsInEveryVariant) {
    if (!device_) return;
    struct Mode {
        std::uint32_t layer1, layer2, flags;
    } modes[] = {
        {0, 0, 0}, {kLayerId, 0, 0}, {kLayerId, kMaskId, 0}, {1, 0, 0}, {kLayerId, 0, Kv::kRingRefraction},
    };
    // Modes 0, 2, 4, 6, 8 and their billboard modes; the mask's red (0.75) passes whole.
    for (int pair = 0; pair < 5; ++pair)
        for (std::uint32_t billboard : {0u, std::uint32_t{Kv::kRingBillboard}})
            for (int variant = 0; variant < Bramix::kVariantCount; ++variant) {
                SCOPED_TRACE(testing::Message() << "mode " << 2 * pair + (billboard ? 1 : 0) << " variant " << variant);
                const Mode& m = modes[pair];
                const ZQ4::testing::Pixels p = Draw([&](Kv::EffectParams& r) {
                    SetField(r, "layer1.texture", m.layer1);
                    SetField(r, "layer2.texture", m.layer2);
                    SetField(r, "ringFlags", m.flags | billboard);
                    SetField(r, "blendMode", kModeOfVariant[variant]);
                    SetField(r, "middleColourStart", 0xFF806040u);
                    SetField(r, "middleColourEnd", 0xFF806040u);
                });
                EXPECT_NE(p.At(24, 16), kClear);
                EXPECT_EQ(p.At(16, 16), kClear);
            }
}

}  // namespace
}  // namespace qvtest
