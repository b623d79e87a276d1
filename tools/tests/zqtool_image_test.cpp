// zqtool image, run as the program, checked through the game's own decoders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/png_decoder.h"
#include "framework/zqbm.h"
#include "tools/tests/zqtool_run.h"
#include "tools/writers/image_writers.h"

namespace {

namespace fs = std::filesystem;

// Each test runs in the fresh temporary folder that ZqtoolDirTest makes, and that folder is
// removed afterwards.
class ZqtoolImage : public ZqtoolDirTest {
protected:
    // Declaring Write here hides the base class's string Write, so in this fixture Write takes raw
    // bytes and writes them unchanged in binary mode.
    void Write(const std::string& name, const qvtools::Bytes& bytes) const {
        std::ofstream(root_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Puts "image" before the arguments and copies the captured stdout and stderr into output only
    // when a pointer is given; the return is pclose's wait status, so 0 means a clean exit.
    int Run(const std::string& args, std::string* output = nullptr) const {
        const ToolRun run = Zqtool("image " + args);
        if (output) *output = run.out;
        return run.status;
    }
};

// A 3x2 image with three palette entries. The one-entry transparency list gives entry 0 an alpha
// of 0, so under PNG's rules entries 1 and 2 stay opaque.
qvtools::PngSpec PalettePng() {
    qvtools::PngSpec png;
    png.colorType = 3;
    png.width = 3;
    png.height = 2;
    png.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png.transparency = {0};
    png.pixels = {0, 1, 2, 2, 1, 0};
    return png;
}

TEST_F(ZqtoolImage, ConvertsToTheSamePixels) {
    qvtools::PngSpec rgba;
    rgba.colorType = 6;
    rgba.width = 2;
    rgba.height = 2;
    rgba.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const auto png = qvtools::WritePNG(rgba);
    Write("in.png", png);
    ASSERT_EQ(Run(P("in.png") + " " + P("out.zqbm")), 0);

    // The expected pixels come from the game's own PNG reader, so the converted ZQBM must match
    // what the game decodes from the PNG itself.
    ZQ4::BitmapImage want, got;
    ZQ4::MemorySource pngSource(png.data(), png.size());
    ASSERT_TRUE(ZQ4::ReadPNG(want, pngSource, false));
    const auto zqbm = Read("out.zqbm");
    ZQ4::MemorySource zqbmSource(zqbm.data(), zqbm.size());
    ASSERT_TRUE(ZQ4::ReadZQBM(got, zqbmSource));
    EXPECT_EQ(got.bitsPerPixel, 32);
    EXPECT_EQ(got.width, 2u);
    EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(ZqtoolImage, PaletteKeepsIndicesAndWritesZQPA) {
    const auto png = qvtools::WritePNG(PalettePng());
    Write("in.png", png);
    ASSERT_EQ(Run("--palette " + P("out.zqpa") + " " + P("in.png") + " " + P("out.zqbm")), 0);

    const auto zqbm = Read("out.zqbm");
    ZQ4::MemorySource zqbmSource(zqbm.data(), zqbm.size());
    ZQ4::BitmapImage image;
    ASSERT_TRUE(ZQ4::ReadZQBM(image, zqbmSource));
    // With --palette, the bitmap keeps one byte per pixel, holding the PNG's indices unchanged.
    EXPECT_EQ(image.bitsPerPixel, 8);
    EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 1, 2, 2, 1, 0}));

    const auto zqpa = Read("out.zqpa");
    ZQ4::MemorySource zqpaSource(zqpa.data(), zqpa.size());
    ZQ4::Palette palette;
    ASSERT_TRUE(ZQ4::ReadZQPA(palette, zqpaSource));
    // The colours read as alpha, red, green, blue: entry 0 is red with the zero alpha from the
    // transparency list, and entry 2 is opaque blue. The 16-bit 0x83E0 is the top bit plus bits 5
    // to 9, which is opaque full green.
    EXPECT_EQ(palette.colors32[0], 0x00FF0000u);
    EXPECT_EQ(palette.colors32[2], 0xFF0000FFu);
    EXPECT_EQ(palette.colors16[1], 0x83E0);
}

TEST_F(ZqtoolImage, Errors) {
    // The grey image reuses the palette image's size and six pixel bytes, now as greyscale, with
    // the palette and transparency dropped.
    qvtools::PngSpec grey = PalettePng();
    grey.colorType = 0;
    grey.palette.clear();
    grey.transparency.clear();
    Write("grey.png", qvtools::WritePNG(grey));
    qvtools::PngSpec rgb;
    rgb.width = rgb.height = 1;
    rgb.pixels = {1, 2, 3};
    Write("rgb.png", qvtools::WritePNG(rgb));
    // Each case must fail with a nonzero status and print its message; the last two cases test
    // argument parsing, one with no output path and one with an unknown option.
    struct Case {
        std::string args, message;
    } cases[] = {
        {P("missing.png") + " " + P("o.zqbm"), "cannot read"},
        {P("grey.png") + " " + P("o.zqbm"), "not an image the game reads"},
        {"--palette " + P("o.zqpa") + " " + P("rgb.png") + " " + P("o.zqbm"), "needs an 8-bit palette image"},
        {P("rgb.png"), "usage"},
        {"--bogus " + P("rgb.png") + " " + P("o.zqbm"), "unexpected argument"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(Run(c.args, &out), 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // No case leaves an output bitmap behind, not even a case that got past argument parsing.
    EXPECT_FALSE(fs::exists(root_ / "o.zqbm"));
}

}  // namespace
