// strip and split.
#include "script/stdlib/strutil.h"

#include <gtest/gtest.h>

#include <string>

namespace sqstd {
namespace {

std::string Joined(std::string_view s, std::string_view seps) {
    std::string out;
    for (auto t : Split(s, seps)) out += "[" + std::string(t) + "]";
    return out;
}

TEST(StrUtil, Split) {
    struct Case {
        const char* text;
        const char* seps;
        const char* out;
    } cases[] = {
        {"a,b,c", ",", "[a][b][c]"},
        {"a b;c", " ;", "[a][b][c]"},
        {"abc", ",", "[abc]"},
        {"", ",", ""},
        {"a,,b,", ",", "[a][b]"},
        {",,,", ",", ""},
        {"1.2-3;4/5", ".-/;", "[1][2][3][4][5]"},
        {"abc", "", "[abc]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Joined(c.text, c.seps), c.out) << c.text;
    // A separator byte inside the text of a NUL-holding string still splits.
    EXPECT_EQ(Joined(std::string_view("a\0b", 3), std::string_view("\0", 1)), "[a][b]");
}

TEST(StrUtil, Strip) {
    EXPECT_EQ(Strip("  \t hello world \n "), "hello world");
    EXPECT_EQ(LStrip("   left "), "left ");
    EXPECT_EQ(RStrip(" right   "), " right");
    EXPECT_EQ(Strip("    "), "");
    EXPECT_EQ(Strip(""), "");
    EXPECT_EQ(Strip("\v\fa  b\r"), "a  b");
    EXPECT_EQ(Strip("\xa0x\xa0"), "\xa0x\xa0");  // bytes above ASCII are not white space
}

}  // namespace
}  // namespace sqstd
