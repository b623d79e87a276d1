// Fuzz target: BMP decoding both ways and the colour-table palette; then the image and palette
// loaders from memory and through a package, which must agree.
#include "framework/bmp_decoder.h"
#include "framework/fuzz/fuzz_copy.h"
#include "framework/fuzz/fuzz_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool keepIndices : {false, true}) {
        ZQ4::MemorySource source(data, size);
        ZQ4::BitmapImage image;
        if (ZQ4::ReadBMP(image, source, keepIndices)) fuzz::CopyOut(image);
    }
    ZQ4::MemorySource source(data, size);
    ZQ4::Palette palette;
    ZQ4::ReadBMPPalette(palette, source);
    fuzz::DecodeFromMemoryAndPackage(data, size, fuzz::CopyOut);
    return 0;
}
