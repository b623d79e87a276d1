// Writes the seed corpus of the resource reference fuzz target: Base64 texture texts and stored
// mesh references, each behind the target's mode byte. Usage: make_reference_seeds DIR.
#include <filesystem>
#include <string>

#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"
#include "tools/writers/seed_files.h"

namespace {

using namespace qvtools;

void Save(const std::filesystem::path& dir, const std::string& name, std::uint8_t mode, const Bytes& body) {
    Bytes bytes{mode};
    PutBytes(bytes, body);
    PutSeed(dir, name, bytes);
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    Save(dir, "argb", 1, Text("2,1,21,AAECAwQFBgc="));
    Save(dir, "dxt1", 1, Text("4,4,827611204,AAECAwQFBgc="));
    Save(dir, "short", 1, Text("3,3,22,/w=="));

    Bytes mesh;
    PutFlaglessBlock(
        mesh, {ActULong("resourceID", 3), ActString("stFilePath", "/m.ifs"), ActString("stFileExt", "ifs")});
    PutU32(mesh, 2);
    for (int i = 0; i < 6; ++i) PutU32(mesh, static_cast<std::uint32_t>(i) * 0x3F800000u / 4u);
    PutU32(mesh, 3);
    for (std::uint32_t i : {0u, 1u, 1u}) PutU32(mesh, i);
    Save(dir, "mesh", 0, mesh);
    Save(dir, "mesh-unsized", 2, mesh);
    Save(dir, "mesh-pieces", 4, mesh);
    return 0;
}
