// Fuzz target: "ZQBM" decoding, then copying whatever decoded into a texture-sized buffer; then
// the image and palette loaders from memory and through a package, which must agree.
#include "framework/fuzz/fuzz_copy.h"
#include "framework/fuzz/fuzz_package.h"
#include "framework/zqbm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::MemorySource source(data, size);
    ZQ4::BitmapImage image;
    if (ZQ4::ReadZQBM(image, source)) fuzz::CopyOut(image);
    fuzz::DecodeFromMemoryAndPackage(data, size, fuzz::CopyOut);
    return 0;
}
