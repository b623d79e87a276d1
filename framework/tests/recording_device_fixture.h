// A recording device with the framework's resource factory and device context on it, for tests
// that check what the framework asks of the device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "framework/camera.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"

namespace qvtest {

// A recording device with a width x height back buffer (params gives the rest), with the resource
// factory and the device context started on it; false when either would not start.
[[nodiscard]] inline bool StartRecordingFramework(gfx::D3DPRESENT_PARAMETERS& params, std::uint32_t width,
                                                  std::uint32_t height, std::shared_ptr<gfx::Device>* device,
                                                  std::shared_ptr<gfx::recording::Recorder>* recorder) {
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    auto rec = gfx::recording::CreateDevice(params);
    *device = rec.device;
    *recorder = rec.recorder;
    return ZQ4::InitResourceFactory(*device) && ZQ4::InitDeviceContext(*device);
}
inline void StopRecordingFramework() {
    ZQ4::ShutdownDeviceContext();
    ZQ4::ShutdownResourceFactory();
}

// A camera whose view, projection and view-projection are all the one matrix.
struct FixedCamera : ZQ4::ICamera {
    ZQ4::MATRIX viewProjection = ZQ4::MATRIX::Identity();
    const ZQ4::MATRIX* ViewMatrix() const override { return &viewProjection; }
    const ZQ4::MATRIX* ProjectionMatrix() const override { return &viewProjection; }
    const ZQ4::MATRIX* ViewProjectionMatrix() const override { return &viewProjection; }
};

// The device object id behind a framework resource (shader, input layout), 0 for none.
template <class Resource>
std::uint64_t DeviceId(const std::shared_ptr<Resource>& r) {
    return r && r->Get() ? r->Get()->Id() : 0;
}

class RecordingDeviceFixture : public ::testing::Test {
protected:
    // A width x height back buffer; false when the factory or the context would not start.
    [[nodiscard]] bool StartRecordingDevice(std::uint32_t width, std::uint32_t height) {
        return StartRecordingFramework(params_, width, height, &device_, &recorder_);
    }
    void StopRecordingDevice() { StopRecordingFramework(); }

    gfx::D3DPRESENT_PARAMETERS params_;
    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
};

}  // namespace qvtest
