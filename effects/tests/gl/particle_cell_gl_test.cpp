// The particle cell program (effect-manager program 13) on the GL back end (llvmpipe through SDL's
// offscreen driver): the current and next cells of the first layer's texture mixed by the cell
// clock, times the vertex colour and the record colour of register c4. Without a GL context the
// test skips, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/graphics/tests/gl/rgba.h"
#include "effects/tests/effect_harness.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace qvtest {
namespace {

constexpr int kSize = 4;
constexpr std::uint32_t kTexels[2] = {0xFF20C060u, 0x80E04010u};  // the current and the next cell
constexpr std::uint32_t kOtherTexel = 0xFF0000FFu;                // the previous cell: never sampled
constexpr std::uint8_t kVertexColour[4] = {220, 160, 120, 200};   // red, green, blue, alpha
constexpr float kRecordColour[4] = {1.0f, 0.5f, 0.75f, 1.0f};

class ParticleCellGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(16, "effects test");
        // Without a device SetUp stops here and leaves nothing allocated; each test body checks
        // device_ and returns on its own.
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        // Depth and blending are off, so each read-back pixel is the program's output alone, not
        // mixed with the clear colour or hidden by depth.
        ZQ4::g_DeviceContext->SetZEnable(false);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        library_.Start();
        target_ = ZQ4::CreateRenderTargetTexture(kSize, kSize);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
        // Three texels in a row: previous (u 1/6), current (1/2), next (5/6).
        std::shared_ptr<gfx::Texture> t;
        ASSERT_EQ(device_->CreateTexture(3, 1, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        const std::uint32_t row[3] = {kOtherTexel, kTexels[0], kTexels[1]};
        std::memcpy(lr.pBits, row, sizeof row);
        ASSERT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        texture_ = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        texture_->texture = std::make_shared<ZQ4::D3D9Texture>(t, 3, 1, 3, 1);
    }
    // Resources are released only when a device was started, and all before
    // StopDeviceCheckingErrors.
    void TearDown() override {
        if (device_) {
            texture_.reset();
            library_.Stop();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    // One quad over the target through program 13 with the blend mode and the cell clock.
    void DrawCells(int blendMode, float clock) {
        Kv::sEffect& manager = *Kv::sEffect::Instance();
        Bramix::ApplyShader(manager.Program(Kv::kEffectProgramParticleCell), blendMode);
        float* c = manager.ConstantBlock(Kv::kEffectProgramParticleCell)->Registers();
        // Maps target pixels to clip space: a half-pixel shift, a scale of 2/4 with y flipped,
        // then the origin moved to the top-left. Taken in that order, corner (0,0) goes to
        // (-0.5,-0.5), then (-0.25,0.25), then (-1.25,1.25).
        const ZQ4::MATRIX toClip = ZQ4::MatrixTranslation(-0.5f, -0.5f, 0.0f) *
                                   ZQ4::MatrixScaling(2.0f / kSize, -2.0f / kSize, 1.0f) *
                                   ZQ4::MatrixTranslation(-1.0f, 1.0f, 0.0f);
        // The matrix fills 16 floats, registers c0 to c3; the record colour at c + 16 lands in c4.
        std::memcpy(c, &toClip.m[0][0], 64);
        std::memcpy(c + 16, kRecordColour, 16);
        manager.UploadConstants(Kv::kEffectProgramParticleCell);
        // Stage 1 takes the cell texture. Point filtering makes each uv read one texel whole, so
        // the neighbouring previous-cell texel never blends into the sample.
        Bramix::BindFileTexture(texture_.get(), 1);
        ZQ4::g_DeviceContext->GetDevice()->SetSamplerState(1, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_POINT);
        ZQ4::g_DeviceContext->GetDevice()->SetSamplerState(1, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_POINT);
        std::uint8_t* v = Bramix::AllocVertices(*manager.CellLayout(), 0, 4);
        ASSERT_NE(v, nullptr);
        const float corners[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
        for (const auto& corner : corners) {
            const float floats[3] = {corner[0], corner[1], 0};
            // Per-vertex cell data: the previous, current and next cell centres, then the clock.
            // The values are the same at every corner, so every pixel should get the same colour.
            const float uv[7] = {1.0f / 6, 0.5f, 0.5f, 0.5f, 5.0f / 6, 0.5f, clock};
            std::memcpy(v, floats, 12);
            std::memcpy(v + 12, kVertexColour, 4);
            std::memcpy(v + 16, uv, 28);
            // Vertex stride is 44 bytes: 12 for the position, 4 for the colour, 28 for the seven
            // floats.
            v += 44;
        }
        // Corners come in the order top-left, top-right, bottom-left, bottom-right, so a
        // four-index strip makes two triangles covering the whole target.
        static const std::uint16_t kStrip[4] = {0, 1, 2, 3};
        Bramix::SetDrawIndices(kStrip);
        Bramix::DrawVertices(4, Bramix::kDrawTriangleStrip);
    }

    EffectLibrary library_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
    std::shared_ptr<Bramix::CFileTexture> texture_;
};

TEST_F(ParticleCellGlTest, CurrentAndNextCellMixedByTheClock) {
    if (!device_) return;
    struct Case {
        int blendMode;
        bool premultiplied;  // variant 2
        float clock;
    } cases[] = {{0, false, 0.25f}, {0, false, 0.0f}, {7, true, 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blendMode << " " << c.clock);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0, 1.0f, 0), gfx::D3D_OK);
        DrawCells(c.blendMode, c.clock);
        const ZQ4::testing::Pixels pixels = Read(target_->GetSurface());
        const Rgba a = FromArgb(kTexels[0]), b = FromArgb(kTexels[1]);
        // Worked red at clock 0.25: 32 + (224 - 32) x 0.25 = 80, so about 0.314. Times the vertex
        // red 220/255 and the record red 1, that gives about 0.271, near byte 69.
        const Rgba mixed{a.r + (b.r - a.r) * c.clock, a.g + (b.g - a.g) * c.clock, a.b + (b.b - a.b) * c.clock,
                         a.a + (b.a - a.a) * c.clock};
        const Rgba d{kVertexColour[0] / 255.0f, kVertexColour[1] / 255.0f, kVertexColour[2] / 255.0f,
                     kVertexColour[3] / 255.0f};
        Rgba k = Mul(Mul(mixed, d), {kRecordColour[0], kRecordColour[1], kRecordColour[2], kRecordColour[3]});
        if (c.premultiplied) k = {k.r * k.a, k.g * k.a, k.b * k.a, k.a};
        // The quad covers all 16 pixels, so each one must match the expected colour within 2 per
        // channel.
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x)
                EXPECT_TRUE(ZQ4::testing::Near(pixels.At(x, y), ToArgb(k), 2)) << "pixel " << x << "," << y;
    }
}

}  // namespace
}  // namespace qvtest
