// Writes the seed corpus of the effect resource fuzz target with the effect writer. Usage:
// make_seeds DIR (creates DIR/fuzz_effect_resource/).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/writers/effect_writer.h"

namespace {

void Put(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "fuzz_effect_resource";
    std::filesystem::create_directories(dir);

    qvtools::EffectFile all;
    for (int kind = 1; kind <= Kv::kEffectKindCount; ++kind) {
        qvtools::EffectEntry* e = all.Add(Kv::FindKind(kind)->name);
        qvtools::SetEffectTexture(all, e->record, 1, "tex" + std::to_string(kind));
    }
    Put(dir, "all_kinds", qvtools::WriteEffectFile(all));

    qvtools::EffectFile shortEntries;
    shortEntries.headerSize = 2;
    shortEntries.Add("ZANBBD")->size = 8;
    shortEntries.Add("RING")->size = 230;
    Put(dir, "short_entries", qvtools::WriteEffectFile(shortEntries));

    // A circle emitter (its plane byte is checked) and a name in code page 932.
    qvtools::EffectFile circle;
    qvtools::EffectEntry* e = circle.Add("PARTICLE");
    qvtools::SetEffectField(e->record, "shape", {2});
    qvtools::SetEffectField(e->record, "circlePlane", {5});
    qvtools::SetEffectTexture(circle, e->record, 1, "\x89\xCE\x89\xD4");
    Put(dir, "circle_cp932_name", qvtools::WriteEffectFile(circle));

    qvtools::EffectFile empty;
    Put(dir, "empty", qvtools::WriteEffectFile(empty));
    return 0;
}
