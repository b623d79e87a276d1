// JPEG writer through libjpeg, into memory.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "tools/writers/image_writers.h"

namespace qvtools {

namespace {

// mgr comes first so that libjpeg's err pointer, which points at mgr, can be cast back to reach
// jump.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Used as error_exit, it returns to the setjmp in Encode, which then returns false, instead of
// letting libjpeg's default handler exit.
[[noreturn]] void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

// Only trivially destructible locals below setjmp; the buffers belong to the caller.
bool Encode(jpeg_compress_struct& info, const JpegSpec& spec, unsigned char** out, unsigned long* size) {
    // setjmp gives 0 on the first pass and 1 when OnError jumps back.
    if (setjmp(reinterpret_cast<ErrorJump*>(info.err)->jump)) return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = spec.width;
    info.image_height = spec.height;
    info.input_components = spec.grey ? 1 : 3;
    info.in_color_space = spec.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, spec.quality, TRUE);
    if (spec.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = std::size_t{spec.width} * static_cast<std::size_t>(info.input_components);
    while (info.next_scanline < info.image_height) {
        // Row offsets stay within pixels because WriteJPEG checked their size first.
        JSAMPROW row = const_cast<JSAMPROW>(spec.pixels.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

Bytes WriteJPEG(const JpegSpec& spec) {
    const std::size_t need = std::size_t{spec.width} * spec.height * (spec.grey ? 1 : 3);
    // A zero width or height, or too few pixel bytes, gives empty output.
    if (spec.width == 0 || spec.height == 0 || spec.pixels.size() < need) return {};
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnError;
    error.mgr.emit_message = Quiet;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = Encode(info, spec, &out, &size);
    // Runs whether or not encoding succeeded; the memory buffer is released separately with free,
    // which also accepts a null pointer.
    jpeg_destroy_compress(&info);
    Bytes bytes;
    if (ok && out != nullptr) bytes.assign(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace qvtools
