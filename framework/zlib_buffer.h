// Single-call zlib buffer functions shared by images, tables, CSV and replays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZQ4 {

// Compresses src into dst at zlib's default level (one deflate with Z_FINISH). Returns the
// compressed size, or 0 when dst is too small or zlib fails.
std::size_t ZlibCompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity);

// Inflates one zlib stream from src into dst. Returns the bytes produced, or 0 when the stream is
// damaged, truncated, or does not fit in dstCapacity. A stream that fits exactly succeeds.
std::size_t ZlibUncompress(const void* src, std::size_t srcSize, void* dst, std::size_t dstCapacity);

// Whether a zlib stream of `compressed` bytes can inflate to `raw` bytes: deflate expands at most
// about 1032 to 1, plus the stream's own header and check words. A reader checks a declared size
// with it before it allocates, so a few bytes cannot make it zero-fill megabytes.
constexpr bool ZlibCanInflateTo(std::uint64_t compressed, std::uint64_t raw) { return raw <= compressed * 1032 + 64; }

// Upper bound of ZlibCompress's output for srcSize bytes.
std::size_t ZlibCompressBound(std::size_t srcSize);

}  // namespace ZQ4
