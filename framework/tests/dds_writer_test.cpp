/*
 * Writes DDS files with the tool-side writer and reads back, at fixed offsets after the 128-byte
 * header, the header words the resource factory relies on.
 */
#include <gtest/gtest.h>

#include "framework/byte_source.h"
#include "tools/writers/image_writers.h"

namespace {

// The fields the resource factory's DDS path reads, at their offsets in the file.
TEST(DDSWriter, HeaderFields) {
    // linearSize is the byte size of the top level. DXT1 packs a 4x4 block into 8 bytes, so 8x4 is
    // two blocks, or 16 bytes. DXT5 16x16 is 16 blocks of 16 bytes, or 256. The DXT5 data holds
    // three levels: 256 + 64 + 16.
    struct Case {
        qvtools::DdsSpec spec;
        std::uint32_t linearSize;
        std::uint32_t caps2;
    } cases[] = {
        {{8, 4, "DXT1", 1, false, std::vector<std::uint8_t>(16, 1)}, 16, 0},
        {{16, 16, "DXT5", 3, false, std::vector<std::uint8_t>(256 + 64 + 16, 2)}, 256, 0},
        {{4, 4, "DXT3", 1, true, {}}, 16, 0xFE00},
    };
    for (const Case& c : cases) {
        const auto f = qvtools::WriteDDS(c.spec);
        ASSERT_EQ(f.size(), 128 + c.spec.data.size());
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "DDS ");
        EXPECT_EQ(ZQ4::LoadU32(&f[4]), 124u);
        EXPECT_EQ(ZQ4::LoadU32(&f[12]), c.spec.height);
        EXPECT_EQ(ZQ4::LoadU32(&f[16]), c.spec.width);
        EXPECT_EQ(ZQ4::LoadU32(&f[20]), c.linearSize);
        EXPECT_EQ(ZQ4::LoadU32(&f[28]), c.spec.mipCount);
        EXPECT_EQ((ZQ4::LoadU32(&f[8]) & 0x20000) != 0, c.spec.mipCount > 1);  // mip-map count flag
        EXPECT_EQ(std::string(f.begin() + 84, f.begin() + 88), c.spec.fourCC);
        EXPECT_EQ(ZQ4::LoadU32(&f[112]), c.caps2);
    }
    EXPECT_EQ(qvtools::DxtLevelSize("DXT1", 1, 1), 8u);
    // A 5x3 level still needs 2x1 whole blocks, giving 2 * 16 = 32 for DXT5, and a 1x1 DXT1 level
    // takes one full block of 8.
    EXPECT_EQ(qvtools::DxtLevelSize("DXT5", 5, 3), 32u);
}

}  // namespace
