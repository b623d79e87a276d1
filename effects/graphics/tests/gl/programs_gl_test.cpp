// The effect programs on the GL back end (llvmpipe through SDL's offscreen driver): every program
// of the layer and of the graphics manager in its six blend variants, drawn on a 4 x 4 target
// through the library's own path (set-ups, arenas, draw state) and checked pixel by pixel against
// the colour formulas computed here. Without a GL context the tests skip, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/tests/gl/rgba.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace Kv {
namespace {

constexpr int kSize = 4;
constexpr std::uint32_t kClear = 0x20406080u;  // what a discarded pixel keeps

using qvtest::FromArgb;
using qvtest::Mul;
using qvtest::Rgba;
using qvtest::ToArgb;

// Base texels: every texel its own colour, alphas 1, 0.78, 0.5 and 0.25 by column.
std::uint32_t BaseTexel(int x, int y) {
    constexpr std::uint32_t kAlphas[4] = {255, 200, 128, 64};
    return kAlphas[x] << 24 | static_cast<std::uint32_t>(40 + 60 * x) << 16 | static_cast<std::uint32_t>(30 + 70 * y) << 8 |
           static_cast<std::uint32_t>(200 - 20 * (x + y));
}
constexpr std::uint32_t kMaskTexel = 0xFF6B0000u;  // red 107/255: with offset 0.1, m = 0.745
constexpr std::uint32_t kFlowTexel = 0xFF800000u;  // red 128/255, green 0
constexpr float kMaskOffset = 0.1f;
// The flow strength that moves the base by one texel in u.
constexpr float kFlowStrength = 0.25f / (128.0f / 255.0f);
constexpr std::uint8_t kVertexColour[4] = {200, 150, 100, 180};  // red, green, blue, alpha

// A blend mode of each variant.
constexpr int kModeOfVariant[Bramix::kVariantCount] = {0, 1, 7, 5, 6, 8};

struct ProgramCase {
    int program;
    int formatSet;        // -1: the global 32-format set
    std::uint32_t format;  // in that set
    int texCoordSets;     // pairs written after the colour (the second of program 10 has three floats)
    bool textured, tinted, power;
    bool rotated;          // texture coordinates 0 turned by angle 1 (90 degrees)
    bool masked, flow;
};

constexpr ProgramCase kCases[] = {
    {0, -1, 4, 0, false, false, false, false, false, false},
    {1, -1, 12, 1, true, false, false, false, false, false},
    {2, -1, 12, 1, true, false, false, true, false, false},
    {3, -1, 4, 0, false, false, false, false, false, false},
    {4, -1, 4, 0, false, true, false, false, false, false},
    {5, -1, 12, 1, true, true, false, false, false, false},
    {6, -1, 4, 0, false, true, true, false, false, false},
    {7, -1, 12, 1, true, true, true, false, false, false},
    {8, 1, 0, 2, true, true, true, true, true, false},
    {9, 2, 0, 3, true, true, true, true, true, true},
    {10, 5, 0, 3, true, true, true, true, true, true},
};

class EffectProgramsGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(16, "effects test");
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetZEnable(false);
        ZQ4::g_DeviceContext->SetCullMode(0);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        Bramix::StartBramix();
        CreateGraphicsManagers();
        camera_ = std::make_unique<tCamera>();
        sCamera::Instance()->SetCurrent(camera_.get());
        // Pixels (edges at integers) to clip space for the 4 x 4 target.
        const ZQ4::MATRIX toClip = ZQ4::MatrixTranslation(-0.5f, -0.5f, 0.0f) *
                                   ZQ4::MatrixScaling(2.0f / kSize, -2.0f / kSize, 1.0f) *
                                   ZQ4::MatrixTranslation(-1.0f, 1.0f, 0.0f);
        camera_->SetViewProjection(ZQ4::MATRIX::Identity(), toClip);
        target_ = ZQ4::CreateRenderTargetTexture(kSize, kSize);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
        std::vector<std::uint32_t> base;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) base.push_back(BaseTexel(x, y));
        base_ = FileTexture(kSize, base);
        mask_ = FileTexture(1, {kMaskTexel});
        flow_ = FileTexture(1, {kFlowTexel});
    }
    void TearDown() override {
        if (device_) {
            camera_.reset();
            DestroyGraphicsManagers();
            Bramix::ShutdownBramix();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    std::shared_ptr<Bramix::CFileTexture> FileTexture(int side, const std::vector<std::uint32_t>& argb) {
        const auto w = static_cast<std::uint32_t>(side);
        std::shared_ptr<gfx::Texture> t;
        EXPECT_EQ(device_->CreateTexture(w, w, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        for (std::uint32_t y = 0; y < w; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[std::size_t{y} * w], w * 4);
        EXPECT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        auto file = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        file->texture = std::make_shared<ZQ4::D3D9Texture>(t, w, w, w, w);
        return file;
    }

    // One quad over the target, its vertices written as the program's format wants them.
    void DrawQuad(const ProgramCase& c) {
        const Bramix::CInputLayoutData& set =
            c.formatSet < 0 ? *Bramix::GlobalLayouts() : *sGraphics::Instance()->FormatSet(c.formatSet);
        std::uint8_t* v = Bramix::AllocVertices(set, c.format, 4);
        ASSERT_NE(v, nullptr);
        const float corners[4][2] = {{0, 0}, {kSize, 0}, {0, kSize}, {kSize, kSize}};
        for (const auto& corner : corners) {
            const float u = corner[0] / kSize, w = corner[1] / kSize;
            std::vector<float> floats;
            if (c.program == 3) {  // clip space
                floats = {u * 2 - 1, 1 - w * 2, 0};
            } else {
                floats = {corner[0], corner[1], 0};
            }
            std::memcpy(v, floats.data(), 12);
            v += 12;
            std::memcpy(v, kVertexColour, 4);
            v += 4;
            for (int k = 0; k < c.texCoordSets; ++k) {
                std::vector<float> uv = {u, w};
                if (c.program == 10 && k == 1) uv.push_back(kMaskOffset);
                std::memcpy(v, uv.data(), uv.size() * 4);
                v += uv.size() * 4;
            }
        }
        static const std::uint16_t kStrip[4] = {0, 1, 2, 3};
        Bramix::SetDrawIndices(kStrip);
        Bramix::DrawVertices(4, Bramix::kDrawTriangleStrip);
    }

    // The colour formula of the program and variant at pixel (x, y); false when it is discarded.
    static bool Expected(const ProgramCase& c, int variant, const EftDrawParams& p, int x, int y, Rgba* out) {
        const Rgba vertex = {kVertexColour[0] / 255.0f, kVertexColour[1] / 255.0f, kVertexColour[2] / 255.0f,
                             kVertexColour[3] / 255.0f};
        Rgba d = vertex;
        if (variant == 5) d = {d.r * d.a, d.g * d.a, d.b * d.a, d.a};
        Rgba k = d;
        if (c.textured) {
            // Turning (u, v) by 90 degrees gives (v, -u): texel (y, 3 - x), wrapped.
            int tx = c.rotated ? y : x, ty = c.rotated ? kSize - 1 - x : y;
            if (c.flow) tx = (tx + 1) % kSize;  // the flow moves the base one texel in u
            Rgba t = FromArgb(BaseTexel(tx, ty));
            if (c.masked) {
                const float m = std::clamp((FromArgb(kMaskTexel).r + kMaskOffset - 0.46f) * 12.5f, 0.0f, 1.0f);
                t.a *= m * m * (3 - 2 * m);
            }
            if (variant == 1) {
                if (t.a < 0.5f) return false;
                t.a = 1;
            }
            k = Mul(t, d);
        }
        switch (variant) {
            case 2:
                k = {k.r * k.a, k.g * k.a, k.b * k.a, k.a};
                break;
            case 3:
                k = {1 + k.a * (k.r - 1), 1 + k.a * (k.g - 1), 1 + k.a * (k.b - 1), k.a};
                break;
            case 4:
                k = {0.5f + k.a * (k.r - 0.5f), 0.5f + k.a * (k.g - 0.5f), 0.5f + k.a * (k.b - 0.5f), k.a};
                break;
            default:
                break;
        }
        if (c.tinted) k = {k.r * p.red, k.g * p.green, k.b * p.blue, k.a};
        if (c.power) {
            auto pw = [&](float v) { return std::pow(std::fabs(v), p.exponent); };
            k = {pw(k.r), pw(k.g), pw(k.b), pw(k.a)};
        }
        *out = k;
        return true;
    }

    std::unique_ptr<tCamera> camera_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
    std::shared_ptr<Bramix::CFileTexture> base_, mask_, flow_;
};

TEST_F(EffectProgramsGlTest, EveryProgramInEveryVariantAgainstItsFormula) {
    if (!device_) return;
    sGraphics& g = *sGraphics::Instance();
    for (const ProgramCase& c : kCases) {
        for (int variant = 0; variant < Bramix::kVariantCount; ++variant) {
            SCOPED_TRACE(testing::Message() << "program " << c.program << " variant " << variant);
            const int mode = kModeOfVariant[variant];
            EftDrawParams p;
            p.red = 0.8f;
            p.green = 0.6f;
            p.blue = 0.4f;
            p.exponent = c.power ? 2.0f : 1.0f;
            p.angle1 = c.rotated ? 90.0f : 0.0f;
            p.angle2 = 30.0f;  // the mask and the flow are uniform: their turns change nothing
            p.angle3 = 60.0f;
            p.secondLayerBlend = c.program == 10 ? 5.0f : kMaskOffset;  // program 10 takes the vertex's
            p.thirdLayerWeight = kFlowStrength;
            ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
            if (c.masked) {
                g.SetupMultiTexture(mode, base_.get(), mask_.get(), c.flow ? flow_.get() : nullptr, c.program);
            } else {
                Bramix::ApplyShader(g.Program(c.program), mode);
                if (c.textured) Bramix::BindFileTexture(base_.get(), 1);
            }
            // The base is read texel by texel.
            const std::uint32_t baseStage = c.program == 8 ? 2 : c.masked ? 3 : 1;
            device_->SetSamplerState(baseStage, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_POINT);
            device_->SetSamplerState(baseStage, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_POINT);
            g.SetupConstants(c.program, false, p);
            DrawQuad(c);
            const ZQ4::testing::Pixels pixels = Read(target_->GetSurface());
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    Rgba want;
                    const std::uint32_t expected = Expected(c, variant, p, x, y, &want) ? ToArgb(want) : kClear;
                    EXPECT_TRUE(ZQ4::testing::Near(pixels.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
                                                   expected, 2))
                        << "pixel " << x << "," << y;
                }
        }
    }
}

// Layered programs without their mask and flow textures sample empty stages as (0, 0, 0, 1): the
// mask's red 0 hides the base unless the offset lifts it.
TEST_F(EffectProgramsGlTest, EmptyMaskStageReadsBlack) {
    if (!device_) return;
    sGraphics& g = *sGraphics::Instance();
    const ProgramCase& c = kCases[9];
    for (float offset : {0.0f, 0.6f}) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
        g.SetupMultiTexture(0, base_.get(), nullptr, nullptr, 9);
        device_->SetSamplerState(3, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_POINT);
        device_->SetSamplerState(3, gfx::D3DSAMP_MINFILTER, gfx::D3DTEXF_POINT);
        EftDrawParams p;
        p.secondLayerBlend = offset;
        p.thirdLayerWeight = kFlowStrength;  // the empty flow stage moves nothing
        g.SetupConstants(9, false, p);
        DrawQuad(c);
        const ZQ4::testing::Pixels pixels = Read(target_->GetSurface());
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                Rgba t = FromArgb(BaseTexel(x, y));
                t = Mul(t, {kVertexColour[0] / 255.0f, kVertexColour[1] / 255.0f, kVertexColour[2] / 255.0f,
                            kVertexColour[3] / 255.0f});
                if (offset == 0.0f) t.a = 0;  // m = saturate(-0.46 x 12.5) = 0
                EXPECT_TRUE(ZQ4::testing::Near(pixels.At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)),
                                               ToArgb(t), 2))
                    << "pixel " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace Kv
