// strip and split of the string library.
#include "script/stdlib/strutil.h"

#include "script/stdlib/chartype.h"

namespace sqstd {

// The result is a view into s, not a copy; a string of only white space gives an empty view.
std::string_view LStrip(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string_view RStrip(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsSpace(static_cast<unsigned char>(s[n - 1]))) --n;
    return s.substr(0, n);
}

std::string_view Strip(std::string_view s) {
    return RStrip(LStrip(s));
}

std::vector<std::string_view> Split(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    // The loop runs one past the end so the last token is flushed. For "a,,b" split at ",", the
    // token "a" is taken at index 1, index 2 adds nothing, and "b" is taken at the end.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
            if (i > start) tokens.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

}  // namespace sqstd
