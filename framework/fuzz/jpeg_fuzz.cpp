// Fuzz target: JPEG decoding of loose image files.
#include <cstddef>
#include <cstdint>

#include "framework/fuzz/fuzz_copy.h"
#include "framework/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::BitmapImage image;
    if (ZQ4::DecodeJPEG(image, data, size)) fuzz::CopyOut(image);
    return 0;
}
