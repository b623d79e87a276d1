// Windows-compatible INI files: the lookups of "GetPrivateProfileInt" and "GetPrivateProfileString"
// and the key-by-key writer of the settings programs keep.
// Section and key names match without regard to ASCII case; names and values are trimmed of
// blanks; a value in matching quotes loses them; lines starting with ';' are comments. The first
// matching section and the first matching key in it win. Text is taken as CP932 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::profile {

// Longest string "GetPrivateProfileString" returns (the caller's 256-byte buffer less its NUL).
inline constexpr std::size_t kProfileStringMax = 255;

// The value of key in section of the INI text, or nullopt when either is missing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// Decimal with optional blanks and sign, stopping at the first other character ("12abc" is 12,
// "abc" is 0); an empty value gives def.
int ParseProfileInt(std::string_view value, int def);

// Lookups in a file (UTF-8 OS path). A missing or unreadable file gives the default; the default
// string loses its trailing blanks, as Windows does; results are cut to kProfileStringMax bytes.
std::string ReadProfileString(const std::string& osPath, std::string_view section, std::string_view key,
                              std::string_view def);
int ReadProfileInt(const std::string& osPath, std::string_view section, std::string_view key, int def);

// The INI text with key in section set to value, everything else kept: the first matching key of
// the first matching section is replaced; a missing key is added after the section's last entry, a
// missing section at the end. New lines take the text's line ends ("\r\n" when it has any).
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace platform::profile
