// The act graphics back end on llvmpipe: blend modes with and without a texture target, shapes
// covering exactly their pixels, translated pixel shaders, and the copies.
#include <gtest/gtest.h>

#include <cstring>

#include "act/content/act_dx_zq_common.h"
#include "framework/tests/temp_dir.h"
#include "framework/texture_saver.h"
#include "platform/gfx/tests/gl_fixture.h"

namespace {

using namespace gfx;
using namespace gfx::test;

// Wraps the GL test device in the act back end for each test.
class ActGlTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skipped or failed base setup leaves act_ null, and the test body does not run.
        if (IsSkipped() || HasFatalFailure()) return;
        act_ = std::make_unique<Act::CActDX_ZQCommon>(device_);
    }
    void TearDown() override {
        // The back end is destroyed before the device it wraps is torn down.
        act_.reset();
        GlTest::TearDown();
    }

    // Texel values of level 0 as 0xAARRGGBB, row by row.
    static std::vector<std::uint32_t> Texels(Act::IGraphics& g, const Act::TexturePtr& t, std::uint32_t w,
                                             std::uint32_t h) {
        int pitch = 0;
        auto bits = g.LockTexture(t, 0, nullptr, D3DLOCK_READONLY, &pitch);
        std::vector<std::uint32_t> out(std::size_t{w} * h);
        // A failed lock yields an empty vector, which the callers' size assertions catch.
        if (!bits) return {};
        // Rows are copied w * 4 bytes at a time, stepping by the pitch, which may be wider than
        // the row.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(&out[std::size_t{y} * w], static_cast<std::uint8_t*>(bits.get()) + y * pitch, w * 4);
        return out;
    }

    std::unique_ptr<Act::CActDX_ZQCommon> act_;
};

TEST_F(ActGlTest, BlendModesFollowTheFormulaWithAndWithoutATextureTarget) {
    struct Mode {
        std::uint32_t mode, op, src, dst;
    };
    // Each act blend mode number paired with the blend operation and source and destination
    // factors it is expected to set.
    const Mode modes[] = {
        {0, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},
        {1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {2, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {3, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {4, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
        {5, D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
    };
    const std::uint32_t sources[] = {0x80C04020u, 0xFF20E0A0u};
    const std::uint32_t dests[] = {0x40206080u, 0xC0FF0010u};
    Act::TexturePtr target =
        act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    ASSERT_TRUE(target);
    // Every mode is checked twice: once with the back end's own texture target bound, and once
    // with a target bound directly on the device.
    for (bool bound : {false, true}) {
        if (bound) {
            act_->SetRenderTarget(target, 0);
        } else {
            act_->SetRenderTarget(Act::TexturePtr(), 0);
            UseTarget(4, 4);  // bound behind the back end's back: it keeps the plain rule
        }
        act_->SetDepthState(false, false);
        act_->SetAlphaState(true, false);
        for (const Mode& m : modes) {
            act_->SetBlendMode(m.mode);
            // The flag and the trailing ADD, ONE, ONE rule are handed to ExpectedBlend together
            // with the mode's own rule.
            const BlendCase expected{"", m.op, m.src, m.dst, bound, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE};
            for (std::uint32_t src : sources)
                for (std::uint32_t dst : dests) {
                    // The clear restores a known destination before each fill, so every blend
                    // reads exactly one dst value.
                    ASSERT_EQ(act_->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0), D3D_OK);
                    act_->FillRect(0, 0, 4, 4, src);
                    // Index 5 is pixel (1, 1) of the 4-wide target, inside the fill; the
                    // comparison allows a difference of 1 for rounding.
                    EXPECT_TRUE(Near(ReadTarget()[5], ExpectedBlend(expected, src, dst), 1))
                        << "mode " << m.mode << (bound ? " bound" : " not bound") << std::hex << " src " << src
                        << " dst " << dst;
                }
        }
    }
}

TEST_F(ActGlTest, ShapesCoverExactlyTheirPixels) {
    UseTarget(kWidth, kHeight);
    act_->SetDepthState(false, false);
    ASSERT_EQ(act_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    // The right and bottom bounds are exclusive: x 2 to 5 and y 3 to 7 are filled.
    act_->FillRect(2, 3, 6, 8, 0xFFFF0000u);
    auto px = ReadTarget();
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            ASSERT_EQ(px[y * kWidth + x], inside ? 0xFFFF0000u : 0u) << x << "," << y;
        }

    // A horizontal line from (1, 10) to (7, 10) lies on the edge between two rows: it lights
    // one of them, from x 1 on, and leaves the last pixel out.
    ASSERT_EQ(act_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    act_->DrawLine(1, 10, 7, 10, 0xFF00FF00u);
    px = ReadTarget();
    int litRow = -1;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        if (px[y * kWidth + 1] != 0) litRow = static_cast<int>(y);
    ASSERT_TRUE(litRow == 9 || litRow == 10) << litRow;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            const bool lit = static_cast<int>(y) == litRow && x >= 1 && x < 7;
            ASSERT_EQ(px[y * kWidth + x], lit ? 0xFF00FF00u : 0u) << x << "," << y;
        }
}

TEST_F(ActGlTest, TranslatedPixelShaderColoursADraw) {
    UseTarget(4, 4);
    act_->SetDepthState(false, false);
    // The shader writes the constant c1 = (0, 1, 0.5, 1) whatever the diffuse colour is, so the
    // red fill comes out green with blue near 128.
    Act::UnknownPtr shader = act_->CreatePixelShader("ps_2_0\ndef c1, 0, 1, 0.5, 1\nmov oC0, c1\n");
    ASSERT_TRUE(shader);
    act_->SetPixelShader(shader);
    act_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    act_->FillRect(0, 0, 4, 4, 0xFFFF0000u);
    // 0.5 * 255 lies between 127 and 128, so a tolerance of 1 is allowed.
    EXPECT_TRUE(Near(ReadTarget()[5], 0xFF00FF80u, 1));
    act_->SetPixelShader(Act::UnknownPtr());  // back to fixed function: the diffuse colour
    act_->FillRect(0, 0, 4, 4, 0xFFFF0000u);
    EXPECT_EQ(ReadTarget()[5], 0xFFFF0000u);
}

TEST_F(ActGlTest, CopiesOfTheBackBufferAndOfATarget) {
    // The back buffer: cleared, one red pixel at (1, 2); copied into a smaller MANAGED texture.
    act_->SetRenderTarget(Act::TexturePtr(), 0);
    act_->SetDepthState(false, false);
    act_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
    // The fill covers only the single pixel (1, 2), which is index 2 * 8 + 1 of the copy.
    act_->FillRect(1, 2, 2, 3, 0xFFFF0000u);
    Act::TexturePtr shot = act_->CreateTexture(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, 1);
    ASSERT_TRUE(act_->CopyBackBuffer(shot));
    // Copying into an empty handle fails.
    EXPECT_FALSE(act_->CopyBackBuffer(Act::TexturePtr()));
    auto texels = Texels(*act_, shot, 8, 8);
    ASSERT_EQ(texels.size(), 64u);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(texels[i], i == 2 * 8 + 1 ? 0xFFFF0000u : 0xFF102030u) << i;

    // A target's contents through GetRenderTargetData, and saved as the own BMP (the target is
    // read back for the lock).
    Act::TexturePtr target = act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1);
    // A SYSTEMMEM texture is the readable destination for GetRenderTargetData.
    Act::TexturePtr copy = act_->CreateTexture(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, 1);
    act_->SetRenderTarget(target, 0);
    act_->SetDepthState(false, false);
    // The clear colour has alpha 0x80, so the copy must keep alpha as well as colour.
    act_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80000000u, 1.0f, 0);
    act_->FillRect(0, 3, 4, 4, 0xFF0000FFu);  // the bottom row blue
    ASSERT_EQ(act_->GetRenderTargetData(target, copy), D3D_OK);
    texels = Texels(*act_, copy, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(texels[i], i >= 12 ? 0xFF0000FFu : 0x80000000u) << i;

    qvtest::TempDir dir;
    ASSERT_EQ(act_->SaveTexture(dir.Path("t.bmp").c_str(), target, ZQ4::D3DXIFF_BMP), D3D_OK);
    const std::string file = dir.Read("t.bmp");
    // A 54-byte header followed by 16 pixels of 4 bytes each.
    ASSERT_EQ(file.size(), 54u + 64u);
    // BMP rows run bottom up, and each pixel is stored as B, G, R, A, so the blue bottom row comes
    // first.
    EXPECT_EQ(file.substr(54, 4), std::string("\xFF\x00\x00\xFF", 4));   // bottom row first: blue
    // Offset 114 = 54 + 60 is the last pixel, in the top row: half-alpha black.
    EXPECT_EQ(file.substr(114, 4), std::string("\x00\x00\x00\x80", 4));  // top row last
}

}  // namespace
