// Fuzzes format(): the input is the format string, the arguments a fixed mix of types.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "script/stdlib/format.h"

namespace {

// Six arguments where every third one (indexes 2 and 5) is a string and the rest are numbers at
// extreme values, so formats reach both the type-mismatch refusals and the widest numeric output.
class MixedArgs final : public sqstd::FormatArgs {
public:
    size_t Count() const override { return 6; }
    bool GetInteger(size_t i, int32_t* out) const override {
        if (i % 3 == 2) return false;
        *out = i % 2 ? INT32_MIN : 0x7FFFFFFF;
        return true;
    }
    bool GetFloat(size_t i, float* out) const override {
        if (i % 3 == 2) return false;
        *out = i % 2 ? -3.4e38f : 1e-38f;
        return true;
    }
    bool GetString(size_t i, std::string_view* out) const override {
        if (i % 3 != 2) return false;
        *out = std::string_view("text\0more", 9);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    // The output and any error text are discarded; only the run itself is under test.
    sqstd::Format(std::string_view(reinterpret_cast<const char*>(data), size), MixedArgs(), &out);
    return 0;
}
