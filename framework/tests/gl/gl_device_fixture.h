// A hidden window with a GL device and the framework's resource factory and device context, for
// pixel tests. Where there is no GL the test is skipped, or fails when GFX_REQUIRE_GL=1.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/gl/gl_device.h"

namespace ZQ4::testing {

class GlDeviceFixture : public ::testing::Test {
protected:
    // Leaves device_ empty when the test was skipped.
    void StartDevice(std::uint32_t size, const char* title) {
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
        device_ = gfx::gl::CreateDevice(window_, pp, gfx::DeviceOptions{}, &error);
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

    void Skip(const std::string& why) {
        const char* require = std::getenv("GFX_REQUIRE_GL");
        if (require && std::strcmp(require, "1") == 0) FAIL() << why;
        GTEST_SKIP() << why;
    }

    SDL_Window* window_ = nullptr;
    std::shared_ptr<gfx::Device> device_;
};

}  // namespace ZQ4::testing
