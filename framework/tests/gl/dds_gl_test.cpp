// DDS textures with mip levels drawn on the GL back end (llvmpipe), with the driver's S3TC and
// with the levels decoded on the CPU: each level shows its own blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/byte_source.h"
#include "framework/dds.h"
#include "framework/tests/gl/gl_device_fixture.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

struct TexturedVertex {  // FVF 0x144
    float x, y, z, rhw;
    std::uint32_t colour;
    float u, v;
};

class DdsGlTest : public testing::GlDeviceFixture, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr std::uint32_t kSize = 32;

    void SetUp() override {
        gfx::DeviceOptions options;
        options.decodeDxtOnCpu = GetParam();
        StartDevice(kSize, "dds test", options);
    }
    void TearDown() override { StopDeviceCheckingErrors(); }
};

// A 16 x 16 DXT file of five levels, each level one 5:6:5 colour that survives the round trip.
TEST_P(DdsGlTest, EveryMipLevelIsDrawnFromItsOwnBlocks) {
    struct Level {
        std::uint16_t rgb565;
        std::uint32_t argb;
    };
    const Level levels[] = {{0xF800, 0xFFFF0000u},
                            {0x07E0, 0xFF00FF00u},
                            {0x001F, 0xFF0000FFu},
                            {0xFFFF, 0xFFFFFFFFu},
                            {0xFFE0, 0xFFFFFF00u}};
    for (const char* fourCC : {"DXT1", "DXT3", "DXT5"}) {
        qvtools::DdsSpec spec;
        spec.width = spec.height = 16;
        spec.fourCC = fourCC;
        spec.mipCount = 5;
        const bool dxt1 = spec.fourCC == "DXT1";
        for (std::uint32_t k = 0; k < 5; ++k) {
            const std::uint32_t side = 16u >> k, blocks = std::max(1u, side / 4) * std::max(1u, side / 4);
            for (std::uint32_t b = 0; b < blocks; ++b) {
                if (!dxt1) {
                    // Opaque alpha: DXT3 nibbles of 15, DXT5 both end points 255.
                    const std::uint8_t alpha[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
                    for (int i = 0; i < 8; ++i) spec.data.push_back(spec.fourCC == "DXT3" ? 0xFF : alpha[i]);
                }
                // c0 = c1 and every index 0: the level's colour, opaque in any mode.
                const std::uint16_t c = levels[k].rgb565;
                for (std::uint8_t byte : {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c), std::uint8_t(c >> 8),
                                          std::uint8_t(0), std::uint8_t(0), std::uint8_t(0), std::uint8_t(0)})
                    spec.data.push_back(byte);
            }
        }
        const std::vector<std::uint8_t> file = qvtools::WriteDDS(spec);
        MemorySource source(file.data(), file.size());
        DDSTexture dds;
        ASSERT_EQ(ReadDDSTexture(*device_, source, dds), DDSResult::kTaken) << fourCC;
        ASSERT_EQ(dds.texture->GetLevelCount(), 5u);

        device_->SetRenderState(gfx::D3DRS_ZENABLE, 0);
        device_->SetTexture(0, dds.texture);
        for (auto state : {gfx::D3DSAMP_MINFILTER, gfx::D3DSAMP_MAGFILTER, gfx::D3DSAMP_MIPFILTER})
            device_->SetSamplerState(0, state, gfx::D3DTEXF_POINT);
        ASSERT_EQ(device_->Clear(0, nullptr, gfx::D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), gfx::D3D_OK);
        ASSERT_EQ(device_->SetFVF(0x144), gfx::D3D_OK);
        // Level k is picked where the whole texture covers 16 >> k pixels: quads side by side.
        float x = 0;
        std::vector<float> starts;
        for (std::uint32_t k = 0; k < 5; ++k) {
            const float side = static_cast<float>(16u >> k), x0 = x - 0.5f, y0 = -0.5f;
            TexturedVertex v[4] = {{x0, y0, 0, 1, 0xFFFFFFFFu, 0, 0},
                                   {x0 + side, y0, 0, 1, 0xFFFFFFFFu, 1, 0},
                                   {x0, y0 + side, 0, 1, 0xFFFFFFFFu, 0, 1},
                                   {x0 + side, y0 + side, 0, 1, 0xFFFFFFFFu, 1, 1}};
            ASSERT_EQ(device_->DrawPrimitiveUP(gfx::D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex)), gfx::D3D_OK);
            starts.push_back(x);
            x += side;
        }
        const std::vector<std::uint32_t> px = Read();
        for (std::uint32_t k = 0; k < 5; ++k) {
            const std::uint32_t half = (16u >> k) / 2, at = static_cast<std::uint32_t>(starts[k]) + half;
            EXPECT_TRUE(testing::Near(px[std::size_t{half} * kSize + at], levels[k].argb, 0))
                << fourCC << " level " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DriverAndCpu, DdsGlTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DecodedOnTheCpu" : "S3tc";
                         });

}  // namespace
}  // namespace ZQ4
