// A hidden window with a GL device and the framework's resource factory and device context, for
// pixel tests, with read-back of any surface. Where there is no GL the test is skipped, or fails
// when GFX_REQUIRE_GL=1.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/bitmap_image.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/d3dx_maths.h"
#include "framework/tests/image32.h"
#include "platform/gfx/gl/gl_device.h"

namespace ZQ4::testing {

// Pixels as 0xAARRGGBB, rows from the top.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return argb[std::size_t{y} * width + x]; }
};

inline int Channel(std::uint32_t argb, int shift) {
    return static_cast<int>((argb >> shift) & 0xFF);
}

// Every channel of two 0xAARRGGBB colours within tolerance.
inline ::testing::AssertionResult Near(std::uint32_t got, std::uint32_t want, int tolerance = 1) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(Channel(got, shift) - Channel(want, shift)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
    return ::testing::AssertionSuccess();
}

// A pixel to check: where, the colour wanted there (0xAARRGGBB) and what it shows.
struct Sample {
    int x, y;
    std::uint32_t argb;
    const char* what;
};

// Each sample of a width-wide image (rows from the top) within tolerance of its colour.
inline void ExpectSamples(const std::vector<std::uint32_t>& pixels, std::uint32_t width,
                          std::span<const Sample> samples, int tolerance) {
    for (const Sample& s : samples) {
        const std::size_t at = static_cast<std::size_t>(s.y) * width + static_cast<std::size_t>(s.x);
        EXPECT_TRUE(Near(pixels[at], s.argb, tolerance)) << s.what;
    }
}

// Pixels (y down) of a w x h back buffer to clip space, as a 2D camera maps its world rectangle.
struct OrthoCamera : ICamera {
    MATRIX identity = MATRIX::Identity(), projection;
    OrthoCamera(float w, float h) { D3DXMatrixOrthoOffCenterLH(&projection, 0, w, h, 0, 0, 1); }
    const MATRIX* ViewMatrix() const override { return &identity; }
    const MATRIX* ProjectionMatrix() const override { return &projection; }
    const MATRIX* ViewProjectionMatrix() const override { return &projection; }
};

// w x h pixels, the left half one colour and the right half another (0xAARRGGBB).
inline BitmapImage Halves(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t right) {
    return qvtest::Image32(w, h, [&](std::uint32_t x, std::uint32_t) { return x < w / 2 ? left : right; });
}

class GlDeviceFixture : public ::testing::Test {
protected:
    // Leaves device_ empty when the test was skipped.
    void StartDevice(std::uint32_t size, const char* title, const gfx::DeviceOptions& options = {}) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Skip(std::string("no SDL video: ") + SDL_GetError());
        static const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
        if (!loaded) return Skip(std::string("no GL library: ") + SDL_GetError());
        gfx::gl::PrepareWindowAttributes();
        const int side = static_cast<int>(size);
        window_ = SDL_CreateWindow(title, 0, 0, side, side, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return Skip(std::string("no window: ") + SDL_GetError());
        gfx::D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = pp.BackBufferHeight = size;
        pp.PresentationInterval = gfx::D3DPRESENT_INTERVAL_IMMEDIATE;
        std::string error;
        device_ = gfx::gl::CreateDevice(window_, pp, options, &error);
        if (!device_) return Skip("no GL device: " + error);
        ASSERT_TRUE(InitResourceFactory(device_));
        ASSERT_TRUE(InitDeviceContext(device_));
    }

    void StopDevice() {
        ShutdownDeviceContext();
        ShutdownResourceFactory();
        device_.reset();
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
    }

    // Drops the camera, then stops the device after checking that GL raised no error.
    void StopDeviceCheckingErrors() {
        CurrentCamera = nullptr;
        if (device_) {
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        StopDevice();
    }

    // The device context with its state cache reset for flat drawing: no depth test, no culling,
    // linear filtering.
    D3D9DeviceContext& FlatContext() {
        D3D9DeviceContext& ctx = *g_DeviceContext;
        ctx.ResetStateCache();
        ctx.SetZEnable(false);
        ctx.SetCullMode(0);
        ctx.SetTextureFilter(1);
        return ctx;
    }

    // A copy of the surface's pixels, read back through a system-memory texture.
    Pixels Read(const std::shared_ptr<gfx::Surface>& surface) {
        Pixels out;
        gfx::D3DSURFACE_DESC desc;
        EXPECT_EQ(surface->GetDesc(&desc), gfx::D3D_OK);
        out.width = desc.Width;
        out.height = desc.Height;
        std::shared_ptr<gfx::Texture> copy;
        EXPECT_EQ(device_->CreateTexture(desc.Width, desc.Height, 1, 0, gfx::D3DFMT_A8R8G8B8,
                                         gfx::D3DPOOL_SYSTEMMEM, &copy),
                  gfx::D3D_OK);
        std::shared_ptr<gfx::Surface> level;
        copy->GetSurfaceLevel(0, &level);
        EXPECT_EQ(device_->GetRenderTargetData(surface, level), gfx::D3D_OK);
        gfx::D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(0, &lr, nullptr, gfx::D3DLOCK_READONLY), gfx::D3D_OK);
        out.argb.resize(std::size_t{desc.Width} * desc.Height);
        for (std::uint32_t y = 0; y < desc.Height; ++y)
            std::memcpy(&out.argb[std::size_t{y} * desc.Width],
                        static_cast<std::uint8_t*>(lr.pBits) + std::size_t{y} * lr.Pitch, desc.Width * 4);
        copy->UnlockRect(0);
        return out;
    }
    // Render target 0 as 0xAARRGGBB, rows from the top.
    std::vector<std::uint32_t> Read() {
        std::shared_ptr<gfx::Surface> rt;
        EXPECT_EQ(device_->GetRenderTarget(0, &rt), gfx::D3D_OK);
        return Read(rt).argb;
    }

    void Skip(const std::string& why) {
        const char* require = std::getenv("GFX_REQUIRE_GL");
        if (require && std::strcmp(require, "1") == 0) FAIL() << why;
        GTEST_SKIP() << why;
    }

    SDL_Window* window_ = nullptr;
    std::shared_ptr<gfx::Device> device_;
};

}  // namespace ZQ4::testing
