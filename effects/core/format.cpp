// Formatting into bounded texts.
#include "effects/core/format.h"

#include <cstdio>

#include "platform/text/text.h"

namespace Kv {

void CutUtf8(std::string& text, std::size_t maxBytes) {
    platform::text::CutUtf8(text, maxBytes);
}

std::string FormatLimited(std::size_t maxBytes, const char* format, va_list args) {
    va_list copy;
    // vsnprintf consumes its va_list, so a copy measures the text and args stays unused for the
    // real write.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error (a negative result) or an empty result gives an empty string.
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    // size + 1 leaves room for the NUL that vsnprintf writes, which std::string keeps past size().
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    CutUtf8(text, maxBytes);
    return text;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLimited(1023, format, args);
    va_end(args);
    return text;
}

}  // namespace Kv
