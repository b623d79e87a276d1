// CP932 <-> UTF-8 at the OS boundary of the io and system libraries.
#include "script/stdlib/os_path.h"

#include "platform/text/text.h"

namespace sqstd {

std::optional<std::string> NativeText(std::string_view cp932) {
    if (cp932.find('\0') != std::string_view::npos) return std::nullopt;
    return platform::text::Cp932ToUtf8(cp932);
}

std::optional<std::string> NativePath(std::string_view cp932) {
    if (cp932.find('\0') != std::string_view::npos) return std::nullopt;
    std::string slashed(cp932);
    for (size_t i = 0; i < slashed.size(); ++i) {
        auto c = static_cast<unsigned char>(slashed[i]);
        if (platform::text::IsLeadByte(c)) {
            ++i;  // the trail byte may be 0x5C
        } else if (c == '\\') {
            slashed[i] = '/';
        }
    }
    return platform::text::Cp932ToUtf8(slashed);
}

std::string ScriptText(std::string_view utf8) {
    if (auto s = platform::text::Utf8ToCp932(utf8)) return *std::move(s);
    return std::string(utf8);
}

}  // namespace sqstd
