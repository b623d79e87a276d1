// Stencil controllers on the GL back end (llvmpipe through SDL's offscreen driver): a mask
// writer's sprite, whose transparent half must not mark the mask, hides or shows parts of a second
// controller's sprite, checked at sample pixels. Without a GL context the test skips, unless
// GFX_REQUIRE_GL=1.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/scene/animation_controller_stencil.h"
#include "engine/scene/tests/controller_fixture.h"
#include "framework/bitmap_image.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/d3dx_maths.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "platform/gfx/gl/gl_device.h"

namespace Varnok {
namespace {

using ZQ4::MATRIX;

// Pixels (y down) of the back buffer to clip space.
struct OrthoCamera : ZQ4::ICamera {
    MATRIX identity = MATRIX::Identity(), projection;
    OrthoCamera(float w, float h) { ZQ4::D3DXMatrixOrthoOffCenterLH(&projection, 0, w, h, 0, 0, 1); }
    const MATRIX* ViewMatrix() const override { return &identity; }
    const MATRIX* ProjectionMatrix() const override { return &identity; }
    const MATRIX* ViewProjectionMatrix() const override { return &projection; }
};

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

class StencilControllerGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    static constexpr std::uint32_t kSize = 64;

    void SetUp() override { StartDevice(kSize, "stencil controller test"); }
    void TearDown() override {
        ZQ4::CurrentCamera = nullptr;
        if (device_) {
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        StopDevice();
    }

    // A controller playing one 8 x 8 sprite of the texture, scaled by `scale` and moved to (x, y).
    template <class C>
    std::shared_ptr<C> Controller(const ZQ4::BitmapImage& image, float scale, float x, float y) {
        testing::FixedTextures textures(ZQ4::CreateTextureFromImage(image, nullptr));
        auto set = testing::MakeSet(testing::TakeFile({testing::Motion(1, testing::Take({1}))}), &textures);
        auto c = std::make_shared<C>();
        c->Init(set);
        EXPECT_TRUE(c->SetMotion(1, 0));
        c->SetWorldTransform(ZQ4::MatrixScaling(scale, scale, 1) * ZQ4::MatrixTranslation(x, y, 0));
        return c;
    }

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

TEST_F(StencilControllerGlTest, AMaskHidesOrShowsPartOfTheSecondControllersSprite) {
    if (!device_) return;
    OrthoCamera camera(kSize, kSize);
    ZQ4::CurrentCamera = &camera;
    ZQ4::CurrentShaderIndex = 0;
    ResetStencilReference();

    constexpr std::uint32_t kGreen = 0xFF00FF00u, kRed = 0xFFFF0000u, kBlack = 0xFF000000u;
    // The mask: 32 x 32 at the origin, its left half opaque green, its right half transparent.
    auto mask = Controller<AnimationControllerStencil>(Halves(8, 8, kGreen, 0x0000FF00u), 4, 0, 0);
    mask->isWrite = true;
    // The masked sprite: 48 x 48 of red from (8, 8).
    auto masked = Controller<AnimationControllerStencil>(Halves(8, 8, kRed, kRed), 6, 8, 8);
    masked->SetPartner(mask);

    struct Sample {
        int x, y;
        std::uint32_t equal, notEqual;
        const char* what;
    } samples[] = {
        {12, 20, kRed, kGreen, "inside the mask's opaque half"},
        {4, 20, kGreen, kGreen, "the mask alone"},
        {24, 20, kBlack, kRed, "under the mask's transparent half"},
        {40, 40, kBlack, kRed, "outside the mask"},
        {12, 40, kBlack, kRed, "below the mask"},
        {60, 4, kBlack, kBlack, "outside both"},
    };
    for (bool equal : {true, false}) {
        ZQ4::D3D9DeviceContext& ctx = *ZQ4::g_DeviceContext;
        ctx.ResetStateCache();
        ctx.SetZEnable(false);
        ctx.SetCullMode(0);
        ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET | gfx::D3DCLEAR_STENCIL, kBlack, 1.0f, 0),
                  gfx::D3D_OK);
        masked->isEqual = equal;
        mask->Draw();
        masked->Draw();
        ASSERT_EQ(device_->EndScene(), gfx::D3D_OK);

        const auto pixels = Read();
        for (const Sample& s : samples) {
            const std::uint32_t got =
                pixels[static_cast<std::size_t>(s.y) * kSize + static_cast<std::size_t>(s.x)];
            EXPECT_EQ(got, equal ? s.equal : s.notEqual)
                << s.what << (equal ? " (equal)" : " (not equal)") << std::hex << ": got 0x" << got;
        }
    }
    EXPECT_EQ(mask->stencilReference, 2) << "each mask takes the next value";
}

}  // namespace
}  // namespace Varnok
