// Fuzz target: the chip file reader of tile resources (records of any size, attached objects,
// both texture-entry forms). Whatever it reads must be bounded by the input and consistent.
#include <cstddef>
#include <cstdint>
#include <span>

#include "act/content/fuzz/fuzz_host.h"
#include "act/content/tile_resource.h"
#include "act/core/memory_file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static actfuzz::Host host;
    Act::TileHolder chips;
    auto reader = Act::MemoryFileIO::Reader(std::span(data, size));
    const bool ok = chips.Read(reader.get());
    // Every chip took at least its size word, every texture at least four bytes.
    if (chips.chips.size() * 4 + chips.textures.size() * 4 > size) __builtin_trap();
    if (ok && chips.textureLoadFlags.size() != chips.textures.size()) __builtin_trap();
    for (const auto& [id, chip] : chips.chips) {
        if (chip.chipID != id) __builtin_trap();
    }
    return 0;
}
