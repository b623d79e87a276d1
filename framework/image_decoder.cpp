#include "framework/image_decoder.h"

#include "framework/bmp_decoder.h"
#include "framework/png_decoder.h"
#include "framework/zqbm.h"

namespace ZQ4 {

bool DecodeImage(BitmapImage& image, ByteSource& source, bool keepIndices) {
    return ReadZQBM(image, source) || ReadBMP(image, source, keepIndices) ||
           ReadPNG(image, source, keepIndices);
}

}  // namespace ZQ4
