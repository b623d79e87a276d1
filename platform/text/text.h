// Code page 932 (Shift-JIS) text: the game's strings are CP932 bytes, the OS speaks UTF-8.
// Lead-byte scanning is our own so that a trail byte equal to '\\' (0x5C) is never taken for a
// separator; conversions go through iconv. Case mapping is ASCII-only on purpose: paths and
// keys must map the same way whatever the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// First byte of a double-byte CP932 character.
constexpr bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || c >= 0xE0; }

// Path separators ('/' or '\\') found by scanning characters, so the trail byte 0x5C of a
// double-byte character (0x95 0x5C) is never one. A trailing lone lead byte is one character.
constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
// Position of the last separator, or npos.
std::size_t LastPathSeparator(std::string_view cp932);
bool EndsWithPathSeparator(std::string_view cp932);

// Converts between CP932 and UTF-8. Invalid or truncated input gives nullopt, never a partial
// result. Thread-safe.
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
std::optional<std::string> Utf8ToCp932(std::string_view utf8);
// CP932 text for a line a person reads (a path, a name): as UTF-8, or as it is when it is not CP932.
inline std::string Cp932ToUtf8OrAsIs(std::string_view cp932) {
    return Cp932ToUtf8(cp932).value_or(std::string(cp932));
}
// Big-endian UTF-16 (font name tables) to UTF-8; nullopt for an odd length or an unpaired
// surrogate.
std::optional<std::string> Utf16BeToUtf8(std::string_view utf16be);

// Cuts UTF-8 text to at most maxBytes without splitting a character: the cut backs off over
// continuation bytes (10xxxxxx) to the start of one.
inline void CutUtf8(std::string& utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) return;
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    utf8.resize(end);
}

constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// ASCII case mapping of CP932 text: the trail byte of a double-byte character is left alone
// (0x81 0x61 must not become 0x81 0x41).
std::string AsciiLower(std::string_view cp932);
std::string AsciiUpper(std::string_view cp932);

}  // namespace platform::text
