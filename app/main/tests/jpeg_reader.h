// Decodes the program's JPEG files for the tests that check what they show.
#pragma once
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qavrin::testing {

// Decodes path into rows of pixels in the given colour space (JCS_RGB: three bytes a pixel,
// JCS_GRAYSCALE: one), top row first; false when the file cannot be opened.
inline bool ReadJpeg(const std::string& path, J_COLOR_SPACE space, int* w, int* h,
                     std::vector<std::uint8_t>* pixels) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = space;
    jpeg_start_decompress(&info);
    *w = static_cast<int>(info.output_width);
    *h = static_cast<int>(info.output_height);
    const std::size_t stride = std::size_t(*w) * std::size_t(info.output_components);
    pixels->resize(stride * std::size_t(*h));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->data() + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return true;
}

}  // namespace qavrin::testing
