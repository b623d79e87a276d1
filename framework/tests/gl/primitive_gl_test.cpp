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
        StopDeviceCheckingErrors();
    }
};

TEST_F(PrimitiveGlTest, SpriteAndRingThroughA2DCamera) {
    testing::OrthoCamera camera(kSize, kSize);
    CurrentCamera = &camera;
    CurrentShaderIndex = 0;
    FlatContext();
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
    const testing::Sample samples[] = {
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
    testing::ExpectSamples(pixels, kSize, samples, 2);
}

}  // namespace
}  // namespace ZQ4
