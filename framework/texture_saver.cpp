/*
 * Saves level 0 of a texture as BMP, DIB, JPEG, PNG, TGA or DDS. SaveTextureToFile checks the
 * format and size, locks level 0 read-only, and converts it into tight top-row-first B, G, R, A
 * rows in Pixels. It then hands those rows to one encoder: libjpeg, libpng, or hand-built TGA, DDS
 * and BMP headers. The bytes go out through AtomicFileWriter. Bad arguments give
 * D3DERR_INVALIDCALL and read or write failures give E_FAIL, with library errors logged and turned
 * back into return values through setjmp.
 */
#include "framework/texture_saver.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/file_writer.h"
#include "platform/gfx/dxt.h"
#include "platform/gfx/format.h"
#include "platform/log/log.h"

namespace ZQ4 {

namespace {

// Little-endian writers; PutU32 writes the low half first, so 54 becomes 36 00 00 00.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFFu);
    PutU16(out, v >> 16);
}

// Level 0 as tight B, G, R, A rows, top row first.
struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
    // Rows have no padding: row y starts at y × width × 4, computed in size_t.
    const std::uint8_t* Row(std::uint32_t y) const { return bgra.data() + std::size_t{y} * width * 4u; }
};

// The formats Convert can turn into B, G, R, A bytes. Anything else is refused before the texture
// is locked.
bool CanConvert(gfx::D3DFORMAT format) {
    return format == gfx::D3DFMT_A8R8G8B8 || format == gfx::D3DFMT_X8R8G8B8 || format == gfx::D3DFMT_A1R5G5B5 ||
           gfx::IsDxt(format);
}

// out.bgra must already hold width × height × 4 bytes. Rows in bits are pitch bytes apart.
void Convert(gfx::D3DFORMAT format, const std::uint8_t* bits, std::size_t pitch, Pixels& out) {
    const std::uint32_t w = out.width, h = out.height;
    if (gfx::IsDxt(format)) {
        gfx::DecodeDxtLevel(format, bits, static_cast<std::uint32_t>(pitch), w, h, out.bgra.data());
        return;
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        // pitch is a size_t, so y × pitch is computed in size_t.
        const std::uint8_t* src = bits + y * pitch;
        std::uint8_t* dst = out.bgra.data() + std::size_t{y} * w * 4u;
        if (format == gfx::D3DFMT_A1R5G5B5) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                // Five bits widen to eight by repeating the top bits: 31 gives 248 | 7 = 255, 16
                // gives 128 | 4 = 132, and 0 stays 0.
                const auto expand = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
                // Blue is in bits 0–4, green in bits 5–9 and red in bits 10–14. Bit 15 gives alpha
                // 255 or 0.
                dst[4 * x + 0] = expand(v & 31u);
                dst[4 * x + 1] = expand((v >> 5) & 31u);
                dst[4 * x + 2] = expand((v >> 10) & 31u);
                dst[4 * x + 3] = (v & 0x8000u) ? 255 : 0;
            }
        } else {
            // 32-bit rows already hold B, G, R, A in memory order and copy as they are. X8R8G8B8
            // then gets alpha 255 in place of its unused byte.
            std::memcpy(dst, src, std::size_t{w} * 4u);
            if (format == gfx::D3DFMT_X8R8G8B8)
                for (std::uint32_t x = 0; x < w; ++x) dst[4 * x + 3] = 255;
        }
    }
}

std::vector<std::uint8_t> EncodeTga(const Pixels& p) {
    std::vector<std::uint8_t> out;
    out.reserve(18 + p.bgra.size());
    // The 18-byte header is these 12 bytes, then 16-bit width and height, depth and descriptor.
    // The sides fit because SaveTextureToFile refuses any side above 0xFFFF.
    const std::uint8_t header[12] = {0, 0, 2};  // no id, no colour map, true colour uncompressed
    out.insert(out.end(), header, header + 12);
    PutU16(out, p.width);
    PutU16(out, p.height);
    out.push_back(32);
    out.push_back(0x28);  // 8 alpha bits, top row first
    out.insert(out.end(), p.bgra.begin(), p.bgra.end());
    return out;
}

std::vector<std::uint8_t> EncodeDds(const Pixels& p) {
    std::vector<std::uint8_t> out;
    out.reserve(128 + p.bgra.size());
    // Magic plus a 124-byte header makes 128 bytes: seven fields, 11 reserved words, a 32-byte
    // pixel format, caps and 4 more zeros.
    out.insert(out.end(), {'D', 'D', 'S', ' '});
    PutU32(out, 124);
    PutU32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    PutU32(out, p.height);
    PutU32(out, p.width);
    // Pitch is width × 4, which fits 32 bits because the width is at most 0xFFFF.
    PutU32(out, p.width * 4u);
    PutU32(out, 0);  // depth
    PutU32(out, 1);  // levels
    for (int i = 0; i < 11; ++i) PutU32(out, 0);
    PutU32(out, 32);           // pixel format size
    PutU32(out, 0x40 | 0x1);   // RGB with alpha
    PutU32(out, 0);            // no four-character code
    PutU32(out, 32);
    PutU32(out, 0x00FF0000u);  // red, green, blue, alpha masks
    PutU32(out, 0x0000FF00u);
    PutU32(out, 0x000000FFu);
    PutU32(out, 0xFF000000u);
    PutU32(out, 0x1000);  // a texture
    for (int i = 0; i < 4; ++i) PutU32(out, 0);
    out.insert(out.end(), p.bgra.begin(), p.bgra.end());
    return out;
}

// mgr must stay the first member. OnJpegError casts info->err back to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's default handler ends the process; come back here instead.
void OnJpegError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    platform::log::Write("texture save: %s", text);
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool EncodeJpeg(const Pixels& p, std::vector<std::uint8_t>& out) {
    // jpeg_mem_dest allocates the output buffer into these. It is released with free on both the
    // success and error paths.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = OnJpegError;
    // A longjmp from OnJpegError returns here with 1. The compressor is destroyed and the false
    // result tells the caller nothing was encoded.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(jpeg);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = 4;
    // JCS_EXT_BGRX reads the B, G, R bytes and skips the fourth, so alpha is dropped from the
    // JPEG.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kSavedJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const; the rows are only read.
        JSAMPROW row = const_cast<JSAMPROW>(p.Row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (jpeg == nullptr) return false;
    out.assign(jpeg, jpeg + size);
    std::free(jpeg);
    return true;
}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    // Each chunk libpng produces is appended to the vector handed to png_set_write_fn.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void OnPngFlush(png_structp) {}
void OnPngError(png_structp png, png_const_charp text) {
    platform::log::Write("texture save: %s", text);
    // This jumps back to the setjmp in EncodePng, which frees both structs and returns false.
    png_longjmp(png, 1);
}

bool EncodePng(const Pixels& p, std::vector<std::uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A failed encode may leave partial bytes in out. The false result keeps them from being
    // written.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, OnPngWrite, OnPngFlush);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // With png_set_bgr, libpng takes the stored B, G, R, A rows as they are, without swapping
    // first.
    png_set_bgr(png);
    for (std::uint32_t y = 0; y < p.height; ++y) png_write_row(png, const_cast<png_bytep>(p.Row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// A 54-byte header (14-byte file header plus 40-byte info header), then 32-bit rows stored bottom
// row first. The input rows are top row first and pitch bytes apart.
std::vector<std::uint8_t> EncodeBmp32(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                                      std::size_t pitch) {
    const std::uint32_t imageSize = width * height * 4u;
    std::vector<std::uint8_t> out;
    out.reserve(54 + std::size_t{imageSize});
    PutU16(out, 0x4D42);  // "BM"
    PutU32(out, imageSize + 54);
    PutU32(out, 0);  // two reserved words
    PutU32(out, 54);
    PutU32(out, 40);
    PutU32(out, width);
    PutU32(out, height);  // positive: bottom row first
    PutU16(out, 1);
    PutU16(out, 32);
    PutU32(out, 0);  // no compression
    PutU32(out, imageSize);
    PutU32(out, 1);  // resolution
    PutU32(out, 1);
    PutU32(out, 0);  // colours used, important
    PutU32(out, 0);
    // y runs from height − 1 down to 0. The test-then-decrement avoids an unsigned wrap when
    // height is 0.
    for (std::uint32_t y = height; y-- > 0;) {
        const std::uint8_t* row = bgra + y * pitch;
        out.insert(out.end(), row, row + std::size_t{width} * 4u);
    }
    return out;
}

bool WriteWholeFile(const char* path, const std::vector<std::uint8_t>& bytes) {
    // The writer takes an unsigned length, so larger buffers are refused.
    if (bytes.size() > std::numeric_limits<unsigned>::max()) return false;
    AtomicFileWriter writer;
    if (!writer.Open(path)) return false;
    // Commit runs only after the whole buffer was written, and any failure returns false without
    // committing.
    if (!writer.Write(bytes.data(), static_cast<unsigned>(bytes.size()))) return false;
    return writer.Commit();
}

gfx::HRESULT SaveTextureToFile(const char* path, std::uint32_t fileFormat,
                               const std::shared_ptr<gfx::Texture>& texture) {
    if (path == nullptr || *path == '\0' || !texture || texture->GetLevelCount() == 0)
        return gfx::D3DERR_INVALIDCALL;
    switch (fileFormat) {
        // BMP and DIB share the default encoder branch, EncodeBmp32.
        case D3DXIFF_BMP:
        case D3DXIFF_DIB:
        case D3DXIFF_JPG:
        case D3DXIFF_PNG:
        case D3DXIFF_TGA:
        case D3DXIFF_DDS:
            break;
        default:
            return gfx::D3DERR_INVALIDCALL;
    }
    gfx::D3DSURFACE_DESC desc{};
    if (gfx::Failed(texture->GetLevelDesc(0, &desc))) return gfx::D3DERR_INVALIDCALL;
    if (!CanConvert(desc.Format)) return gfx::D3DERR_INVALIDCALL;
    // The formats' own limits: TGA's 16-bit sides, and sizes that fit the headers' 32 bits.
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > 0xFFFFu || desc.Height > 0xFFFFu ||
        std::uint64_t{desc.Width} * desc.Height * 4u > 0x7FFFFFFFu)
        return gfx::D3DERR_INVALIDCALL;

    Pixels pixels;
    pixels.width = desc.Width;
    pixels.height = desc.Height;
    pixels.bgra.resize(std::size_t{desc.Width} * desc.Height * 4u);
    gfx::D3DLOCKED_RECT locked{};
    if (gfx::Failed(texture->LockRect(0, &locked, nullptr, gfx::D3DLOCK_READONLY)) || locked.pBits == nullptr) {
        platform::log::Write("texture save: level 0 cannot be read for %s", path);
        return gfx::E_FAIL;
    }
    Convert(desc.Format, static_cast<const std::uint8_t*>(locked.pBits), static_cast<std::size_t>(locked.Pitch),
            pixels);
    // The texture is unlocked right after conversion. Encoding and writing work on the copy.
    texture->UnlockRect(0);

    std::vector<std::uint8_t> bytes;
    // Only JPEG and PNG can fail to encode. The TGA, DDS and BMP writers leave encoded true.
    bool encoded = true;
    switch (fileFormat) {
        case D3DXIFF_JPG:
            encoded = EncodeJpeg(pixels, bytes);
            break;
        case D3DXIFF_PNG:
            encoded = EncodePng(pixels, bytes);
            break;
        case D3DXIFF_TGA:
            bytes = EncodeTga(pixels);
            break;
        case D3DXIFF_DDS:
            bytes = EncodeDds(pixels);
            break;
        default:
            // The rows are tight, so the pitch is width × 4. EncodeBmp32 writes them bottom row
            // first.
            bytes = EncodeBmp32(pixels.bgra.data(), pixels.width, pixels.height, std::size_t{pixels.width} * 4u);
            break;
    }
    if (!encoded || !WriteWholeFile(path, bytes)) {
        platform::log::Write("texture save: cannot write %s", path);
        return gfx::E_FAIL;
    }
    return gfx::D3D_OK;
}

}  // namespace ZQ4
