// Base64 with the standard alphabet and "=" padding, no line breaks (texture dumps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Act {

std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
// Characters outside the alphabet are skipped; the first "=" ends the data; a trailing group of
// one character carries no byte.
std::vector<std::uint8_t> DecodeBase64(std::string_view text);

}  // namespace Act
