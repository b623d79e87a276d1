// Fuzz target: every palette source ("ZQPA", BMP colour table, PNG palette) in the loader's order.
#include <cstdint>

#include "framework/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::Palette palette;
    ZQ4::ReadPalette(palette, source);
    return 0;
}
