// strip/lstrip/rstrip/split of the string library, on plain bytes.
#pragma once

#include <string_view>
#include <vector>

namespace sqstd {

// White space is the ASCII set " \t\n\v\f\r".
std::string_view LStrip(std::string_view s);
std::string_view RStrip(std::string_view s);
std::string_view Strip(std::string_view s);

// Splits at every byte found in separators; empty tokens are dropped ("a,,b" gives a and b).
std::vector<std::string_view> Split(std::string_view s, std::string_view separators);

}  // namespace sqstd
