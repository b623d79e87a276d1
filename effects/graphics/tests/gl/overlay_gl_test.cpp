// The debug overlay on the GL back end (llvmpipe): a pivot's three axis colours, a screen
// rectangle at the overlay's scale 1080 / 720, and glyph quads from a test font texture, drawn
// through the overlay's own run on a 960 x 540 target (half the 1920 x 1080 screen).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/graphics/bramix.h"
#include "effects/graphics/camera.h"
#include "effects/graphics/graphics.h"
#include "effects/graphics/prim.h"
#include "effects/graphics/print.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace Kv {
namespace {

// Half the 1920 x 1080 screen, so each screen coordinate is halved when read back.
constexpr std::uint32_t kWidth = 960, kHeight = 540;
// Every sample that should be untouched is compared against this clear colour.
constexpr std::uint32_t kClear = 0xFF204060u;

class OverlayGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    void SetUp() override {
        StartDevice(16, "overlay test");
        // Without a GL device SetUp stops here, which is why each test returns early on a null
        // device_ and TearDown checks it.
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        // Depth testing is off, so primitives are not rejected by depth.
        ZQ4::g_DeviceContext->SetZEnable(false);
        Bramix::StartBramix();
        CreateGraphicsManagers();
        CreateDebugOverlay();
        camera_ = std::make_unique<tCamera>();
        sCamera::Instance()->SetCurrent(camera_.get());
        // World units are the target's pixels (edges at integers), Y down.
        camera_->SetViewProjection(ZQ4::MATRIX::Identity(),
                                   ZQ4::MatrixScaling(2.0f / kWidth, -2.0f / kHeight, 1.0f) *
                                       ZQ4::MatrixTranslation(-1.0f, 1.0f, 0.0f));
        target_ = ZQ4::CreateRenderTargetTexture(kWidth, kHeight);
        ASSERT_TRUE(target_);
        ASSERT_EQ(device_->SetRenderTarget(0, target_->GetSurface()), gfx::D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
    }
    // Teardown runs only what SetUp built; the device is stopped in every case.
    void TearDown() override {
        if (device_) {
            camera_.reset();
            DestroyDebugOverlay();
            DestroyGraphicsManagers();
            Bramix::ShutdownBramix();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    // The large font (scale 1.5): 16 x 16 cells of 12 x 24; only 'A' (column 1, row 2) is inked.
    std::shared_ptr<Bramix::CFileTexture> MakeFont() {
        // 192 = 16 cells of 12 and 384 = 16 cells of 24. A texel is inked when x / 12 == 1 and y /
        // 24 == 2.
        constexpr std::uint32_t kFontW = 192, kFontH = 384;
        std::shared_ptr<gfx::Texture> t;
        if (device_->CreateTexture(kFontW, kFontH, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t) != gfx::D3D_OK)
            return nullptr;
        gfx::D3DLOCKED_RECT lr;
        if (t->LockRect(0, &lr, nullptr, 0) != gfx::D3D_OK) return nullptr;
        for (std::uint32_t y = 0; y < kFontH; ++y) {
            // Rows are addressed by the locked pitch, which may exceed 4 * width.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + std::size_t{y} * lr.Pitch);
            for (std::uint32_t x = 0; x < kFontW; ++x) row[x] = (x / 12 == 1 && y / 24 == 2) ? 0xFFFFFFFFu : 0x00000000u;
        }
        if (t->UnlockRect(0) != gfx::D3D_OK) return nullptr;
        auto font = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        font->texture = std::make_shared<ZQ4::D3D9Texture>(t, kFontW, kFontH, kFontW, kFontH);
        return font;
    }

    ZQ4::testing::Pixels RunAndRead() {
        // Runs the overlay's queued primitives and text onto the bound target, then reads it back.
        RunDebugDrawList();
        return Read(target_->GetSurface());
    }

    std::unique_ptr<tCamera> camera_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
};

TEST_F(OverlayGlTest, PivotShowsItsThreeAxisColours) {
    if (!device_) return;
    ZQ4::MATRIX t = ZQ4::MATRIX::Identity();
    // The x axis row has length 2 but is normalised, so it still reaches 40 pixels: red at 120,
    // clear at 150 beyond 100 + 40.
    t.m[0][0] = 2;  // normalised: the length alone sets the reach
    // The third axis (-1, -1, 0) points up and left, so blue lies on the diagonal at (85, 85). The
    // y axis runs down on screen because the projection flips Y.
    t.m[2][0] = t.m[2][1] = -1;
    t.m[2][2] = 0;
    t.m[3][0] = t.m[3][1] = 100.5f;  // through pixel centres
    sPrim::Instance()->addPivot(cPrimPivot(t, 40));
    const ZQ4::testing::Pixels p = RunAndRead();
    const ZQ4::testing::Sample samples[] = {
        {120, 100, 0xFFFF0000u, "x axis red"},
        {100, 120, 0xFF00FF00u, "y axis green"},
        {85, 85, 0xFF0000FFu, "third axis blue"},
        {150, 100, kClear, "beyond the x axis"},
        {120, 110, kClear, "between the axes"},
    };
    ZQ4::testing::ExpectSamples(p.argb, p.width, samples, 1);
}

TEST_F(OverlayGlTest, ScreenRectangleAtScaleOneAndAHalf) {
    if (!device_) return;
    // Screen units (100, 40, 200 x 120) x 1.5 = (150, 60)-(450, 240) of 1920 x 1080, half here.
    sPrim::Instance()->add2Rect(cPrim2Rect(100, 40, 200, 120, Color(0xFF2040C0u)));
    const ZQ4::testing::Pixels p = RunAndRead();
    const ZQ4::testing::Sample samples[] = {
        {76, 31, 0xFF2040C0u, "top left inside"},
        {223, 118, 0xFF2040C0u, "bottom right inside"},
        {150, 50, 0xFF2040C0u, "beyond the unscaled rectangle"},
        {73, 50, kClear, "left of it"},
        {227, 50, kClear, "right of it"},
        {150, 122, kClear, "below it"},
    };
    ZQ4::testing::ExpectSamples(p.argb, p.width, samples, 1);
}

TEST_F(OverlayGlTest, GlyphQuadsFromAFontTexture) {
    if (!device_) return;
    auto font = MakeFont();
    ASSERT_TRUE(font);
    sPrint::Instance()->fontLarge = font.get();
    // The cursor (40, 20) * 1.5 is (60, 30), halved to (30, 15). The next line starts 12 pixels
    // lower here, so (33, 33) lies in the second 'A'.
    sPrint::Instance()->locate(40, 20);
    sPrint::Instance()->addText("AB\nA", Color(0xFF00FF00u));
    // 'A' at (60, 30)-(72, 54) of 1080p, here (30, 15)-(36, 27); 'B' beside it; 'A' again a line down.
    const ZQ4::testing::Pixels p = RunAndRead();
    const ZQ4::testing::Sample samples[] = {
        {33, 21, 0xFF00FF00u, "A inked in the text colour"},
        {31, 16, 0xFF00FF00u, "A's top left"},
        {39, 21, kClear, "B's cell is empty"},
        {33, 33, 0xFF00FF00u, "A on the next line"},
        {27, 21, kClear, "before the text"},
    };
    // Tolerance 2 allows for glyph texels sampled between pixels.
    ZQ4::testing::ExpectSamples(p.argb, p.width, samples, 2);
}

TEST_F(OverlayGlTest, APanelsTextDrawsOverItsTranslucentRectangle) {
    if (!device_) return;
    auto font = MakeFont();
    ASSERT_TRUE(font);
    sPrint::Instance()->fontLarge = font.get();
    // As the camera panel adds them: the rectangle, then its text.
    sPrim::Instance()->add2Rect(cPrim2Rect(36, 16, 40, 40, Color(0x800000A0u)));
    sPrint::Instance()->locate(40, 20);
    sPrint::Instance()->addText("A", Color(0xFF00FF00u));
    const ZQ4::testing::Pixels p = RunAndRead();
    // The blended panel colour is taken from the image itself, so only its difference from the
    // clear colour is fixed.
    const std::uint32_t panel = p.argb[std::size_t{35} * p.width + 50];
    EXPECT_NE(panel, kClear);
    const ZQ4::testing::Sample samples[] = {
        {33, 21, 0xFF00FF00u, "the glyph in its own colour, not dimmed"},
        {50, 35, panel, "the panel beside it"},
    };
    ZQ4::testing::ExpectSamples(p.argb, p.width, samples, 2);
}

}  // namespace
}  // namespace Kv
