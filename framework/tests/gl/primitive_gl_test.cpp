// A sprite and a ring seen through a 2D orthographic camera on the GL back end (llvmpipe through
// SDL's offscreen driver), checked at sample pixels. Without a GL context the test skips, unless
// GFX_REQUIRE_GL=1.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/bitmap_image.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/d3dx_maths.h"
#include "framework/ring.h"
#include "framework/sprite.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "platform/gfx/gl/gl_device.h"

namespace ZQ4 {
namespace {

// Pixels (y down) of a w x h back buffer to clip space, as a 2D camera maps its world rectangle.
struct OrthoCamera : ICamera {
    MATRIX identity = MATRIX::Identity(), projection;
    OrthoCamera(float w, float h) { D3DXMatrixOrthoOffCenterLH(&projection, 0, w, h, 0, 0, 1); }
    const MATRIX* ViewMatrix() const override { return &identity; }
    const MATRIX* ProjectionMatrix() const override { return &projection; }
    const MATRIX* ViewProjectionMatrix() const override { return &projection; }
};

BitmapImage Solid(std::uint32_t argb) {
    BitmapImage image;
    image.bitsPerPixel = 32;
    image.width = image.stride = image.height = 4;
    image.pixels.resize(4 * 4 * 4);
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(&image.pixels[i * 4], &argb, 4);
    return image;
}

class PrimitiveGlTest : public testing::GlDeviceFixture {
protected:
    static constexpr std::uint32_t kSize = 64;

    void SetUp() override {
        StartDevice(kSize, "primitive test");
    }

    void TearDown() override {
        CurrentCamera = nullptr;
        if (device_) {
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        StopDevice();
    }

    // Render target 0 as 0xAARRGGBB, rows from the top.
    std::vector<std::uint32_t> Read() {
        std::shared_ptr<gfx::Surface> rt;
        EXPECT_EQ(device_->GetRenderTarget(0, &rt), gfx::D3D_OK);
        std::shared_ptr<gfx::Texture> copy;
        EXPECT_EQ(
            device_->CreateTexture(kSize, kSize, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_SYSTEMMEM, &copy),
            gfx::D3D_OK);
        std::shared_ptr<gfx::Surface> level;
        copy->GetSurfaceLevel(0, &level);
        EXPECT_EQ(device_->GetRenderTargetData(rt, level), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(0, &lr, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
        std::vector<std::uint32_t> out(std::size_t{kSize} * kSize);
        for (std::uint32_t y = 0; y < kSize; ++y)
            std::memcpy(&out[std::size_t{y} * kSize], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                        kSize * 4);
        copy->UnlockRect(0);
        return out;
    }

};

TEST_F(PrimitiveGlTest, SpriteAndRingThroughA2DCamera) {
    OrthoCamera camera(kSize, kSize);
    CurrentCamera = &camera;
    CurrentShaderIndex = 0;
    D3D9DeviceContext& ctx = *g_DeviceContext;
    ctx.ResetStateCache();
    ctx.SetZEnable(false);
    ctx.SetCullMode(0);
    ctx.SetTextureFilter(1);
    ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);

    Sprite sprite;  // 4 x 4 texels drawn 16 x 16 at (8, 8), tinted half blue away
    sprite.SetTexture(CreateTextureFromImage(Solid(0xFFFF8040u), nullptr), 0, 0, 4, 4);
    sprite.Scale(4, 4, 1);
    sprite.Translate(8, 8, 0);
    sprite.Draw(MATRIX::Identity(), {1.0f, 1.0f, 0.5f, 1.0f});

    Ring ring;  // centred at (44, 44) by the parent matrix
    ring.Setup(CreateTextureFromImage(Solid(0xFF00FF00u), nullptr), 0, 0, 4, 4, 6, 14, 32);
    ring.Draw(MatrixTranslation(44, 44, 0), {1, 1, 1, 1});
    ASSERT_EQ(device_->EndScene(), gfx::D3D_OK);

    const auto pixels = Read();
    auto at = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)];
    };
    struct Sample {
        int x, y;
        std::uint32_t argb;
        const char* what;
    } samples[] = {
        {16, 16, 0xFFFF8020u, "sprite centre, texture x colour"},
        {9, 9, 0xFFFF8020u, "sprite top-left corner"},
        {22, 22, 0xFFFF8020u, "sprite bottom-right corner"},
        {5, 16, 0xFF000000u, "left of the sprite"},
        {16, 26, 0xFF000000u, "below the sprite"},
        {54, 44, 0xFF00FF00u, "ring, right"},
        {44, 34, 0xFF00FF00u, "ring, top"},
        {36, 50, 0xFF00FF00u, "ring, lower left"},
        {44, 44, 0xFF000000u, "the ring's hole"},
        {60, 60, 0xFF000000u, "outside the ring"},
    };
    for (const Sample& s : samples) {
        const std::uint32_t got = at(s.x, s.y);
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((s.argb >> shift) & 0xFF),
                        2)
                << s.what << std::hex << ": got 0x" << got;
    }
}

}  // namespace
}  // namespace ZQ4
