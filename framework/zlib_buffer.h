// Single-call zlib buffer functions shared by images, tables, CSV and replays.
#pragma once

#include <cstddef>

namespace ZQ4 {

// Compresses src into dst at zlib's default level (one deflate with Z_FINISH). Returns the
// compressed size, or 0 when dst is too small or zlib fails.
std::size_t ZlibCompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity);

// Inflates one zlib stream from src into dst. Returns the bytes produced, or 0 when the stream is
// damaged, truncated, or does not fit in dstCapacity. A stream that fits exactly succeeds.
std::size_t ZlibUncompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity);

// Upper bound of ZlibCompress's output for srcSize bytes.
std::size_t ZlibCompressBound(std::size_t srcSize);

}  // namespace ZQ4
