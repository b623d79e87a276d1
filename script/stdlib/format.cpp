// format(): parses each conversion, checks it, and lets the C library print one value at a time.
#include "script/stdlib/format.h"

#include <cstdio>
#include <vector>

#include "script/stdlib/chartype.h"

namespace sqstd {

namespace {

// Checked before the conversion letter is added: '%' and 18 flags make 19 characters and pass,
// while a 19th flag fails.
constexpr size_t kMaxSpec = 20;   // a whole conversion, '%' to the conversion letter
// Caps width and precision at 99, which is what lets kMaxConversionBytes bound one conversion's
// output.
constexpr size_t kMaxDigits = 2;  // of a width or a precision

// n excludes the terminating NUL, so n < 128 means the text fit in the stack buffer. Longer
// output, such as "%.99f" of the largest float at 139 bytes, is printed again into n + 1 heap
// bytes. A negative n appends nothing.
template <typename T>
void Print(std::string* out, const std::string& spec, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out->append(small, static_cast<size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out->append(big.data(), static_cast<size_t>(n));
}

}  // namespace

// Every '%' is counted, so each "%%" pair counts twice and the bound can only over-estimate. The
// format's own length also covers its spec characters, which are never printed.
size_t FormatBound(std::string_view format) {
    size_t conversions = 0;
    for (char c : format) {
        if (c == '%') ++conversions;
    }
    return format.size() + conversions * kMaxConversionBytes;
}

// Plain bytes are copied, "%%" becomes '%', and any other '%' becomes one C conversion printed
// with the next argument. On an error, the text already appended stays in out.
const char* Format(std::string_view format, const FormatArgs& args, std::string* out, size_t max_size) {
    size_t next_arg = 0;
    size_t i = 0;
    while (i < format.size()) {
        // Checked before each step, so out can pass max_size by at most one byte or one conversion
        // before this check or the final one reports it.
        if (out->size() > max_size) return "out of memory";
        char c = format[i];
        if (c != '%') {
            out->push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out->push_back('%');
            i += 2;
            continue;
        }
        // a conversion needs an argument before its text is even looked at
        if (next_arg >= args.Count()) return "not enough paramters for the given format string";
        std::string spec = "%";
        ++i;
        bool sharp = false;
        while (i < format.size() && (format[i] == '-' || format[i] == '+' || format[i] == ' ' ||
                                     format[i] == '#' || format[i] == '0')) {
            if (format[i] == '#') sharp = true;
            spec.push_back(format[i++]);
            if (spec.size() >= kMaxSpec) return "format too long";
        }
        size_t digits = 0;
        // '0' was taken as a flag above, so "%0005d" passes with width 5, while "%123d" fails on
        // its third digit.
        while (i < format.size() && IsDigit(static_cast<unsigned char>(format[i]))) {
            if (++digits > kMaxDigits) return "width format too long";
            spec.push_back(format[i++]);
        }
        if (i < format.size() && format[i] == '.') {
            spec.push_back(format[i++]);
            digits = 0;
            while (i < format.size() && IsDigit(static_cast<unsigned char>(format[i]))) {
                if (++digits > kMaxDigits) return "precision format too long";
                spec.push_back(format[i++]);
            }
        }
        // This check counts width and precision too: '%', 16 flags and "12" make 19 and pass,
        // while adding ".3" makes 21 and fails.
        if (spec.size() >= kMaxSpec) return "format too long";
        if (i >= format.size()) return "invalid format";
        char conv = format[i++];
        enum { kInt, kFloat, kString } kind;
        switch (conv) {
            case 'd':
            case 'i':
            case 'c':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                kind = kInt;
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                kind = kFloat;
                break;
            case 's':
                kind = kString;
                break;
            // Length modifiers such as 'l' and a '*' width arrive here as the letter and are
            // refused.
            default:
                return "invalid format";
        }
        size_t arg = next_arg++;
        if ((conv == 'c' || conv == 's') && sharp) {
            // '#' means nothing for characters and strings; keep the C library away from it.
            std::string clean;
            for (char s : spec) {
                if (s != '#') clean.push_back(s);
            }
            spec.swap(clean);
        }
        spec.push_back(conv);
        switch (kind) {
            case kInt: {
                int32_t v;
                if (!args.GetInteger(arg, &v)) return "integer expected for the specified format";
                if (conv == 'c' || conv == 'd' || conv == 'i') {
                    Print(out, spec, static_cast<int>(v));
                } else {  // o u x X take the 32-bit pattern
                    // For example, -1 with "%x" prints "ffffffff".
                    Print(out, spec, static_cast<unsigned>(static_cast<uint32_t>(v)));
                }
                break;
            }
            case kFloat: {
                float v;
                if (!args.GetFloat(arg, &v)) return "float expected for the specified format";
                Print(out, spec, static_cast<double>(v));
                break;
            }
            case kString: {
                std::string_view v;
                if (!args.GetString(arg, &v)) return "string expected for the specified format";
                // The C library stops at the first NUL, as scripts have always seen.
                std::string z(v.substr(0, v.find('\0')));
                // Nothing has been appended in this iteration, and the loop head checked
                // out->size() <= max_size, so the subtraction cannot wrap. Only the truncated text
                // is measured; width padding adds at most 99 more bytes.
                if (z.size() > max_size - out->size()) return "out of memory";
                Print(out, spec, z.c_str());
                break;
            }
        }
    }
    // Catches what the last conversion or byte pushed past max_size.
    if (out->size() > max_size) return "out of memory";
    return nullptr;
}

}  // namespace sqstd
