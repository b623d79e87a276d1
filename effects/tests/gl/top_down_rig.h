// The effects library on the GL back end (llvmpipe through SDL's offscreen driver) with a camera
// looking down the world's Y axis at a kSize x kSize target: world X to the right, world Z up the
// target, one world unit a pixel, the origin at the target's centre. Textures are made from a
// function of the texel and handed out by id through the effect manager's texture hook. Without a
// GL context the tests skip, unless GFX_REQUIRE_GL=1.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "effects/core/effect_manager.h"
#include "effects/graphics/bramix.h"
#include "effects/tests/effect_harness.h"
#include "framework/tests/gl/gl_device_fixture.h"

namespace qvtest {

class TopDownGlTest : public ZQ4::testing::GlDeviceFixture {
protected:
    static constexpr int kSize = 32;
    static constexpr std::uint32_t kClear = 0xFF336699u;

    void SetUp() override {
        StartDevice(kSize, "effects test");
        if (!device_ || HasFatalFailure()) return;
        ZQ4::g_DeviceContext->ResetStateCache();
        ZQ4::g_DeviceContext->SetZEnable(false);
        ZQ4::g_DeviceContext->SetAlphaBlendEnable(false);
        library_.Start();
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
        Textures().clear();
        Kv::sEffect::Instance()->textureHook = [](std::uint32_t id) -> const Bramix::CFileTexture* {
            const auto found = Textures().find(id);
            return found == Textures().end() ? nullptr : found->second.get();
        };
    }
    void TearDown() override {
        if (device_) {
            Textures().clear();
            library_.Stop();
            target_.reset();
        }
        StopDeviceCheckingErrors();
    }

    // A w x h texture of texel(x, y) (0xAARRGGBB, rows from the top) handed out for id.
    void SetTexture(std::uint32_t id, int w, int h, const std::function<std::uint32_t(int, int)>& texel) {
        std::shared_ptr<gfx::Texture> t;
        ASSERT_EQ(device_->CreateTexture(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1, 0,
                                         gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t),
                  gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), gfx::D3D_OK);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t c = texel(x, y);
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &c, 4);
            }
        ASSERT_EQ(t->UnlockRect(0), gfx::D3D_OK);
        auto file = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        file->texture = std::make_shared<ZQ4::D3D9Texture>(t, w, h, w, h);
        Textures()[id] = std::move(file);
    }
    void SetUniformTexture(std::uint32_t id, std::uint32_t argb) {
        SetTexture(id, 4, 4, [argb](int, int) { return argb; });
    }

    // Clears the target, runs draw, reads the target back.
    ZQ4::testing::Pixels Render(const std::function<void()>& draw) {
        EXPECT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, kClear, 1.0f, 0), gfx::D3D_OK);
        draw();
        return Read(target_->GetSurface());
    }

    // The pixel a world point on the XZ plane falls in.
    static int PixelX(float worldX) { return static_cast<int>(std::floor(kSize / 2 + worldX)); }
    static int PixelY(float worldZ) { return static_cast<int>(std::floor(kSize / 2 - worldZ)); }

    static std::map<std::uint32_t, std::shared_ptr<Bramix::CFileTexture>>& Textures() {
        static std::map<std::uint32_t, std::shared_ptr<Bramix::CFileTexture>> textures;
        return textures;
    }

    EffectLibrary library_;
    std::shared_ptr<ZQ4::D3D9RenderTarget> target_;
};

inline int Alpha(std::uint32_t argb) {
    return static_cast<int>(argb >> 24);
}
inline int Red(std::uint32_t argb) {
    return static_cast<int>((argb >> 16) & 0xFF);
}
inline int Green(std::uint32_t argb) {
    return static_cast<int>((argb >> 8) & 0xFF);
}

}  // namespace qvtest
