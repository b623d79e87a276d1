// A recording device with the framework's resource factory and device context on it, for tests
// that check what the framework asks of the device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"

namespace qvtest {

class RecordingDeviceFixture : public ::testing::Test {
protected:
    // A width x height back buffer; false when the factory or the context would not start.
    [[nodiscard]] bool StartRecordingDevice(std::uint32_t width, std::uint32_t height) {
        params_.BackBufferWidth = width;
        params_.BackBufferHeight = height;
        auto rec = gfx::recording::CreateDevice(params_);
        device_ = rec.device;
        recorder_ = rec.recorder;
        return ZQ4::InitResourceFactory(device_) && ZQ4::InitDeviceContext(device_);
    }
    void StopRecordingDevice() {
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }

    gfx::D3DPRESENT_PARAMETERS params_;
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
};

}  // namespace qvtest
