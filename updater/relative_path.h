// File names from outside (patch lists, update archives, the install journal) as paths inside the
// program folder: relative, of normal components only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

// A file name from outside as a relative path of normal components: backslashes read as "/";
// no empty, ".", ".." or drive (":") component, no device name ("CON", "nul.txt", "COM1" ...) and
// no control character. nullopt otherwise.
std::optional<std::string> CheckedRelativePath(std::string_view name);

// A text from outside fit for a log line: control characters shown as "?".
std::string Printable(std::string_view text);

}  // namespace updater
