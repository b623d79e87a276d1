// Names handed to the OS: scripts speak CP932 and may use '\' or '/'; Linux wants UTF-8 and '/'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sqstd {

// A CP932 path as a UTF-8 path with '/' separators. A 0x5C that is the trail byte of a
// double-byte character stays part of that character. Null for invalid CP932 or a NUL byte.
std::optional<std::string> NativePath(std::string_view cp932);

// CP932 text (a command, a variable name) as UTF-8; null when invalid or holding a NUL.
std::optional<std::string> NativeText(std::string_view cp932);

// UTF-8 from the OS back to CP932; bytes that do not convert are kept as they are.
std::string ScriptText(std::string_view utf8);

}  // namespace sqstd
