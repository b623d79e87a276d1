// Entry points that decode game images and palettes: from any byte source, from an open reader,
// or by path through the packages. Images are tried as "ZQBM", else BMP, else PNG; palettes as
// "ZQPA", else an 8-bit BMP's colour table, else a palette PNG's; each from the same position.
// Decoders run on whichever thread loads (the game thread or a background loader); they share
// nothing.
#pragma once

#include "framework/bitmap_image.h"
#include "framework/byte_source.h"
#include "framework/file_reader.h"
#include "framework/palette.h"

namespace ZQ4 {

class PackageSet;

// keepIndices: 8-bit images stay indices (the caller has a palette for them).
bool DecodeImage(BitmapImage& image, ByteSource& source, bool keepIndices);

// The decoders over an open reader, from its position (restored when they decline).
bool ReadZQBM(BitmapImage& image, FileReader& reader);
bool ReadBMP(BitmapImage& image, FileReader& reader, bool keepIndices);
bool ReadPNG(BitmapImage& image, FileReader& reader, bool keepIndices);

// Opens path with a PackageReader through set (packaged files and whitelisted loose files; a
// null set reads the disk directly) and decodes it.
bool LoadImage(BitmapImage& image, const char* path, bool keepIndices, const PackageSet* set);
// The same for palettes; palette.form is left as the caller set it.
bool LoadPalette(Palette& palette, const char* path, const PackageSet* set);

}  // namespace ZQ4
