// Shared by the model tests: a recording device with the resource factory (meshes and skins make
// their buffers while loading) and loads from the writers' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/byte_source.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"
#include "platform/gfx/recording/recording_device.h"

namespace qvtest {

class RecordingFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gfx::D3DPRESENT_PARAMETERS params;
        params.BackBufferWidth = 64;
        params.BackBufferHeight = 64;
        auto rec = gfx::recording::CreateDevice(params);
        device_ = rec.device;
        recorder_ = rec.recorder;
        ASSERT_TRUE(ZQ4::InitResourceFactory(device_));
        ASSERT_TRUE(ZQ4::InitDeviceContext(device_));
    }
    void TearDown() override {
        ZQ4::ShutdownDeviceContext();
        ZQ4::ShutdownResourceFactory();
    }

    std::shared_ptr<gfx::Device> device_;
    std::shared_ptr<gfx::recording::Recorder> recorder_;
};

// The bytes of a buffer of the recording back end.
inline std::vector<std::uint8_t> BufferBytes(gfx::Buffer& buffer) {
    void* data = nullptr;
    std::vector<std::uint8_t> out;
    if (gfx::Failed(buffer.Lock(0, 0, &data, gfx::D3DLOCK_READONLY)) || !data) return out;
    out.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + buffer.Size());
    buffer.Unlock();
    return out;
}

}  // namespace qvtest
