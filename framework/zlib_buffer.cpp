// One deflate or inflate call over whole buffers.
#include "framework/zlib_buffer.h"

#include <zlib.h>

#include <climits>

namespace ZQ4 {

std::size_t ZlibCompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity) {
    if (srcSize > UINT_MAX || dstCapacity > UINT_MAX || (srcSize && !src) || !dst) return 0;
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(src));
    zs.avail_in = static_cast<uInt>(srcSize);
    zs.next_out = static_cast<Bytef*>(dst);
    zs.avail_out = static_cast<uInt>(dstCapacity);
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = zs.total_out;
    if (deflateEnd(&zs) != Z_OK || rc != Z_STREAM_END) return 0;
    return produced;
}

// Only a stream that reaches its end counts: a truncated stream is damaged data, not a short
// success, and one that runs out of room does not fit.
std::size_t ZlibUncompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity) {
    if (srcSize > UINT_MAX || dstCapacity > UINT_MAX || !src || !dst) return 0;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return 0;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(src));
    zs.avail_in = static_cast<uInt>(srcSize);
    zs.next_out = static_cast<Bytef*>(dst);
    zs.avail_out = static_cast<uInt>(dstCapacity);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = zs.total_out;
    if (inflateEnd(&zs) != Z_OK || rc != Z_STREAM_END) return 0;
    return produced;
}

std::size_t ZlibCompressBound(std::size_t srcSize) {
    return srcSize > UINT_MAX ? 0 : compressBound(static_cast<uLong>(srcSize));
}

}  // namespace ZQ4
