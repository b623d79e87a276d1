// zqtool take: builds a take file of 2D animation sets from its readable JSON description (see
// tools/writers/take_writer.h). Images named by "embed" are read beside the description and
// embedded as "ZQBM".
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/image_decoder.h"
#include "tools/writers/image_writers.h"
#include "tools/writers/take_writer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

// Builds a take file from a JSON description. TakeFileFromJson calls the embed callback for each
// image name it meets. The callback reads the image from the description's folder, decodes it with
// the game's image decoder and re-encodes it as ZQBM. The first error from reading, decoding or
// the JSON aborts the command before anything is written.
int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool take: %s\n", what.c_str());
    return 1;
}

}  // namespace

int CmdTake(int argc, char** argv) {
    if (argc != 2) return BadCommandLine("take", "usage: zqtool take DESCRIPTION.json OUT");
    const std::string description = argv[0];
    const std::string out = argv[1];
    std::vector<std::uint8_t> json;
    if (!ReadAll(description, json)) return Fail("cannot read " + description);

    // Embedded image names resolve against the description's folder, not the current directory.
    const std::filesystem::path folder = std::filesystem::path(description).parent_path();
    // Returns false with error set, and TakeFileFromJson is left to stop and pass that error back.
    auto embed = [&](const std::string& name, qvtools::Bytes& zqbm, std::string& error) {
        const std::string path = (folder / name).string();
        std::vector<std::uint8_t> bytes;
        if (!ReadAll(path, bytes)) {
            error = "cannot read " + path;
            return false;
        }
        ZQ4::MemorySource source(bytes.data(), bytes.size());
        ZQ4::BitmapImage image;
        if (!ZQ4::DecodeImage(image, source, false)) {
            error = path + " is not an image the game reads";
            return false;
        }
        zqbm = qvtools::WriteZQBM(image);
        return true;
    };
    qvtools::TakeFileSpec spec;
    std::string error;
    // The JSON is read as bytes and copied into a string for the parser.
    if (!qvtools::TakeFileFromJson(std::string(json.begin(), json.end()), spec, error, embed))
        return Fail(description + ": " + error);
    if (!WriteAll(out, qvtools::WriteTakeFile(spec))) return Fail("cannot write " + out);
    return 0;
}

}  // namespace zqtool
