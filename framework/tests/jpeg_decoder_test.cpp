#include "framework/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

std::vector<std::uint8_t> Grey(std::uint32_t w, std::uint32_t h, bool progressive) {
    qvtools::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.grey = true;
    spec.progressive = progressive;
    for (std::uint32_t i = 0; i < w * h; ++i) spec.pixels.push_back(static_cast<std::uint8_t>(i * 7));
    return qvtools::WriteJPEG(spec);
}

// Offset of the first byte after the first SOS segment (where its entropy-coded data starts).
std::size_t ScanDataStart(const std::vector<std::uint8_t>& file) {
    for (std::size_t i = 2; i + 4 < file.size();) {
        const std::size_t length = std::size_t{file[i + 2]} << 8 | file[i + 3];
        if (file[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// Rewrites the frame header's height and width.
void ClaimSize(std::vector<std::uint8_t>& file, std::uint16_t w, std::uint16_t h) {
    for (std::size_t i = 2; i + 9 < file.size();) {
        if (file[i + 1] == 0xC0 || file[i + 1] == 0xC2) {
            file[i + 5] = static_cast<std::uint8_t>(h >> 8);
            file[i + 6] = static_cast<std::uint8_t>(h);
            file[i + 7] = static_cast<std::uint8_t>(w >> 8);
            file[i + 8] = static_cast<std::uint8_t>(w);
            return;
        }
        i += 2 + (std::size_t{file[i + 2]} << 8 | file[i + 3]);
    }
    FAIL() << "no frame header";
}

TEST(JPEG, WholeFilesDecodeAndFilesWhoseDataEndsEarlyAreRefused) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const auto file = Grey(40, 24, progressive);
        BitmapImage image;
        ASSERT_TRUE(DecodeJPEG(image, file.data(), file.size()));
        EXPECT_EQ(image.width, 40u);
        EXPECT_EQ(image.height, 24u);

        const std::size_t data = ScanDataStart(file);
        ASSERT_GT(data, 0u);
        // Cut inside the first scan, with and without the closing marker.
        auto cut = std::vector<std::uint8_t>(file.begin(), file.begin() + data + 4);
        BitmapImage untouched;
        EXPECT_FALSE(DecodeJPEG(untouched, cut.data(), cut.size()));
        cut.insert(cut.end(), {0xFF, 0xD9});
        EXPECT_FALSE(DecodeJPEG(untouched, cut.data(), cut.size()));
        EXPECT_TRUE(untouched.pixels.empty());
    }
}

// A few hundred bytes claiming 16384 x 16384 would otherwise decode a gigabyte of blank blocks;
// a claim the data could hold is still read until the data runs out.
TEST(JPEG, ASmallFileClaimingMorePixelsThanItCanHoldIsRefused) {
    auto file = Grey(16, 16, false);
    ClaimSize(file, 16384, 16384);
    BitmapImage image;
    EXPECT_FALSE(DecodeJPEG(image, file.data(), file.size()));
    for (const bool progressive : {false, true}) {
        auto small = Grey(16, 16, progressive);
        ClaimSize(small, 512, 512);
        EXPECT_FALSE(DecodeJPEG(image, small.data(), small.size()));
    }
    EXPECT_TRUE(image.pixels.empty());
}

}  // namespace
}  // namespace ZQ4
