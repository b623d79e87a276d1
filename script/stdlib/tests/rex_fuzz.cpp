// Fuzzes the regular-expression compiler and matcher: the first line is the pattern, the rest
// the text to search and match.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/stdlib/rex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string_view pattern = in.substr(0, nl);
    std::string_view text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    const char* error = "";
    auto rex = sqstd::Rex::Compile(pattern, &error);
    if (!rex) return 0;
    sqstd::Rex::Capture m;
    size_t from = 0;
    while (from <= text.size() && rex->Search(text, from, &m)) {
        for (int i = 0; i < rex->SubExpCount(); ++i) {
            const auto& c = rex->SubExp(i);
            // A match may take the terminating NUL, so it can end one past the text.
            if (c.begin >= 0 && (c.begin > c.end || static_cast<size_t>(c.end) > text.size() + 1))
                __builtin_trap();
        }
        from = static_cast<size_t>(m.end) > from ? static_cast<size_t>(m.end) : from + 1;
    }
    rex->Match(text);
    return 0;
}
