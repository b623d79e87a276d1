// Fuzz target: ".mat" bodies of every version, from memory and by name through a package; both
// must give the same result.
#include <cstddef>
#include <cstdint>

#include "framework/binary_reader.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/material.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::BinaryReader reader(source);
    const std::int32_t version = reader.I32();
    ZQ4::Material material;
    const bool fromMemory = reader.Ok() && material.Load(reader, version);
    if (!fromMemory && !material.names[1].empty()) __builtin_trap();  // a failed load leaves the material empty

    fuzz::OneFilePackage package("fuzz.mat", data, size);
    if (!package.Ok()) __builtin_trap();
    ZQ4::Material packaged;
    if (packaged.Load("fuzz.mat") != fromMemory) __builtin_trap();
    for (std::size_t i = 0; i < std::size(material.names); ++i) {
        if (fromMemory && packaged.names[i] != material.names[i]) __builtin_trap();
    }
    return 0;
}
