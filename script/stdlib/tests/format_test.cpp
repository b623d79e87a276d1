// format(): conversions as the scripts see them, and malformed formats refused with their text.
#include "script/stdlib/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace sqstd {
namespace {

using Value = std::variant<int32_t, float, std::string, std::nullptr_t>;

// Converts like the VM: numbers to each other, strings only to strings.
class Args : public FormatArgs {
public:
    explicit Args(std::vector<Value> v) : v_(std::move(v)) {}
    size_t Count() const override { return v_.size(); }
    bool GetInteger(size_t i, int32_t* out) const override {
        // A float argument converts to an integer by truncation, so 3.9 prints as 3 under %d.
        if (auto p = std::get_if<int32_t>(&v_[i])) return *out = *p, true;
        if (auto p = std::get_if<float>(&v_[i])) return *out = static_cast<int32_t>(*p), true;
        return false;
    }
    bool GetFloat(size_t i, float* out) const override {
        if (auto p = std::get_if<float>(&v_[i])) return *out = *p, true;
        if (auto p = std::get_if<int32_t>(&v_[i])) return *out = static_cast<float>(*p), true;
        return false;
    }
    // Only strings convert; a nullptr value converts to nothing, which is how %c with null is
    // refused.
    bool GetString(size_t i, std::string_view* out) const override {
        if (auto p = std::get_if<std::string>(&v_[i])) return *out = *p, true;
        return false;
    }

private:
    std::vector<Value> v_;
};

// Refusals come back as "error:" plus their text, so successes and refusals compare as one string.
std::string Fmt(std::string_view f, std::vector<Value> v) {
    std::string out;
    const char* err = Format(f, Args(std::move(v)), &out);
    return err ? std::string("error:") + err : out;
}

TEST(Format, Conversions) {
    struct Case {
        const char* format;
        Value arg;
        const char* out;
    } cases[] = {
        {"%d", 42, "42"},
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%05d", 42, "00042"},
        {"%+d", 5, "+5"},
        {"%x", 255, "ff"},
        {"%X", 255, "FF"},
        {"%08x", 48879, "0000beef"},
        {"%o", 8, "10"},
        {"%c", 65, "A"},
        {"%i", 9, "9"},
        {"%x", -1, "ffffffff"},
        {"%u", -1, "4294967295"},
        {"%d", INT32_MIN, "-2147483648"},
        {"%d", 3.9f, "3"},
        {"%f", 3.14159f, "3.141590"},
        {"%.2f", 3.14159f, "3.14"},
        {"%5.1f", 2.26f, "  2.3"},
        {"%e", 12345.678f, "1.234568e+04"},
        {"%g", 0.0001f, "0.0001"},
        {"%g", 1234567.0f, "1.23457e+06"},
        {"%.0f", 2.6f, "3"},
        {"%.3f", 2, "2.000"},
        {"%G", 1e-10f, "1E-10"},
        {"%s", std::string("abc"), "abc"},
        {"%10s", std::string("right"), "     right"},
        {"%-10s|", std::string("left"), "left      |"},
        {"%.3s", std::string("truncate"), "tru"},
        {"%#s", std::string("x"), "x"},
        {"%s", std::string("a\0b", 3), "a"},
        {"%99d", 1, nullptr},
        {"%.99f", 1.0f, nullptr},
    };
    for (const Case& c : cases) {
        std::string got = Fmt(c.format, {c.arg});
        if (c.out) {
            EXPECT_EQ(got, c.out) << c.format;
        } else {
            // Cases with no expected text only check that the format was accepted; the lengths are
            // checked exactly below.
            EXPECT_EQ(got.rfind("error:", 0), std::string::npos) << c.format << " " << got;
        }
    }
    EXPECT_EQ(Fmt("%99d", {1}).size(), 99u);
    // 3e38 has 39 integer digits, so with the point and 99 decimals the output is 139 bytes.
    EXPECT_EQ(Fmt("%.99f", {3e38f}).size(), 39u + 1 + 99);
}

TEST(Format, Sequences) {
    EXPECT_EQ(Fmt("%d-%s-%.1f", {1, std::string("two"), 3.0f}), "1-two-3.0");
    EXPECT_EQ(Fmt("100%%", {}), "100%");
    EXPECT_EQ(Fmt("[%3d%%]", {50}), "[ 50%]");
    EXPECT_EQ(Fmt("plain", {}), "plain");
    // Built from a C literal, the view stops at the NUL, so the format is just "a".
    EXPECT_EQ(Fmt("a\0b%d", {7}), std::string("a"));  // a C literal: the view ends at the NUL
    // An explicit length keeps the NUL and the %d after it, so both reach the output.
    EXPECT_EQ(Fmt(std::string_view("a\0b%d", 5), {7}), std::string("a\0b7", 4));
    // A string argument has no length limit of its own; all 5000 bytes print.
    EXPECT_EQ(Fmt("%s", {std::string(5000, 'x')}).size(), 5000u);
    EXPECT_EQ(Fmt("%d", {1, 2}), "1");  // extra arguments are ignored
}

TEST(Format, StopsAtTheLongestStringTheVmMakes) {
    const std::string big(600, 'x');
    std::string out;
    // 600 + 600 bytes exceeds the 1000-byte maximum, so the call is refused and out never grows
    // past it.
    EXPECT_STREQ(Format("%s%s", Args({big, big}), &out, 1000), "out of memory");
    EXPECT_LE(out.size(), 1000u);
    out.clear();
    // 600 + 1 + 399 is exactly 1000 bytes, which fits.
    EXPECT_STREQ(Format("%s-%s", Args({big, std::string(399, 'y')}), &out, 1000), nullptr);
    EXPECT_EQ(out.size(), 1000u);
    out.clear();
    // Plain format text counts toward the maximum too: 1001 bytes are refused.
    EXPECT_STREQ(Format(std::string(1001, '.'), Args({}), &out, 1000), "out of memory");
}

// The widest conversion of each kind prints no more than FormatBound allows for its text, and a
// string argument adds no more than its own length: the step budget is charged by the bound.
TEST(Format, BoundCoversTheWidestConversions) {
    const float big = std::numeric_limits<float>::max();
    struct Case {
        const char* format;
        Value arg;
    } cases[] = {
        {"%.99f", -big},
        {"%+99.99f", big},
        {"%.99e", -big},
        {"%#.99g", -big},
        {"%#.99G", -std::numeric_limits<float>::denorm_min()},
        {"%.99d", INT32_MIN},
        {"%#.99o", -1},
        {"%#.99x", -1},
        {"%99c", 65},
        {"%-99s", std::string()},
        {"%99s", std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        const std::string* s = std::get_if<std::string>(&c.arg);
        // Each output must fit the bound of the format text plus the full length of any string
        // argument.
        EXPECT_LE(Fmt(c.format, {c.arg}).size(), FormatBound(c.format) + (s ? s->size() : 0)) << c.format;
    }
    // The widest case pins kMaxConversionBytes exactly: a sign, 39 integer digits, a point and 99
    // decimals make 140 bytes.
    EXPECT_EQ(Fmt("%.99f", {-big}).size(), kMaxConversionBytes);
    // The bound of "a%%b" is its four bytes plus two conversion allowances, well above the three
    // bytes it prints.
    EXPECT_EQ(FormatBound("a%%b"), 4 + 2 * kMaxConversionBytes);
}

// Widths and precisions up to 99 are accepted and 100 is refused. A trailing lone % with no
// argument left is reported as missing parameters, not as an invalid format.
TEST(Format, Refusals) {
    struct Case {
        const char* format;
        std::vector<Value> args;
        const char* error;
    } cases[] = {
        {"%d", {}, "not enough paramters for the given format string"},
        {"%d %d", {1}, "not enough paramters for the given format string"},
        {"%d", {std::string("x")}, "integer expected for the specified format"},
        {"%c", {nullptr}, "integer expected for the specified format"},
        {"%f", {std::string("x")}, "float expected for the specified format"},
        {"%s", {1}, "string expected for the specified format"},
        {"%k", {1}, "invalid format"},
        {"%ld", {1}, "invalid format"},
        {"%", {1}, "invalid format"},
        {"%5", {1}, "invalid format"},
        {"%5%", {1}, "invalid format"},
        {"%*d", {1, 2}, "invalid format"},
        {"%*d", {}, "not enough paramters for the given format string"},  // the argument is checked first
        {"abc%", {}, "not enough paramters for the given format string"},
        {"%100d", {1}, "width format too long"},
        {"%99999999999999999999d", {1}, "width format too long"},
        {"%.100f", {1.0f}, "precision format too long"},
        {"%---------------------d", {1}, "format too long"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fmt(c.format, c.args), std::string("error:") + c.error) << c.format;
    }
}

}  // namespace
}  // namespace sqstd
