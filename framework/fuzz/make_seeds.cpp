// Writes a seed corpus for the image, package and key fuzz targets: one small valid file of every
// kind each reader takes, made by the project's writers. Usage: make_seeds DIR (creates
// DIR/<target>/). Every image seed is also a seed of the texture dispatch (fuzz_image_package).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/fuzz/fuzz_package.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/package_writer.h"
#include "tools/writers/seed_files.h"

namespace {

void Write(const std::filesystem::path& dir, const std::string& name, const qvtools::Bytes& bytes) {
    qvtools::PutSeed(dir, name, bytes);
}

// Set by main before the first Put. Put reads it to reach fuzz_image_package, so a Put called
// earlier would write under a relative "fuzz_image_package".
std::filesystem::path g_root;

// An image seed: for its own decoder's target and for the texture dispatch.
void Put(const std::filesystem::path& dir, const std::string& name, const qvtools::Bytes& bytes) {
    Write(dir, name, bytes);
    // The copy is prefixed with its decoder's folder name, so seeds from different decoders cannot
    // clash in the shared folder: dir root/"fuzz_png" with name "png2_8" becomes
    // "fuzz_png_png2_8".
    Write(g_root / "fuzz_image_package", dir.filename().string() + "_" + name, bytes);
}

// The mount target's even form: a package after "ZQPK" and its version byte, behind a 0 byte.
// Header blocks use the identity key the target mounts with.
void PutPackage(const std::string& name, const std::vector<qvtools::PackageFile>& files) {
    std::vector<std::uint8_t> bytes;
    // Exits with 1 when building fails, and also when the result is shorter than 5 bytes, because
    // byte 4 is overwritten next.
    if (!qvtools::BuildPackage(files, fuzz::IdentityPrivateKey(), 1, bytes, nullptr) || bytes.size() < 5) std::exit(1);
    bytes[4] = 0;
    // After byte 4 is set to 0 and the first four bytes are dropped, the seed is [0][bytes 5...].
    // The mount target's Build sees an even first byte and puts "ZQPK" and 1 back in front, which
    // rebuilds the package exactly when its fifth byte was 1.
    Write(g_root / "fuzz_package_mount", name, qvtools::Bytes(bytes.begin() + 4, bytes.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path root = argv[1];
    g_root = root;
    // 48 bytes with byte i = i * 37 mod 256 (0, 37, 74, ...), which covers the largest slice taken
    // below (48 bytes).
    const qvtools::Bytes ramp = [] {
        qvtools::Bytes b(4 * 3 * 4);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37);
        return b;
    }();
    // The slice is 12 bytes times the bytes per pixel, with 24 bits counted as 4 bytes: 8 bits
    // takes 12 bytes, 16 takes 24, and both 24 and 32 take 48.
    for (int bits : {8, 16, 24, 32})
        Put(root / "fuzz_zqbm", "zqbm" + std::to_string(bits),
            qvtools::WriteZQBM(static_cast<std::uint8_t>(bits), 3, 3, 4,
                               std::span(ramp).first(12 * (bits / 8 == 3 ? 4 : bits / 8))));

    ZQ4::Palette palette;
    // Every entry is opaque, and its low byte equals its index, so all 256 colours differ.
    for (int i = 0; i < 256; ++i) palette.colors32[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    Put(root / "fuzz_palette", "zqpa", qvtools::WriteZQPA(palette));

    qvtools::BmpSpec bmp;
    bmp.width = 3;
    bmp.height = 2;
    for (int bits : {8, 24, 32}) {
        bmp.bits = bits;
        // A 3x2 image is 6 pixels: 6 bytes at 8 bits, 18 at 24 and 24 at 32, with no row padding
        // added here.
        bmp.pixels.assign(ramp.begin(), ramp.begin() + 6 * bits / 8);
        // Only the 8-bit BMP gets a colour table (4 entries). That same file is also a palette
        // seed, because the palette loader reads an 8-bit BMP's table.
        bmp.colors.assign(bits == 8 ? 4 : 0, {1, 2, 3});
        Put(root / "fuzz_bmp", "bmp" + std::to_string(bits), qvtools::WriteBMP(bmp));
        if (bits == 8) Put(root / "fuzz_palette", "bmp8", qvtools::WriteBMP(bmp));
    }
    // The loop ends with bits = 32 and its pixels still in place, so this extra seed is a 32-bit
    // BMP that also uses bit fields and stores rows top-down.
    bmp.bitFields = true;
    bmp.topDown = true;
    Put(root / "fuzz_bmp", "bmp32fields", qvtools::WriteBMP(bmp));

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
        // Only the palette image (type 3) gets palette and transparency entries, and only the RGB
        // image (type 2) gets a colour key.
        png.palette.assign(k.type == 3 ? 3 : 0, {9, 8, 7});
        png.transparency.assign(k.type == 3 ? 2 : 0, 0);
        png.hasKey = k.type == 2;
        const std::string name = "png" + std::to_string(k.type) + "_" + std::to_string(k.depth);
        Put(root / "fuzz_png", name, qvtools::WritePNG(png));
        if (k.type == 3) Put(root / "fuzz_palette", name, qvtools::WritePNG(png));
    }

    qvtools::DdsSpec dds;
    dds.width = 8;
    dds.height = 4;
    dds.data.assign(qvtools::DxtLevelSize("DXT1", 8, 4), 0x5A);
    Put(root / "fuzz_dds", "dxt1", qvtools::WriteDDS(dds));
    dds.fourCC = "DXT5";
    dds.mipCount = 3;
    // The DXT mip levels after 8x4 are 4x2 and 2x1, and each rounds up to one 4x4 block, so two
    // 2x1 sizes add up to the same bytes as those two levels.
    dds.data.assign(qvtools::DxtLevelSize("DXT5", 8, 4) + 2 * qvtools::DxtLevelSize("DXT5", 2, 1), 0x33);
    Put(root / "fuzz_dds", "dxt5mips", qvtools::WriteDDS(dds));

    qvtools::JpegSpec jpeg;
    // Neither 9 nor 5 is a multiple of 8, so the decoder meets partial blocks on both the right
    // and bottom edges. There are 135 RGB bytes, patterned by i * 29.
    jpeg.width = 9;
    jpeg.height = 5;
    jpeg.pixels.assign(9 * 5 * 3, 0);
    for (std::size_t i = 0; i < jpeg.pixels.size(); ++i) jpeg.pixels[i] = static_cast<std::uint8_t>(i * 29);
    Put(root / "fuzz_jpeg", "rgb", qvtools::WriteJPEG(jpeg));
    jpeg.progressive = true;
    Put(root / "fuzz_jpeg", "progressive", qvtools::WriteJPEG(jpeg));
    jpeg.grey = true;
    // progressive is reset, so the grey seed is baseline and gives a third distinct form rather
    // than a grey progressive file.
    jpeg.progressive = false;
    jpeg.quality = 50;
    Put(root / "fuzz_jpeg", "grey", qvtools::WriteJPEG(jpeg));

    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    PutPackage("one", {{"a.txt", text("one file")}});
    PutPackage("tree", {{"data/script/boot.nut", text("print(1)")},
                        {"data/image/a.png", text(std::string(300, 'p'))},
                        {"data/image/b.png", text("b")},
                        {"top.txt", text("")}});
    PutPackage("unhashed", {{"x/y.bin", text("no content hash"), false}});

    const qvtools::PrivateKey key = qvtools::GenerateKey(512, 7);
    const std::string pub = qvtools::FormatPublicKey(key);
    Write(root / "fuzz_package_key", "public", text(pub));
    Write(root / "fuzz_package_key", "private", text(qvtools::FormatPrivateKey(key)));
    // The same public key text, with '#' lines around it and an empty line before it.
    Write(root / "fuzz_package_key", "comments", text("# a key\n\n" + pub + "# end\n"));
    return 0;
}
