// Decoders run on the game thread and on background loaders at once: two threads decoding
// paletted BMPs with different colour tables must each get their own colours.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/bmp_decoder.h"
#include "framework/png_decoder.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// Builds an 8-bit 64×64 BMP whose 256 palette entries all hold colour and whose pixels are all
// index 7. Any decoded pixel must therefore come out as colour, whatever the index maps to.
std::vector<std::uint8_t> Bmp(std::array<std::uint8_t, 3> colour) {
    qvtools::BmpSpec spec;
    spec.bits = 8;
    spec.width = 64;
    spec.height = 64;
    spec.colors.assign(256, colour);
    spec.pixels.assign(64 * 64, 7);
    return qvtools::WriteBMP(spec);
}

TEST(ImageThreads, ConcurrentDecodesKeepTheirOwnColours) {
    const std::vector<std::uint8_t> files[2] = {Bmp({255, 0, 0}), Bmp({0, 0, 255})};
    // The expected pixels are each file's colour in A1R5G5B5 with the alpha flag set. The
    // comparison at the pixel read depends on the decoder producing 16-bit pixels.
    const std::uint16_t want[2] = {ToA1R5G5B5(255, 0, 0, true), ToA1R5G5B5(0, 0, 255, true)};
    std::atomic<int> wrong{0};
    auto work = [&](int which) {
        for (int n = 0; n < 200; ++n) {
            MemorySource src(files[which].data(), files[which].size());
            BitmapImage image;
            // A failed decode counts as wrong, so a decoder that breaks under contention still
            // fails the test. The continue skips reading pixels from an image that was never
            // filled.
            if (!ReadBMP(image, src, false)) {
                ++wrong;
                continue;
            }
            std::uint16_t px;
            // Reads pixel 100, at byte offset 2 × 100 = 200. memcpy avoids an unaligned 16-bit
            // load from the byte vector.
            std::memcpy(&px, image.pixels.data() + 2 * 100, 2);
            if (px != want[which]) ++wrong;
        }
    };
    // Thread a decodes only the red file and thread b only the blue one. A colour table shared
    // between decodes would hand one thread the other's colour.
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Both threads decode one paletted PNG (colour type 3) with two entries, and every pixel is index
// 1.
TEST(ImageThreads, ConcurrentPngDecodes) {
    qvtools::PngSpec spec;
    spec.colorType = 3;
    spec.width = spec.height = 32;
    spec.palette = {{1, 2, 3}, {4, 5, 6}};
    spec.pixels.assign(32 * 32, 1);
    const auto file = qvtools::WritePNG(spec);
    std::atomic<int> wrong{0};
    auto work = [&] {
        for (int n = 0; n < 100; ++n) {
            MemorySource src(file.data(), file.size());
            BitmapImage image;
            // The first stored byte must equal 6, the third component of palette entry 1. A failed
            // read counts too.
            if (!ReadPNG(image, src, false) || image.pixels[0] != 6) ++wrong;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ZQ4
