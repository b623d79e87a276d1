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
#include "framework/tests/temp_dir.h"
#include "platform/gfx/recording/recording_device.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/model_writers.h"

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

// A 2 x 2 PNG of one colour as name.png in dir, and name.mat naming it as the texture materials
// draw with (name.dds is missing, so the PNG is used).
inline void WriteSolidMaterial(const TempDir& dir, const std::string& name, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b) {
    qvtools::PngSpec png;
    png.width = png.height = 2;
    png.colorType = 2;
    for (int i = 0; i < 4; ++i) png.pixels.insert(png.pixels.end(), {r, g, b});
    const qvtools::Bytes image = qvtools::WritePNG(png);
    dir.Write(name + ".png", std::string(image.begin(), image.end()));
    qvtools::MaterialSpec material;
    material.names[1] = dir.Path(name);
    const qvtools::Bytes bytes = qvtools::WriteMaterial(material);
    dir.Write(name + ".mat", std::string(bytes.begin(), bytes.end()));
}

}  // namespace qvtest
