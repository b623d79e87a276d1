// The device on the GL back end in the headless main window (llvmpipe).
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/d3d9_device.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/window/window.h"

namespace ZQ4 {
namespace {

TEST(D3D9DeviceGL, StartUpModeChangeAndShutdown) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    std::vector<platform::MessageBoxRequest> boxes;
    // Captures every message box the platform would show, so warnings raised while the graphics
    // start can be checked instead of blocking a headless run.
    platform::SetMessageBoxSink([&](const platform::MessageBoxRequest& r) { boxes.push_back(r); });
    platform::WindowOptions options;
    options.prepareSurface = gfx::gl::PrepareWindowAttributes;
    std::string error;
    auto window = platform::CreateMainWindow(options, &error);
    ASSERT_NE(window, nullptr) << error;

    // When the device can't start, the sink is cleared first so the capture doesn't outlive the
    // test; GFX_REQUIRE_GL set to any value turns the skip into a failure.
    if (!InitGraphics(window.get(), 1280, 720, true)) {
        platform::SetMessageBoxSink({});
        if (std::getenv("GFX_REQUIRE_GL") != nullptr) FAIL() << "no GL device";
        GTEST_SKIP() << "no OpenGL 3.3 core with clip control here";
    }
    EXPECT_TRUE(boxes.empty());  // llvmpipe offers everything: no warning
    auto device = GetDevice()->GetD3DDevice();
    int resets = 0;
    // Counts restore callbacks; the mode change below must fire it exactly once, and it stays
    // registered while watch is held.
    auto watch = AddRestoreCallback(nullptr, [&] { ++resets; });

    EXPECT_EQ(device->BeginScene(), gfx::D3D_OK);
    // Flags 7 combine the target, depth and stencil bits (1, 2 and 4 in D3D9).
    EXPECT_EQ(device->Clear(0, nullptr, 7, 0xFF102030u, 1.0f, 0), gfx::D3D_OK);
    EXPECT_EQ(device->EndScene(), gfx::D3D_OK);
    EXPECT_EQ(device->Present(), gfx::D3D_OK);

    // Windowed 640 x 360 with vsync off; the back buffer, the window's client width and IsVSync
    // are then checked against it.
    ASSERT_TRUE(GetDevice()->ChangeMode(640, 360, false, false));
    EXPECT_EQ(resets, 1);
    std::shared_ptr<gfx::Surface> backBuffer;
    gfx::D3DSURFACE_DESC desc;
    ASSERT_EQ(device->GetBackBuffer(0, 0, gfx::D3DBACKBUFFER_TYPE_MONO, &backBuffer), gfx::D3D_OK);
    backBuffer->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 360u);
    int w = 0, h = 0;
    window->GetClientSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_FALSE(GetDevice()->IsVSync());
    EXPECT_EQ(gfx::gl::TakeErrorCount(*device), 0u);

    // The callback, the back buffer and the device pointer are all released before
    // ShutdownGraphics, so no handle outlives the device.
    watch.reset();
    backBuffer.reset();
    device.reset();
    ShutdownGraphics();
    platform::SetMessageBoxSink({});
}

}  // namespace
}  // namespace ZQ4
