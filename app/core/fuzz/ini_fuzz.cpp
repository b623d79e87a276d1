// Fuzz target: INI files. The input is "section\nkey\n" and then the file; the value is looked up
// in the text and in the file as the script functions read it, and parsed as an integer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile/profile.h"
#include "framework/fuzz/fuzz_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t a = all.find('\n');
    const std::size_t b = a == std::string_view::npos ? a : all.find('\n', a + 1);
    if (b == std::string_view::npos) return 0;
    const std::string_view section = all.substr(0, a), key = all.substr(a + 1, b - a - 1);
    const std::string_view text = all.substr(b + 1);

    const auto value = platform::profile::FindProfileValue(text, section, key);
    if (value) platform::profile::ParseProfileInt(*value, 7);
    fuzz::MemoryFile file(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!file.Ok()) return 0;
    const std::string read = platform::profile::ReadProfileString(file.Path(), section, key, "none");
    if (read.size() > platform::profile::kProfileStringMax) __builtin_trap();
    platform::profile::ReadProfileInt(file.Path(), section, key, -1);
    return 0;
}
