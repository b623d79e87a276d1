// The renderer on the recording back end with a 1280 x 720 back buffer: a game VM with its "varnok"
// table, the value classes, the cameras and the renderer manager, and helpers to run scripts and
// reach the native objects behind script instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/script_host.h"
#include "app/core/value_classes.h"
#include "engine/scene/camera2d.h"
#include "engine/scene/camera3d.h"
#include "engine/scene/renderer_manager.h"
#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::testing {

class RecordingSceneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        params_.BackBufferWidth = 1280;
        params_.BackBufferHeight = 720;
        auto rec = gfx::recording::CreateDevice(params_);
        device_ = rec.device;
        recorder_ = rec.recorder;
        ASSERT_TRUE(ZQ4::InitResourceFactory(device_));
        ASSERT_TRUE(ZQ4::InitDeviceContext(device_));
        game_ = CreateScriptVM();
        Sqrat::Table varnok(game_);
        Sqrat::RootTable(game_).Bind("varnok", varnok);
        RegisterValueClasses(varnok);
        RegisterCamera2D(varnok);
        RegisterCamera3D(varnok);
        manager_ = std::make_shared<Renderer::Manager>();
        ASSERT_TRUE(manager_->RegisterRenderer(varnok));
        recorder_->Clear();
    }
    void TearDown() override {
        manager_.reset();
        sq_close(game_);
        ZQ4::CurrentCamera = nullptr;
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }

    void Run(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        ASSERT_TRUE(script.CompileString(source, error, "test.nut")) << error;
        ASSERT_TRUE(script.Run(error)) << error;
    }
    // The script error, or "" when the source ran.
    std::string RunError(const std::string& source) {
        Sqrat::Script script(game_);
        std::string error;
        if (!script.CompileString(source, error, "test.nut")) return "compile: " + error;
        return script.Run(error) ? std::string() : error;
    }
    // The native object behind the root slot `name`.
    template <class T>
    T* Get(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(game_).GetSlot(name);
        sq_pushobject(game_, o.GetObject());
        T* object = Sqrat::GetInstance<T>(game_, -1);
        sq_pop(game_, 1);
        return object;
    }
    template <class T>
    T Value(const char* name) {
        T out{};
        EXPECT_TRUE(Sqrat::RootTable(game_).GetValue(name, out)) << name;
        return out;
    }
    std::shared_ptr<gfx::Surface> CurrentTarget() const {
        std::shared_ptr<gfx::Surface> s;
        device_->GetRenderTarget(0, &s);
        return s;
    }
    static std::uint64_t Id(const gfx::Resource* r) { return r ? r->Id() : 0; }

    gfx::D3DPRESENT_PARAMETERS params_;
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
};

}  // namespace Varnok::testing
