// PNG writer through libpng, into memory.
#include <png.h>

#include <csetjmp>

#include "tools/writers/image_writers.h"

namespace qvtools {

namespace {

// libpng's write callback: the io pointer set in Encode is the caller's Bytes, so each block
// libpng emits is appended to it in order.
void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
// Nothing is buffered outside the vector, so flushing has nothing to do.
void Flush(png_structp) {}
// libpng must not get control back from its error handler; jumping to the setjmp in Encode turns
// any libpng error into a false return.
[[noreturn]] void Error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// Warnings are dropped and do not stop encoding.
void Warning(png_structp, png_const_charp) {}

// Only trivially destructible locals below setjmp; the buffers belong to the caller.
bool Encode(png_structp png, png_infop info, const PngSpec& spec, Bytes& out, std::vector<png_color>& plte,
            std::vector<png_bytep>& rows) {
    // Reached a second time through Error's png_longjmp; out may then hold a partial stream, which
    // WritePNG discards.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, Append, Flush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (!spec.transparency.empty())
        png_set_tRNS(png, info, spec.transparency.data(), static_cast<int>(spec.transparency.size()),
                     nullptr);
    if (spec.hasKey) {
        png_color_16 key{};
        key.red = spec.key[0];
        key.green = spec.key[1];
        key.blue = spec.key[2];
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

Bytes WritePNG(const PngSpec& spec) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Error, Warning);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    Bytes out;
    std::vector<png_color> plte;
    for (const auto& c : spec.palette) plte.push_back({c[0], c[1], c[2]});
    // Channels per pixel from the PNG colour type: 2 (RGB) gives 3, 4 (grey with alpha) gives 2, 6
    // (RGBA) gives 4, and grey and palette images give 1.
    const int channels = spec.colorType == 2 ? 3 : spec.colorType == 4 ? 2 : spec.colorType == 6 ? 4 : 1;
    // Bits are rounded up to whole bytes: width 5, one channel, depth 1 gives (5 + 7) / 8 = 1
    // byte; width 3 RGB at depth 8 gives 9.
    const std::size_t rowBytes = (std::size_t{spec.width} * channels * spec.bitDepth + 7) / 8;
    std::vector<png_bytep> rows(spec.height);
    // The copy is sized to exactly height rows: short pixel data is padded with zeros and extra
    // bytes are ignored, so every row pointer stays inside the buffer.
    Bytes pixels = spec.pixels;
    pixels.resize(rowBytes * spec.height);
    for (std::uint32_t y = 0; y < spec.height; ++y) rows[y] = pixels.data() + y * rowBytes;
    // A null info struct skips encoding; both structs are destroyed either way, and any failure
    // returns empty bytes.
    const bool ok = info && Encode(png, info, spec, out, plte, rows);
    png_destroy_write_struct(&png, &info);
    return ok ? out : Bytes{};
}

}  // namespace qvtools
