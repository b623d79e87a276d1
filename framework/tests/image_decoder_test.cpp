/*
 * Tests the image and palette loaders. The project's writers build each file, which is either
 * packed into a mounted package or put in a temporary directory. Files are then read back by path
 * through LoadImage and LoadPalette, or handed straight to the single-format readers. Results are
 * checked by pixel format, size and pixel or palette values.
 */
#include "framework/image_decoder.h"

#include <gtest/gtest.h>

#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"
#include "tools/writers/image_writers.h"

namespace ZQ4 {
namespace {

// Colour type 3 is an indexed PNG. The single transparency entry gives index 0 (red) alpha 0 and
// leaves index 1 (blue) opaque, which is why the palette checks below expect 0x00FF0000 and
// 0xFF0000FF.
qvtools::PngSpec PalettePng() {
    qvtools::PngSpec png;
    png.colorType = 3;
    png.width = 2;
    png.height = 2;
    png.palette = {{255, 0, 0}, {0, 0, 255}};
    png.transparency = {0};
    png.pixels = {0, 1, 1, 0};
    return png;
}

// Every format read through a mounted package: the decoders that decline seek back inside
// descrambled data before the next one tries.
TEST(ImageLoading, ThroughThePackages) {
    qvtest::PackageFolder dir;
    qvtools::BmpSpec bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Palette pal;
    pal.colors32[1] = 0xFF123456u;
    const std::vector<std::uint8_t> zqbmPixels = {1, 2, 3, 255, 4, 5, 6, 255};
    dir.Pack("qavrin.pak", {
                               {"data/image/a.zqbm", qvtools::WriteZQBM(32, 2, 1, 2, zqbmPixels)},
                               {"data/image/b.bmp", qvtools::WriteBMP(bmp)},
                               {"data/image/c.png", qvtools::WritePNG(PalettePng())},
                               {"data/image/p.zqpa", qvtools::WriteZQPA(pal)},
                               {"data/image/junk.png", qvtest::Bytes("not an image at all")},
                           });
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));

    BitmapImage image;
    ASSERT_TRUE(LoadImage(image, "data/image/a.zqbm", false, &set));
    EXPECT_EQ(image.pixels, zqbmPixels);
    // The path differs from the packed name in separators and case, yet it still finds the entry,
    // and the BMP comes back at 32 bits per pixel.
    ASSERT_TRUE(LoadImage(image, "data\\IMAGE\\b.bmp", false, &set));
    EXPECT_EQ(image.bitsPerPixel, 32);
    EXPECT_EQ(image.width, 2u);
    // With true the indexed PNG stays at 8 bits per pixel with its indices as pixels; with false,
    // as in the disk test below, the same file comes out at 32.
    ASSERT_TRUE(LoadImage(image, "data/image/c.png", true, &set));
    EXPECT_EQ(image.bitsPerPixel, 8);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 1, 1, 0}));
    // A file no decoder accepts and a name absent from the package both give false.
    EXPECT_FALSE(LoadImage(image, "data/image/junk.png", false, &set));
    EXPECT_FALSE(LoadImage(image, "data/image/missing.png", false, &set));

    Palette loaded;
    ASSERT_TRUE(LoadPalette(loaded, "data/image/p.zqpa", &set));
    EXPECT_EQ(loaded.colors32[1], 0xFF123456u);
    // A PNG's palette also loads as a palette, with its transparency entry becoming the alpha of
    // colour 0; the 32-bit ZQBM image is refused.
    ASSERT_TRUE(LoadPalette(loaded, "data/image/c.png", &set));
    EXPECT_EQ(loaded.colors32[0], 0x00FF0000u);
    EXPECT_EQ(loaded.colors32[1], 0xFF0000FFu);
    EXPECT_FALSE(LoadPalette(loaded, "data/image/a.zqbm", &set));
}

TEST(ImageLoading, OpenReaderAndDiskWithoutASet) {
    qvtest::TempDir dir;
    const auto png = qvtools::WritePNG(PalettePng());
    dir.Write("c.png", qvtest::AsString(png));
    BitmapImage image;
    ASSERT_TRUE(LoadImage(image, dir.Path("c.png").c_str(), false, nullptr));
    EXPECT_EQ(image.bitsPerPixel, 32);

    FileReader reader;
    ASSERT_TRUE(reader.Open(dir.Path("c.png").c_str()));
    // Each reader that declines must leave the position at 0, so that the PNG reader still starts
    // at the beginning of the file.
    EXPECT_FALSE(ReadZQBM(image, reader));
    EXPECT_EQ(reader.Tell(), 0u);
    EXPECT_FALSE(ReadBMP(image, reader, true));
    EXPECT_EQ(reader.Tell(), 0u);
    ASSERT_TRUE(ReadPNG(image, reader, true));
    EXPECT_EQ(image.bitsPerPixel, 8);
}

}  // namespace
}  // namespace ZQ4
