// Writes the seed corpus of the take-file fuzz target: one small file of each version from 10 to
// 16, made by the take writer. Usage: make_take_seeds DIR.
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/writers/take_writer.h"

int main(int argc, char** argv) {
    // Exit codes: 2 for a wrong argument count, 1 when the writer rejects the JSON, and 0 after
    // all seven files are written.
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // One take covers a plain layer, a ring with a composite, a skewed layer and an empty layer.
    // It also has box lists of one, one and zero boxes, three points, a second entry with a
    // cylinder layer, and a link entry.
    const char* json = R"({"sources": [1, null], "textures": [{"name": "a.png"}, {"name": "b.png", "region": [0, 0, 4, 4]}],
      "entries": [{"motion": 1, "take": {"keyframes": [
        {"duration": 2, "layers": [{"rect": [0, 0, 4, 4], "colour": [255, 0, 0, 255], "rotation": [0, 0, 30]},
                                   {"texture": 1, "kind": "ring", "ring": [1, 2, 3], "composite": 1},
                                   {"kind": "skewed", "skew": [1, 1], "keep_source": true}, {"empty": true}],
         "boxes": [[[0, 0, 3, 3]], [[1, 1, 2, 2, 45]], []], "points": [[1, 2], [3, 4], [5, 6]]}]}},
        {"next": {"keyframes": [{"layers": [{"kind": "cylinder", "cylinder": [1, 2, 3, 4]}]}]}},
        {"link": [2, 1]}]})";
    qvtools::TakeFileSpec spec;
    std::string error;
    if (!qvtools::TakeFileFromJson(json, spec, error)) return 1;
    for (int version = 10; version <= 16; ++version) {
        spec.version = static_cast<std::uint8_t>(version);
        if (version < 12) spec.textures[1].kind = 0;
        const qvtools::Bytes bytes = qvtools::WriteTakeFile(spec);
        // Files are named take10 to take16 and opened in binary mode, so the writer's bytes land
        // unchanged.
        std::ofstream(dir / ("take" + std::to_string(version)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
