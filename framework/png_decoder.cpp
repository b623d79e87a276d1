// PNG decoding. libpng reports errors by longjmp, so the functions that call it keep only
// trivially destructible locals; every buffer lives in the caller's Job.
#include "framework/png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace ZQ4 {

namespace {

// Holds every buffer and libpng handle for one decode, so a longjmp out of ReadHeader or ReadRows
// skips no destructors. The destructor frees the read and info structs on every return path of its
// owner.
struct Job {
    ByteSource* source = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool keepIndices = false;
    BitmapImage image;
    std::vector<std::uint8_t> row;
    // Palette with tRNS alpha applied; entries beyond PLTE stay transparent black.
    std::uint8_t plte[256][4] = {};  // B, G, R, A
    int plteCount = 0;
    int trnsCount = 0;
    bool hasKey = false;
    png_color_16 key{};

    ~Job() { png_destroy_read_struct(&png, &info, nullptr); }
};

// This is libpng's read callback. A short read becomes png_error, which reaches Error and longjmps
// back to the armed setjmp, so a truncated file makes the decode return false.
void ReadData(png_structp png, png_bytep dst, png_size_t count) {
    auto* job = static_cast<Job*>(png_get_io_ptr(png));
    if (!job->source->ReadExact(dst, count)) png_error(png, "truncated");
}

// Decoding failures are the caller's to report: libpng prints nothing.
void Warning(png_structp, png_const_charp) {}
// Must not return. Jumping to the current setjmp is what turns any libpng error into a false
// result.
[[noreturn]] void Error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

bool Start(Job& job) {
    std::uint8_t sig[4];
    // Only four signature bytes are checked here. png_set_sig_bytes(4) in ReadHeader tells libpng
    // they are already consumed, and libpng checks the remaining signature bytes itself.
    if (!job.source->ReadExact(sig, 4) || std::memcmp(sig, "\x89PNG", 4) != 0) return false;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Error, Warning);
    if (!job.png) return false;
    job.info = png_create_info_struct(job.png);
    return job.info != nullptr;
}

// Header, palette and transparency; no pixels yet.
bool ReadHeader(Job& job) {
    // setjmp returns nonzero when Error jumps back, and every libpng call below runs under this
    // jump buffer.
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_set_read_fn(job.png, &job, ReadData);
    png_set_sig_bytes(job.png, 4);
    // png_read_info refuses any width or height above kMaxSide before any pixel buffer is sized.
    png_set_user_limits(job.png, BitmapImage::kMaxSide, BitmapImage::kMaxSide);
    png_read_info(job.png, job.info);
    png_colorp plte = nullptr;
    if (png_get_PLTE(job.png, job.info, &plte, &job.plteCount) & PNG_INFO_PLTE) {
        if (job.plteCount > 256) job.plteCount = 256;
        for (int i = 0; i < job.plteCount; ++i) {
            job.plte[i][0] = plte[i].blue;
            job.plte[i][1] = plte[i].green;
            job.plte[i][2] = plte[i].red;
            job.plte[i][3] = 255;
        }
    }
    png_bytep alpha = nullptr;
    png_color_16p key = nullptr;
    if (png_get_tRNS(job.png, job.info, &alpha, &job.trnsCount, &key) & PNG_INFO_tRNS) {
        if (png_get_color_type(job.png, job.info) == PNG_COLOR_TYPE_PALETTE && alpha) {
            if (job.trnsCount > 256) job.trnsCount = 256;
            // Alpha applies only to entries listed in both tRNS and PLTE, and the other entries
            // keep 255. For non-palette images tRNS gives one key colour instead, which only Rgb
            // rows use.
            for (int i = 0; i < job.trnsCount && i < job.plteCount; ++i) job.plte[i][3] = alpha[i];
        } else if (key) {
            job.hasKey = true;
            job.key = *key;
        }
    }
    return true;
}

enum class Kind { Indices, Palette, Rgb, Rgba, Rgba16, None };

Kind Classify(Job& job) {
    if (png_get_interlace_type(job.png, job.info) != PNG_INTERLACE_NONE) return Kind::None;
    const int type = png_get_color_type(job.png, job.info);
    const int depth = png_get_bit_depth(job.png, job.info);
    // The layout is chosen from bits per pixel. For example, 8-bit RGB gives 8*3=24 and becomes
    // Rgb, and 16-bit RGBA gives 16*4=64 and becomes Rgba16. Grey images, palette depths below 8
    // and 16-bit RGB all fall to None and are refused.
    switch (depth * png_get_channels(job.png, job.info)) {
        case 8:
            return type == PNG_COLOR_TYPE_PALETTE ? (job.keepIndices ? Kind::Indices : Kind::Palette)
                                                  : Kind::None;
        case 24:
            return type == PNG_COLOR_TYPE_RGB ? Kind::Rgb : Kind::None;
        case 32:
            return type == PNG_COLOR_TYPE_RGB_ALPHA ? Kind::Rgba : Kind::None;
        case 64:
            return type == PNG_COLOR_TYPE_RGB_ALPHA ? Kind::Rgba16 : Kind::None;
        default:
            return Kind::None;
    }
}

void ConvertRow(Job& job, Kind kind, std::uint8_t* out) {
    const std::uint8_t* in = job.row.data();
    const std::uint32_t w = job.image.width;
    switch (kind) {
        case Kind::Indices:
            std::memcpy(out, in, w);
            break;
        case Kind::Palette:
            // An index past plteCount reads a zero-initialised entry, so it yields transparent
            // black.
            for (std::uint32_t i = 0; i < w; ++i) std::memcpy(out + 4 * i, job.plte[in[i]], 4);
            break;
        case Kind::Rgb:
            for (std::uint32_t i = 0; i < w; ++i, in += 3) {
                // After png_set_bgr, in[0] is blue and in[2] is red. Only the low byte of each key
                // sample is compared, and a match gets alpha 0.
                const bool keyed = job.hasKey && in[2] == (job.key.red & 0xFF) &&
                                   in[1] == (job.key.green & 0xFF) && in[0] == (job.key.blue & 0xFF);
                const std::uint8_t px[4] = {in[0], in[1], in[2], static_cast<std::uint8_t>(keyed ? 0 : 255)};
                std::memcpy(out + 4 * i, px, 4);
            }
            break;
        case Kind::Rgba:
            // png_set_bgr has already put these rows in B, G, R, A order, which is the output
            // layout.
            std::memcpy(out, in, std::size_t{w} * 4);
            break;
        case Kind::Rgba16:  // samples are big-endian: the high byte comes first
            for (std::uint32_t i = 0; i < w; ++i, in += 8) {
                // Keeping the first byte of each big-endian sample keeps its high 8 bits, so a
                // sample of 0xABCD becomes 0xAB.
                const std::uint8_t px[4] = {in[0], in[2], in[4], in[6]};
                std::memcpy(out + 4 * i, px, 4);
            }
            break;
        case Kind::None:
            break;
    }
}

// Rows are read one at a time, and the buffer is reserved only for what the rest of the file could
// inflate to, so a header that promises a huge image costs nothing until its data arrives.
bool ReadRows(Job& job, Kind kind) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    // png_set_bgr must come before png_read_update_info so that the row size and layout reflect
    // it.
    png_set_bgr(job.png);
    png_read_update_info(job.png, job.info);
    const std::size_t rowBytes = png_get_rowbytes(job.png, job.info);
    const std::size_t outRow =
        std::size_t{job.image.stride} * BitmapImage::BytesPerPixel(job.image.bitsPerPixel);
    job.row.resize(rowBytes);
    // Deflate expands at most about 1032 to 1: reserve what the rest of the file can really hold.
    const std::size_t total = outRow * job.image.height;
    // For example, a total of 10,320,000 bytes is reserved only when at least 10,000 bytes remain.
    // Otherwise the buffer grows row by row.
    if (total / 1032 <= job.source->Remaining()) job.image.pixels.reserve(total);
    for (std::uint32_t y = 0; y < job.image.height; ++y) {
        png_read_row(job.png, job.row.data(), nullptr);
        // The buffer grows by one row before that row is converted, and the data pointer is taken
        // again each time because resize may reallocate.
        job.image.pixels.resize(job.image.pixels.size() + outRow);
        ConvertRow(job, kind, job.image.pixels.data() + std::size_t{y} * outRow);
    }
    return true;
}

bool Decode(BitmapImage& out, ByteSource& source, bool keepIndices) {
    Job job;
    job.source = &source;
    job.keepIndices = keepIndices;
    if (!Start(job) || !ReadHeader(job)) return false;
    const Kind kind = Classify(job);
    if (kind == Kind::None) return false;
    // Rows are unpadded: the stride equals the width in pixels.
    job.image.width = job.image.stride = png_get_image_width(job.png, job.info);
    job.image.height = png_get_image_height(job.png, job.info);
    job.image.bitsPerPixel = kind == Kind::Indices ? 8 : 32;
    if (!BitmapImage::PixelBytes(job.image.bitsPerPixel, job.image.width, job.image.height, job.image.stride))
        return false;
    if (!ReadRows(job, kind)) return false;
    // out is written only after every row has decoded, so a failed decode leaves it untouched.
    out = std::move(job.image);
    return true;
}

}  // namespace

bool ReadPNG(BitmapImage& image, ByteSource& source, bool keepIndices) {
    const std::uint64_t start = source.Tell();
    if (Decode(image, source, keepIndices)) return true;
    // The position is restored so that the caller can try another reader from the same byte.
    source.SeekTo(start);
    return false;
}

bool ReadPNGPalette(Palette& palette, ByteSource& source) {
    const std::uint64_t start = source.Tell();
    Job job;
    job.source = &source;
    // PLTE and tRNS are gathered by ReadHeader, and only 8-bit palette images are accepted.
    if (!Start(job) || !ReadHeader(job) || png_get_color_type(job.png, job.info) != PNG_COLOR_TYPE_PALETTE ||
        png_get_bit_depth(job.png, job.info) != 8) {
        source.SeekTo(start);
        return false;
    }
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* c = job.plte[i];
        const bool present = i < job.plteCount;
        const std::uint8_t a = present ? c[3] : 0;
        // The 16-bit colour is opaque whenever alpha is nonzero, so alpha 128 still sets the top
        // bit. Entries past PLTE become 0 in both tables.
        palette.colors16[i] = present ? ToA1R5G5B5(c[0], c[1], c[2], a != 0) : 0;
        palette.colors32[i] = present ? ToA8R8G8B8(c[0], c[1], c[2], a) : 0;
    }
    return true;
}

}  // namespace ZQ4
