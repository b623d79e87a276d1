// Composite sprites in one frame through a Camera2D on the GL back end (llvmpipe through
// SDL's offscreen driver), sharing one composition target, checked at sample pixels. Without a GL
// context the test skips, unless GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/core/builtin_shaders.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/composite_sprite.h"
#include "framework/bitmap_image.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "platform/gfx/gl/gl_device.h"

namespace Varnok {
namespace {

using ZQ4::MATRIX;


// w x h pixels, the left half one colour and the right half another (0xAARRGGBB).
ZQ4::BitmapImage Halves(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t right) {
    ZQ4::BitmapImage image;
    image.bitsPerPixel = 32;
    image.width = image.stride = w;
    image.height = h;
    image.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            std::memcpy(&image.pixels[(std::size_t{y} * w + x) * 4], x < w / 2 ? &left : &right, 4);
    return image;
}

class CompositeSpriteGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    static constexpr std::uint32_t kSize = 64;

    void SetUp() override { StartDevice(kSize, "composite sprite test"); }

    void TearDown() override {
        ClearCompositionTargets();
        StopDeviceCheckingErrors();
    }
};

TEST_F(CompositeSpriteGlTest, CompositesInOneFrameEachShowTheirOwnImage) {
    if (!device_) return;
    auto target0 = ZQ4::CreateRenderTargetTexture(256, 256);
    auto target1 = ZQ4::CreateRenderTargetTexture(512, 512);
    ASSERT_TRUE(target0 && target1);
    SetCompositionTarget(target0, 0);
    SetCompositionTarget(target1, 1);
    CompositionShaders shaders;
    for (int i = 0; i < 2; ++i) {
        shaders.vertex[i] = ZQ4::CreateVertexShader(BuiltinVertexShaderSource(i));
        shaders.pixel[i] = ZQ4::CreatePixelShader(BuiltinPixelShaderSource(i + 1));
        ASSERT_TRUE(shaders.vertex[i] && shaders.pixel[i] && shaders.pixel[i]->Get());
    }
    SetCompositionShaders(shaders);

    Camera2D camera;  // the back buffer's pixels
    camera.Enter();
    ASSERT_EQ(ZQ4::CurrentCamera, &camera);
    ZQ4::CurrentShaderIndex = 0;
    ZQ4::D3D9DeviceContext& ctx = FlatContext();
    ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);

    // A: plain colours (not grey-red, so no mask applies), the left half of its texture, shown
    // 16 x 16 at (4, 4) and tinted.
    CompositeSprite a;
    a.SetComposition(ZQ4::CreateTextureFromImage(Halves(16, 8, 0xFFFF8040u, 0xFF0000FFu), nullptr), 0, 0, 8, 8, 0, 0);
    a.SetBlendMode(ZQ4::kBlendAlpha);
    a.Scale(2, 2, 1);
    a.Translate(4, 4, 0);
    // B: the right half of its texture (source origin 8), pure red, which the mask colours green.
    CompositeSprite b;
    b.SetComposition(ZQ4::CreateTextureFromImage(Halves(16, 8, 0xFF0000FFu, 0xFFFF0000u), nullptr), 8, 0, 8, 8, 4,
                     4);
    b.SetBlendMode(ZQ4::kBlendAlpha);
    b.Scale(2, 2, 1);
    auto mask = ZQ4::CreateTextureFromImage(Halves(4, 4, 0xFF00FF00u, 0xFF00FF00u), nullptr);
    SourceFunctionList sources(1);
    sources[0].fill = [&](ZQ4::VECTOR4* v) {
        ctx.SetTexture(1, mask->GetTexture());
        v[0] = ZQ4::VECTOR4{0, 0, 8, 8};
    };
    b.SetSourceFunction(&sources, 0);
    ASSERT_EQ(a.GetTargetIndex(), 0);
    ASSERT_EQ(b.GetTargetIndex(), 0);
    // C: pure green, which a two-mask source colours with its second mask (stage 2, blue).
    CompositeSprite c;
    c.SetComposition(ZQ4::CreateTextureFromImage(Halves(8, 8, 0xFF00FF00u, 0xFF00FF00u), nullptr), 0, 0, 8, 8, 0, 0);
    c.SetBlendMode(ZQ4::kBlendAlpha);
    c.Translate(44, 4, 0);
    auto blue = ZQ4::CreateTextureFromImage(Halves(4, 4, 0xFF0000FFu, 0xFF0000FFu), nullptr);
    SourceFunctionList twoMasks(1);
    twoMasks[0].masks = 2;
    twoMasks[0].fill = [&](ZQ4::VECTOR4* v) {
        ctx.SetTexture(1, mask->GetTexture());
        ctx.SetTexture(2, blue->GetTexture());
        v[0] = v[1] = ZQ4::VECTOR4{0, 0, 8, 8};
    };
    c.SetSourceFunction(&twoMasks, 0);

    a.Draw(MATRIX::Identity(), {1.0f, 1.0f, 0.5f, 1.0f});
    b.Draw(ZQ4::MatrixTranslation(44, 44, 0), {1, 1, 1, 1});
    c.Draw(MATRIX::Identity(), {1, 1, 1, 1});
    ASSERT_EQ(device_->EndScene(), gfx::D3D_OK);

    const auto pixels = Read();
    const ZQ4::testing::Sample samples[] = {
        {12, 12, 0xFFFF8020u, "A centre: its texture x its colour"},
        {5, 5, 0xFFFF8020u, "A top-left"},
        {18, 18, 0xFFFF8020u, "A bottom-right"},
        {2, 12, 0xFF000000u, "left of A"},
        {12, 22, 0xFF000000u, "below A (its texture's blue half stays out)"},
        {44, 44, 0xFF00FF00u, "B centre: red taking the mask's green"},
        {37, 37, 0xFF00FF00u, "B top-left, about its pivot"},
        {50, 50, 0xFF00FF00u, "B bottom-right"},
        {34, 44, 0xFF000000u, "left of B"},
        {48, 8, 0xFF0000FFu, "C: green taking the second mask's blue"},
        {42, 8, 0xFF000000u, "left of C"},
        {60, 60, 0xFF000000u, "outside all"},
    };
    ZQ4::testing::ExpectSamples(pixels, kSize, samples, 2);
}

}  // namespace
}  // namespace Varnok
