// The renderer on a GL device (llvmpipe through SDL's offscreen driver): a game VM with its
// "varnok" table, the value classes, the cameras and the renderer manager registered into it, plus
// read-back of any surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/camera3d.h"
#include "engine/scene/renderer_manager.h"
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
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        RegisterCamera3D(varnok);
        manager_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(manager_->RegisterRenderer(varnok));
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

    void RunGame(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    void RunRenderer(const std::string& source) {
        Sqrat::Script script(manager_->GetRendererVM());
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "render.nut")) << error;
        ASSERT_TRUE(script.Run(error, manager_->GetRendererRoot())) << error;
    }

    std::shared_ptr<gfx::Surface> CurrentTarget() const {
        std::shared_ptr<gfx::Surface> s;
        device_->GetRenderTarget(0, &s);
        return s;
    }

    // The native object behind the game's root slot `name`.
    template <class T>
    T* Get(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(game_).GetSlot(name);
        sq_pushobject(game_, o.GetObject());
        T* object = Sqrat::GetInstance<T>(game_, -1);
        sq_pop(game_, 1);
        return object;
    }

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
};

}  // namespace Varnok::testing
