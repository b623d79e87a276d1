// The renderer on a GL device (llvmpipe through SDL's offscreen driver): a game VM with its
// "varnok" table, the value classes, the cameras and the renderer manager registered into it, plus
// read-back of any surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/scene/renderer_manager.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "framework/camera.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::testing {

using ZQ4::testing::Channel;
using ZQ4::testing::Pixels;

class SceneGlFixture : public ZQ4::testing::GlDeviceFixture {
protected:
    void StartScene(std::uint32_t size, const char* title) {
        StartDevice(size, title);
        if (!device_) return;
        ASSERT_TRUE(OpenSceneGame(game_, manager_));
        ASSERT_EQ(device_->BeginScene(), gfx::D3D_OK);
    }

    void StopScene() {
        ZQ4::CurrentCamera = nullptr;
        if (device_) {
            device_->EndScene();
            EXPECT_EQ(gfx::gl::TakeErrorCount(*device_), 0u);
        }
        manager_.reset();
        if (game_ != nullptr) sq_close(game_);
        game_ = nullptr;
        StopDevice();
    }

    void RunGame(const std::string& source) { RunScript(game_, source, "test.nut"); }
    void RunRenderer(const std::string& source) {
        RunScript(manager_->GetRendererVM(), source, "render.nut", manager_->GetRendererRoot());
    }

    std::shared_ptr<gfx::Surface> CurrentTarget() const {
        std::shared_ptr<gfx::Surface> s;
        device_->GetRenderTarget(0, &s);
        return s;
    }

    // The native object behind the game's root slot `name`.
    template <class T>
    T* Get(const char* name) {
        return RootInstance<T>(game_, name);
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
};

}  // namespace Varnok::testing
