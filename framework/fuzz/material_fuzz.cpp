// Fuzz target: ".mat" bodies of every version.
#include <cstddef>
#include <cstdint>

#include "framework/binary_reader.h"
#include "framework/material.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::BinaryReader reader(source);
    const std::int32_t version = reader.I32();
    ZQ4::Material material;
    if (reader.Ok() && !material.Load(reader, version) && !material.names[1].empty())
        __builtin_trap();  // a failed load leaves the material empty
    return 0;
}
