// format(): printf-style formatting of script values with the string library's rules.
// Width and precision take at most two digits, so the output of one conversion is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sqstd {

// The arguments after the format string, read on demand. Get* return false when the argument
// does not have (and cannot be converted to) the wanted type.
class FormatArgs {
public:
    virtual ~FormatArgs() = default;
    virtual size_t Count() const = 0;
    virtual bool GetInteger(size_t i, int32_t* out) const = 0;
    virtual bool GetFloat(size_t i, float* out) const = 0;
    virtual bool GetString(size_t i, std::string_view* out) const = 0;
};

// The most bytes one conversion prints besides a string argument's own bytes: '%.99f' of the
// largest float (39 digits, a point, 99 decimals and a sign).
constexpr size_t kMaxConversionBytes = 140;

// The most bytes Format prints for this format string with arguments that hold no strings; a
// string argument adds at most its own length.
size_t FormatBound(std::string_view format);

// Appends the formatted text to out. Returns null on success, otherwise the error text
// ("invalid format", "width format too long", ...; "out of memory" once out would pass max_size).
const char* Format(std::string_view format, const FormatArgs& args, std::string* out,
                   size_t max_size = std::string::npos);

}  // namespace sqstd
