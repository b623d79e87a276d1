// The renderer on the recording back end with a 1280 x 720 back buffer: a game VM with its "varnok"
// table, the value classes, the cameras and the renderer manager, and helpers to run scripts and
// reach the native objects behind script instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/scene/renderer_manager.h"
#include "engine/scene/tests/scene_game_vm.h"
#include "framework/camera.h"
#include "framework/tests/recording_device_fixture.h"
#include "script/sqrat/sqrat.h"

namespace Varnok::testing {

class RecordingSceneFixture : public qvtest::RecordingDeviceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(1280, 720));
        ASSERT_TRUE(OpenSceneGame(game_, manager_));
        recorder_->Clear();
    }
    void TearDown() override {
        manager_.reset();
        sq_close(game_);
        ZQ4::CurrentCamera = nullptr;
        StopRecordingDevice();
    }

    void Run(const std::string& source) { RunScript(game_, source, "test.nut"); }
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
        return RootInstance<T>(game_, name);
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

    HSQUIRRELVM game_ = nullptr;
    std::shared_ptr<Renderer::Manager> manager_;
};

}  // namespace Varnok::testing
