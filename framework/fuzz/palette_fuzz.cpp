// Fuzz target: every palette source ("ZQPA", BMP colour table, PNG palette) in the loader's order;
// then the image and palette loaders from memory and through a package, which must agree.
#include <cstdint>

#include "framework/fuzz/fuzz_copy.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::Palette palette;
    ZQ4::ReadPalette(palette, source);
    fuzz::DecodeFromMemoryAndPackage(data, size, fuzz::CopyOut);
    return 0;
}
