// Path normalisation and the 32-bit path hashes every game file is found by. The hashes are
// part of the package format: packages store only hashes of the paths they hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZQ4 {

constexpr std::uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;

// Paths of 1 to 259 bytes are hashed; the normalised form fits a 260-byte buffer with its NUL.
constexpr std::size_t kMaxPathLength = 259;
constexpr std::size_t kPathBufferSize = 260;

// Lower-cases ASCII letters, turns '/' into '\', collapses separator pairs, and copies
// double-byte CP932 characters unchanged. Reads only src[0, len) and writes at most
// kPathBufferSize bytes to dst (a NUL always ends the output). Returns the output length.
std::size_t NormalizePath(char* dst, const char* src, std::size_t len);

// FNV-1a over the normalised path, bytes sign-extended; "?ghijklmn" stands for a literal hash.
// 0 for len 0 or len > 259.
std::uint32_t HashPath(const char* path, std::size_t len, std::uint32_t seed = kFnvOffsetBasis);

// HashPath of a NUL-terminated path after a leading "./" or ".\"; 0 for null.
std::uint32_t HashFilePath(const char* path);

// Directory listing key: normalised path with a trailing '\', plain FNV-1a (bytes zero-extended).
// 0 for len 0, len > 259, or when the trailing '\' does not fit.
std::uint32_t HashDirectoryPath(const char* path, std::size_t len);

// Plain FNV-1a from the offset basis, bytes zero-extended.
std::uint32_t HashBytes(const void* data, std::size_t len);

}  // namespace ZQ4
