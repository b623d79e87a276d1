// Path normalisation and hashes; see path_hash.h.
#include "framework/path_hash.h"

#include <cstring>

#include "platform/text/text.h"

namespace ZQ4 {

namespace {

constexpr bool IsSeparator(unsigned char c) {
    return c == '/' || c == '\\';
}

// Eight letters 'g'..'v', one hex digit each, most significant first. Any other byte still goes
// into the sum as (signed byte - 'g') with 32-bit wrapping, so odd letters give a fixed value.
std::uint32_t LiteralHash(const char* p) {
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value =
            value * 16u + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(p[i])) - 'g');
    }
    return value;
}

}  // namespace

std::size_t NormalizePath(char* dst, const char* src, std::size_t len) {
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    std::size_t out = 0;
    std::size_t i = 0;
    // A byte at or beyond len is absent: a trailing lone lead byte is copied alone, and nothing
    // past the buffer's last content byte is ever written.
    while (i < len && out < kMaxPathLength) {
        unsigned char c = in[i];
        if (c < 0x80) {
            if (IsSeparator(c) && i + 1 < len && IsSeparator(in[i + 1])) {
                dst[out++] = '\\';
                i += 2;
            } else {
                dst[out++] = c == '/' ? '\\' : platform::text::AsciiToLower(static_cast<char>(c));
                i += 1;
            }
        } else if (platform::text::IsLeadByte(c)) {
            dst[out++] = static_cast<char>(c);
            if (i + 1 < len && out < kMaxPathLength) {
                dst[out++] = static_cast<char>(in[i + 1]);
            }
            i += 2;
        } else {
            dst[out++] = static_cast<char>(c);
            i += 1;
        }
    }
    dst[out] = '\0';
    return out;
}

std::uint32_t HashPath(const char* path, std::size_t len, std::uint32_t seed) {
    if (path == nullptr) return 0;
    while (true) {
        if (len == 0 || len > kMaxPathLength) return 0;
        if (path[0] != '?' || len < 9) break;
        seed = LiteralHash(path + 1);
        if (len == 9) return seed;
        path += 9;
        len -= 9;
    }
    char buf[kPathBufferSize];
    std::size_t n = NormalizePath(buf, path, len);
    std::uint32_t hash = seed;
    for (std::size_t i = 0; i < n; ++i) {
        hash =
            (hash ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(buf[i])))) *
            kFnvPrime;
    }
    return hash;
}

std::uint32_t HashFilePath(const char* path) {
    if (path == nullptr) return 0;
    if (path[0] == '.' && IsSeparator(static_cast<unsigned char>(path[1]))) path += 2;
    return HashPath(path, std::strlen(path));
}

std::uint32_t HashDirectoryPath(const char* path, std::size_t len) {
    if (path == nullptr || len == 0 || len > kMaxPathLength) return 0;
    char buf[kPathBufferSize + 1];
    std::size_t n = NormalizePath(buf, path, len);
    if (n == 0) return 0;
    // Scanned by character: a name ending in 0x95 0x5C still gets its separator.
    if (!platform::text::EndsWithPathSeparator(std::string_view(buf, n))) {
        if (n >= kMaxPathLength) return 0;  // the trailing '\' would not fit
        buf[n++] = '\\';
    }
    return HashBytes(buf, n);
}

std::uint32_t HashBytes(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t hash = kFnvOffsetBasis;
    for (std::size_t i = 0; i < len; ++i) hash = (hash ^ p[i]) * kFnvPrime;
    return hash;
}

}  // namespace ZQ4
