// Fuzz target: BMP decoding both ways and the colour-table palette.
#include "framework/bmp_decoder.h"
#include "framework/fuzz/fuzz_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool keepIndices : {false, true}) {
        ZQ4::MemorySource source(data, size);
        ZQ4::BitmapImage image;
        if (ZQ4::ReadBMP(image, source, keepIndices)) fuzz::CopyOut(image);
    }
    ZQ4::MemorySource source(data, size);
    ZQ4::Palette palette;
    ZQ4::ReadBMPPalette(palette, source);
    return 0;
}
