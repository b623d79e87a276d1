/*
 * Implements the decoding entry points declared in image_decoder.h. The FileReader overloads wrap
 * the reader in a ReaderSource and forward to the ByteSource decoders. LoadImage and LoadPalette
 * open the path through a PackageReader, decode from that reader, and write a data-mistake line
 * only when the file opens but is refused.
 */
#include "framework/image_decoder.h"

#include "framework/bmp_decoder.h"
#include "framework/load_log.h"
#include "framework/package_reader.h"
#include "framework/png_decoder.h"
#include "framework/reader_source.h"
#include "framework/zqbm.h"

namespace ZQ4 {

bool DecodeImage(BitmapImage& image, ByteSource& source, bool keepIndices) {
    // The first decoder that accepts wins. BMP and PNG run only after the decoders before them
    // decline, and each starts from the position the previous one left, so every decoder must
    // leave the source where it found it.
    return ReadZQBM(image, source) || ReadBMP(image, source, keepIndices) ||
           ReadPNG(image, source, keepIndices);
}

bool ReadZQBM(BitmapImage& image, FileReader& reader) {
    ReaderSource source(reader);
    return ReadZQBM(image, source);
}

bool ReadBMP(BitmapImage& image, FileReader& reader, bool keepIndices) {
    ReaderSource source(reader);
    return ReadBMP(image, source, keepIndices);
}

bool ReadPNG(BitmapImage& image, FileReader& reader, bool keepIndices) {
    ReaderSource source(reader);
    return ReadPNG(image, source, keepIndices);
}

bool LoadImage(BitmapImage& image, const char* path, bool keepIndices, const PackageSet* set) {
    PackageReader reader;
    // A file that does not open returns false with no line written; only a file that opens and
    // then fails to decode is reported here.
    if (!reader.Open(path, set)) return false;
    ReaderSource source(reader);
    if (DecodeImage(image, source, keepIndices)) return true;
    ReportUnloadedFile("image", path);
    return false;
}

bool LoadPalette(Palette& palette, const char* path, const PackageSet* set) {
    PackageReader reader;
    if (!reader.Open(path, set)) return false;
    ReaderSource source(reader);
    if (ReadPalette(palette, source)) return true;
    ReportUnloadedFile("palette", path);
    return false;
}

}  // namespace ZQ4
