// A hidden SDL window with a GL device for pixel tests (SDL's offscreen driver with llvmpipe when
// there is no display). Without a context the tests skip, unless GFX_REQUIRE_GL=1.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/gl/gl_device.h"

namespace gfx::test {

struct TlVertex {  // FVF 0x44
    float x, y, z, rhw;
    D3DCOLOR color;
};

struct TlTexVertex {  // FVF 0x144
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

class GlTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kWidth = 16, kHeight = 16;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Skip(std::string("no SDL video: ") + SDL_GetError());
        // Keeps the GL driver loaded for the whole run, so its own leaks stay attributable to it.
        static const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
        if (!loaded) return Skip(std::string("no GL library: ") + SDL_GetError());
        gfx::gl::PrepareWindowAttributes();
        window_ = SDL_CreateWindow("gfx test", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return Skip(std::string("no window: ") + SDL_GetError());
        std::string error;
        device_ = gfx::gl::CreateDevice(window_, Parameters(), DeviceOptions{}, &error);
        if (!device_) return Skip("no GL device: " + error);
        dev_ = device_.get();
    }

    static D3DPRESENT_PARAMETERS Parameters() {
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    // The device made again on the same window, with other options.
    void RestartDevice(const DeviceOptions& options) {
        device_.reset();
        std::string error;
        device_ = gfx::gl::CreateDevice(window_, Parameters(), options, &error);
        ASSERT_TRUE(device_) << error;
        dev_ = device_.get();
    }

    void TearDown() override {
        if (device_) {
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        device_.reset();
        if (window_) SDL_DestroyWindow(window_);
        // SDL video stays initialised: unloading the GL driver would hide its own leaks from the
        // sanitizer's library suppressions.
    }

    void Skip(const std::string& why) {
        const char* require = std::getenv("GFX_REQUIRE_GL");
        if (require && std::strcmp(require, "1") == 0) FAIL() << why;
        GTEST_SKIP() << why;
    }

    // A w x h render-target texture made render target 0 (it keeps alpha, unlike the back buffer).
    std::shared_ptr<Surface> UseTarget(std::uint32_t w, std::uint32_t h) {
        std::shared_ptr<Texture> t;
        EXPECT_EQ(dev_->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t), D3D_OK);
        std::shared_ptr<Surface> s;
        t->GetSurfaceLevel(0, &s);
        EXPECT_EQ(dev_->SetRenderTarget(0, s), D3D_OK);
        // Without a texture TEXTURE reads white, so the default SELECTARG1 alpha would be 1.
        dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        return s;
    }

    // Render target 0 as 0xAARRGGBB values, row by row from the top.
    std::vector<std::uint32_t> ReadTarget() {
        std::shared_ptr<Surface> rt;
        EXPECT_EQ(dev_->GetRenderTarget(0, &rt), D3D_OK);
        return ReadSurface(rt);
    }

    std::vector<std::uint32_t> ReadSurface(const std::shared_ptr<Surface>& s) {
        std::shared_ptr<Texture> copy;
        EXPECT_EQ(dev_->CreateTexture(s->Width(), s->Height(), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy), D3D_OK);
        std::shared_ptr<Surface> level;
        copy->GetSurfaceLevel(0, &level);
        EXPECT_EQ(dev_->GetRenderTargetData(s, level), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(copy->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(std::size_t{s->Width()} * s->Height());
        for (std::uint32_t y = 0; y < s->Height(); ++y)
            std::memcpy(&out[std::size_t{y} * s->Width()], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                        s->Width() * 4);
        copy->UnlockRect(0);
        return out;
    }

    // A pre-transformed quad from (x0, y0) to (x1, y1) in pixels, texture coordinates 0..1.
    void DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.0f) {
        TlTexVertex v[4] = {{x0, y0, z, 1, color, 0, 0}, {x1, y0, z, 1, color, 1, 0},
                            {x0, y1, z, 1, color, 0, 1}, {x1, y1, z, 1, color, 1, 1}};
        ASSERT_EQ(dev_->SetFVF(0x144), D3D_OK);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TlTexVertex)), D3D_OK);
    }

    // A MANAGED A8R8G8B8 texture filled from 0xAARRGGBB values.
    std::shared_ptr<Texture> MakeTexture(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& texels) {
        std::shared_ptr<Texture> t;
        EXPECT_EQ(dev_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[std::size_t{y} * w], w * 4);
        EXPECT_EQ(t->UnlockRect(0), D3D_OK);
        return t;
    }

    SDL_Window* window_ = nullptr;
    std::shared_ptr<Device> device_;
    Device* dev_ = nullptr;
};

// Channel c (0 blue, 1 green, 2 red, 3 alpha) of an ARGB value.
inline int Channel(std::uint32_t argb, int c) { return static_cast<int>((argb >> (8 * c)) & 0xFF); }

inline ::testing::AssertionResult Near(std::uint32_t got, std::uint32_t want, int tolerance) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(Channel(got, c) - Channel(want, c)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << " want 0x" << want;
    return ::testing::AssertionSuccess();
}

inline double Unit(std::uint32_t argb, int c) { return Channel(argb, c) / 255.0; }

// D3D9's blend of one channel c (0 blue .. 3 alpha).
inline double Factor(std::uint32_t f, std::uint32_t src, std::uint32_t dst, int c) {
    switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return Unit(src, c);
    case D3DBLEND_INVSRCCOLOR: return 1 - Unit(src, c);
    case D3DBLEND_SRCALPHA: return Unit(src, 3);
    case D3DBLEND_INVSRCALPHA: return 1 - Unit(src, 3);
    case D3DBLEND_DESTALPHA: return Unit(dst, 3);
    case D3DBLEND_INVDESTALPHA: return 1 - Unit(dst, 3);
    case D3DBLEND_DESTCOLOR: return Unit(dst, c);
    case D3DBLEND_INVDESTCOLOR: return 1 - Unit(dst, c);
    default: return 1;
    }
}

inline double Combine(std::uint32_t op, double s, double d) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return s - d;
    case D3DBLENDOP_REVSUBTRACT: return d - s;
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return s + d;
    }
}

struct BlendCase {
    const char* name;
    std::uint32_t op, src, dst;
    bool separate;
    std::uint32_t opAlpha, srcAlpha, dstAlpha;
};

inline std::uint32_t ExpectedBlend(const BlendCase& b, std::uint32_t src, std::uint32_t dst) {
    std::uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        const bool alpha = c == 3 && b.separate;
        const std::uint32_t fs = alpha ? b.srcAlpha : b.src, fd = alpha ? b.dstAlpha : b.dst;
        const std::uint32_t op = alpha ? b.opAlpha : b.op;
        double v = Combine(op, Unit(src, c) * Factor(fs, src, dst, c), Unit(dst, c) * Factor(fd, src, dst, c));
        v = std::clamp(v, 0.0, 1.0);
        out |= static_cast<std::uint32_t>(std::lround(v * 255.0)) << (8 * c);
    }
    return out;
}

}  // namespace gfx::test
