// printf-style formatting with the effects library's length limits.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Kv {

// At most 1023 bytes; longer results are cut there (at a UTF-8 character boundary).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// At most maxBytes bytes of the formatted text, cut at a UTF-8 character boundary.
std::string FormatLimited(std::size_t maxBytes, const char* format, va_list args);
// Cuts text to at most maxBytes without splitting a UTF-8 character.
void CutUtf8(std::string& text, std::size_t maxBytes);

}  // namespace Kv
