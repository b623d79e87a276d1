// Writes the seed corpus of the effect texture fuzz target: PNG and BMP images behind the header,
// a header whose length skips more than its 16 bytes, and a header alone. Usage:
// make_texture_seeds DIR (creates DIR/fuzz_effect_texture/).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/writers/effect_writer.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/seed_files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "fuzz_effect_texture";
    qvtools::PngSpec png;
    png.colorType = 6;
    png.width = 5;
    png.height = 3;
    png.pixels.assign(5 * 3 * 4, 0x7F);
    qvtools::PutSeed(dir, "png.tex", qvtools::WriteEffectTexture(qvtools::WritePNG(png)));
    qvtools::BmpSpec bmp;
    bmp.width = 4;
    bmp.height = 2;
    bmp.pixels.assign(4 * 2 * 3, 0x20);
    qvtools::PutSeed(dir, "bmp.tex", qvtools::WriteEffectTexture(qvtools::WriteBMP(bmp)));
    // L = 24: eight bytes of padding after the 32-byte header.
    std::vector<std::uint8_t> padded = qvtools::WriteEffectTexture({});
    padded[16] = 24;
    padded.resize(40, 0);
    const auto image = qvtools::WritePNG(png);
    padded.insert(padded.end(), image.begin(), image.end());
    qvtools::PutSeed(dir, "padded.tex", padded);
    qvtools::PutSeed(dir, "header_only.tex", qvtools::WriteEffectTexture({}));
    return 0;
}
