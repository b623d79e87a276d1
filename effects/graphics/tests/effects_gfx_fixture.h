// A recording device with the framework's factory and device context, and the Bramix layer
// started on it, for tests of what the effects library asks of the device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "effects/graphics/bramix.h"
#include "framework/d3d9_device_context.h"
#include "framework/tests/recording_device_fixture.h"

namespace qvtest {

class EffectsGfxFixture : public RecordingDeviceFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartRecordingDevice(64, 64));
        ZQ4::g_DeviceContext->ResetStateCache();
        Bramix::StartBramix();
        recorder_->Clear();
    }
    void TearDown() override {
        Bramix::ShutdownBramix();
        StopRecordingDevice();
    }

    std::vector<std::string> TakeCalls() {
        auto calls = recorder_->CallStrings();
        recorder_->Clear();
        return calls;
    }
    // The calls whose text starts with prefix.
    static std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& prefix) {
        std::vector<std::string> out;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        return out;
    }

    // A file texture over a new 4 x 4 device texture.
    std::shared_ptr<Bramix::CFileTexture> NewFileTexture() {
        std::shared_ptr<gfx::Texture> t;
        EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, &t), gfx::D3D_OK);
        auto file = Bramix::CreateFileTexture(Bramix::CreateEmptyFileTextureData());
        file->texture = std::make_shared<ZQ4::D3D9Texture>(t, 4, 4, 4, 4);
        return file;
    }
    std::uint64_t BoundTexture(std::uint32_t stage) const {
        std::shared_ptr<gfx::BaseTexture> t;
        device_->GetTexture(stage, &t);
        return t ? t->Id() : 0;
    }
    std::uint64_t BoundPixelShader() const {
        std::shared_ptr<gfx::PixelShader> s;
        device_->GetPixelShader(&s);
        return s ? s->Id() : 0;
    }
    // Registers r..r+n-1 of a bank as read back from the device.
    std::vector<float> Bank(bool pixel, int r, int n) const {
        std::vector<float> out(static_cast<std::size_t>(4 * n));
        if (pixel) {
            device_->GetPixelShaderConstantF(static_cast<std::uint32_t>(r), out.data(), static_cast<std::uint32_t>(n));
        } else {
            device_->GetVertexShaderConstantF(static_cast<std::uint32_t>(r), out.data(), static_cast<std::uint32_t>(n));
        }
        return out;
    }
    std::uint64_t BoundVertexShader() const {
        std::shared_ptr<gfx::VertexShader> s;
        device_->GetVertexShader(&s);
        return s ? s->Id() : 0;
    }
};

}  // namespace qvtest
