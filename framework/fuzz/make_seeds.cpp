// Writes a seed corpus for the image fuzz targets: one small valid file of every kind each
// decoder takes, made by the project's writers. Usage: make_seeds DIR (creates DIR/<target>/).
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/writers/image_writers.h"
#include "tools/writers/seed_files.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    const qvtools::Bytes ramp = [] {
        qvtools::Bytes b(4 * 3 * 4);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37);
        return b;
    }();
    for (int bits : {8, 16, 24, 32})
        qvtools::PutSeed(root / "fuzz_zqbm", "zqbm" + std::to_string(bits),
                         qvtools::WriteZQBM(static_cast<std::uint8_t>(bits), 3, 3, 4,
                                            std::span(ramp).first(12 * (bits / 8 == 3 ? 4 : bits / 8))));

    ZQ4::Palette palette;
    for (int i = 0; i < 256; ++i) palette.colors32[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    qvtools::PutSeed(root / "fuzz_palette", "zqpa", qvtools::WriteZQPA(palette));

    qvtools::BmpSpec bmp;
    bmp.width = 3;
    bmp.height = 2;
    for (int bits : {8, 24, 32}) {
        bmp.bits = bits;
        bmp.pixels.assign(ramp.begin(), ramp.begin() + 6 * bits / 8);
        bmp.colors.assign(bits == 8 ? 4 : 0, {1, 2, 3});
        qvtools::PutSeed(root / "fuzz_bmp", "bmp" + std::to_string(bits), qvtools::WriteBMP(bmp));
        if (bits == 8) qvtools::PutSeed(root / "fuzz_palette", "bmp8", qvtools::WriteBMP(bmp));
    }
    bmp.bitFields = true;
    bmp.topDown = true;
    qvtools::PutSeed(root / "fuzz_bmp", "bmp32fields", qvtools::WriteBMP(bmp));

    qvtools::PngSpec png;
    png.width = 3;
    png.height = 2;
    struct Kind {
        int type, depth, channels;
    } kinds[] = {{2, 8, 3}, {6, 8, 4}, {6, 16, 8}, {3, 8, 1}, {0, 8, 1}};
    for (const Kind& k : kinds) {
        png.colorType = k.type;
        png.bitDepth = k.depth;
        png.pixels.assign(6 * k.channels, 1);
        png.palette.assign(k.type == 3 ? 3 : 0, {9, 8, 7});
        png.transparency.assign(k.type == 3 ? 2 : 0, 0);
        png.hasKey = k.type == 2;
        const std::string name = "png" + std::to_string(k.type) + "_" + std::to_string(k.depth);
        qvtools::PutSeed(root / "fuzz_png", name, qvtools::WritePNG(png));
        if (k.type == 3) qvtools::PutSeed(root / "fuzz_palette", name, qvtools::WritePNG(png));
    }

    qvtools::DdsSpec dds;
    dds.width = 8;
    dds.height = 4;
    dds.data.assign(qvtools::DxtLevelSize("DXT1", 8, 4), 0x5A);
    qvtools::PutSeed(root / "fuzz_dds", "dxt1", qvtools::WriteDDS(dds));
    dds.fourCC = "DXT5";
    dds.mipCount = 3;
    dds.data.assign(qvtools::DxtLevelSize("DXT5", 8, 4) + 2 * qvtools::DxtLevelSize("DXT5", 2, 1), 0x33);
    qvtools::PutSeed(root / "fuzz_dds", "dxt5mips", qvtools::WriteDDS(dds));
    return 0;
}
