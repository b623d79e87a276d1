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
#include "framework/tests/recording_device_fixture.h"
#include "platform/gfx/recording/recording_device.h"

namespace qvtest {

class RecordingFactoryTest : public qvtest::RecordingDeviceFixture {
protected:
    void SetUp() override { ASSERT_TRUE(StartRecordingDevice(64, 64)); }
    void TearDown() override { StopRecordingDevice(); }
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
