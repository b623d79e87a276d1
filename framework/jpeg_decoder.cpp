// libjpeg-turbo decoding. libjpeg reports errors through error_exit, which must not return: it
// jumps back to DecodeInto, whose frame holds no object with a destructor.
#include "framework/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: jerror.h needs its types.
#include <jerror.h>

namespace ZQ4 {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void OnMessage(j_common_ptr) {}

// Every 8x8 block of a scanned component costs at least one bit, and a component sampled four
// times finer each way covers sixteen times the pixels: no whole file holds more pixels per byte.
// Checked before anything is allocated, so a short file cannot claim a huge image.
constexpr std::uint64_t kMaxPixelsPerByte = 8 * 64 * 16;

// Data that ends early, inside the file or inside a scan, would otherwise decode as blank blocks:
// refusing it keeps the work bounded by the input's size.
void OnEmit(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) OnError(info);
}

// Fills out with B, G, R, 255 pixels. Only plain data lives in this frame.
bool DecodeInto(std::vector<std::uint8_t>* out, std::uint32_t* width, std::uint32_t* height,
                const std::uint8_t* data, std::size_t size) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.output_message = OnMessage;
    errors.base.emit_message = OnEmit;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        info.image_width > BitmapImage::kMaxSide || info.image_height > BitmapImage::kMaxSide ||
        std::uint64_t{info.image_width} * info.image_height > std::uint64_t{size} * kMaxPixelsPerByte) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    *width = info.output_width;
    *height = info.output_height;
    out->assign(std::size_t{info.output_width} * info.output_height * 4, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->data() + std::size_t{info.output_scanline} * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJPEG(BitmapImage& image, const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < 3 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    if (!DecodeInto(&pixels, &width, &height, data, size)) return false;
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    image.Clear();
    image.bitsPerPixel = 32;
    image.width = image.stride = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

}  // namespace ZQ4
