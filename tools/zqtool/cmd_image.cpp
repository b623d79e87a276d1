// zqtool image: converts an image the game reads (PNG, BMP or "ZQBM") into "ZQBM". With
// --palette, a palette image keeps its indices (an 8-bit "ZQBM") and its palette is written as
// "ZQPA" beside it, so one image can be shown with several palettes.
#include <cstdio>
#include <string>
#include <vector>

#include "framework/image_decoder.h"
#include "tools/writers/image_writers.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool image: %s\n", what.c_str());
    return 1;
}

}  // namespace

int CmdImage(int argc, char** argv) {
    std::string palettePath;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--palette" && i + 1 < argc) {
            palettePath = argv[++i];
        } else if (!s.empty() && s[0] != '-') {
            files.push_back(s);
        } else {
            return BadCommandLine("image", "unexpected argument \"" + s + "\"");
        }
    }
    if (files.size() != 2)
        return BadCommandLine("image", "usage: zqtool image [--palette OUT.zqpa] IN.png OUT.zqbm");
    const std::string& in = files[0];
    const std::string& out = files[1];

    std::vector<std::uint8_t> bytes;
    if (!ReadAll(in, bytes)) return Fail("cannot read " + in);
    const bool keepIndices = !palettePath.empty();
    ZQ4::MemorySource source(bytes.data(), bytes.size());
    ZQ4::BitmapImage image;
    if (!ZQ4::DecodeImage(image, source, keepIndices))
        return Fail(in +
                    ": not an image the game reads (interlaced and grey PNGs, 16-bit RGB and other kinds "
                    "are refused)");
    if (keepIndices) {
        ZQ4::Palette palette;
        ZQ4::MemorySource again(bytes.data(), bytes.size());
        if (image.bitsPerPixel != 8 || !ZQ4::ReadPalette(palette, again))
            return Fail(in + ": --palette needs an 8-bit palette image");
        if (!WriteAll(palettePath, qvtools::WriteZQPA(palette))) return Fail("cannot write " + palettePath);
    }
    if (!WriteAll(out, qvtools::WriteZQBM(image))) return Fail("cannot write " + out);
    return 0;
}

}  // namespace zqtool
