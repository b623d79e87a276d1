// CP932 <-> UTF-8 through iconv, and Shift-JIS-aware ASCII case mapping.
#include "platform/text/text.h"

#include <cerrno>
#include <iconv.h>

namespace platform::text {

namespace {

// One conversion descriptor per thread and direction: iconv_t is not safe to share.
class Converter {
public:
    // iconv_open gives (iconv_t)-1 when the pair of encodings is unknown. The descriptor is kept
    // as it is, so every Run then returns nullopt, and the destructor closes only a valid one.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::optional<std::string> Run(std::string_view in) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        // The converter is reused for every call on its thread, so state left by an earlier call,
        // even a failed one, must not carry over.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        std::string out;
        // A first guess of 1.5× plus 8 fits a double-byte CP932 character becoming 3 UTF-8 bytes.
        // Input that grows more, such as half-width katakana (1 byte to 3), goes through the E2BIG
        // growth below.
        out.resize(in.size() * 3 / 2 + 8);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        size_t used = 0;
        while (true) {
            // dst is recomputed each pass because resize may move the string's storage. src and
            // srcLeft stay where iconv left them, so the call goes on from there.
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return std::nullopt;  // EILSEQ or EINVAL: invalid or truncated
            out.resize(out.size() * 2 + 16);
        }
        // Flush any pending output of a stateful encoding.
        while (true) {
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            size_t r = iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return std::nullopt;
            out.resize(out.size() * 2 + 16);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

std::string MapAscii(std::string_view s, char (*map)(char)) {
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        // A lead byte as the last byte makes i pass the end, and the loop stops.
        if (IsLeadByte(static_cast<unsigned char>(out[i]))) {
            ++i;  // leave the trail byte alone
            continue;
        }
        out[i] = map(out[i]);
    }
    return out;
}

}  // namespace

// The scan must start at the front: whether 0x5C is a separator depends on the bytes before it.
// For example, "a/\x95\x5C" gives 1.
std::size_t LastPathSeparator(std::string_view cp932) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < cp932.size(); ++i) {
        if (IsLeadByte(static_cast<unsigned char>(cp932[i]))) {
            ++i;
        } else if (IsPathSeparator(cp932[i])) {
            last = i;
        }
    }
    return last;
}

bool EndsWithPathSeparator(std::string_view cp932) {
    const std::size_t last = LastPathSeparator(cp932);
    return last != std::string_view::npos && last + 1 == cp932.size();
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
    // thread_local gives each thread its own descriptor, which is what keeps these calls usable
    // from several threads.
    thread_local Converter conv("UTF-8", "CP932");
    return conv.Run(cp932);
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
    thread_local Converter conv("CP932", "UTF-8");
    return conv.Run(utf8);
}

std::optional<std::string> Utf16BeToUtf8(std::string_view utf16be) {
    thread_local Converter conv("UTF-8", "UTF-16BE");
    return conv.Run(utf16be);
}

std::string AsciiLower(std::string_view cp932) {
    return MapAscii(cp932, [](char c) { return AsciiToLower(c); });
}

std::string AsciiUpper(std::string_view cp932) {
    return MapAscii(cp932, [](char c) { return AsciiToUpper(c); });
}

}  // namespace platform::text
