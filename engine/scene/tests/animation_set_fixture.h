// The animation sets' tests: a program folder for fixture files, the recording device with the
// resource factory, and a game VM whose engine object registered the actor classes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/registration_hooks.h"
#include "app/core/tests/system_fixture.h"
#include "engine/scene/actor_classes.h"
#include "engine/scene/animation_set2d.h"
#include "engine/scene/animation_set3d.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/image_writers.h"

namespace qvtest {

class AnimationSetFixture : public SystemFixture {
protected:
    void SetUp() override {
        gfx::D3DPRESENT_PARAMETERS params;
        ASSERT_TRUE(StartRecordingFramework(params, 64, 64, &device_, &recorder_));
        Varnok::InstallActorClasses();
        SystemFixture::SetUp();
        Varnok::SetSystem(system_);
    }
    void TearDown() override {
        SystemFixture::TearDown();
        Varnok::SetSystem(nullptr);
        Varnok::SetClassRegistration(Varnok::ClassStep::Actor, {});
        ZQ4::g_PackageSet = nullptr;
        StopRecordingFramework();
    }

    // An RGBA PNG of the given size in the program folder.
    void WriteImage(const std::string& path, std::uint32_t width, std::uint32_t height) {
        dir_.Write(path, AsString(Png(width, height)));
    }
    static std::vector<std::uint8_t> Png(std::uint32_t width, std::uint32_t height) {
        qvtools::PngSpec png;
        png.colorType = 6;
        png.width = width;
        png.height = height;
        png.pixels.assign(std::size_t{width} * height * 4, 0xFF);
        return qvtools::WritePNG(png);
    }

    std::string RunError(const std::string& source) {
        Sqrat::Script script(v_);
        std::string error;
        if (!script.CompileString(source, error, "test.nut")) return "compile: " + error;
        if (script.Run(error)) return "";
        return error;
    }

    // The native object behind the root slot `name`.
    template <class T>
    T* Get(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(v_).GetSlot(name);
        sq_pushobject(v_, o.GetObject());
        T* object = Sqrat::GetInstance<T>(v_, -1);
        sq_pop(v_, 1);
        return object;
    }

    // Steps the game thread until pred holds (a few seconds at most).
    template <class Pred>
    bool PumpUntil(Pred pred) {
        return qvtest::PumpUntil(*system_, pred);
    }
    // Steps until a note arrives and returns the notes.
    std::vector<std::string> PumpNotes() {
        std::vector<std::string> notes;
        PumpUntil([&] {
            for (std::string& n : TakeNotes()) notes.push_back(std::move(n));
            return !notes.empty();
        });
        return notes;
    }

    PackageFolder dir_;
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
};

}  // namespace qvtest
