// The C interface of the regular expressions.
#include <gtest/gtest.h>

#include <string>

#include "sqstdstring.h"

namespace {

TEST(RexCApi, CompileSearchAndSubExpressions) {
    const SQChar* error = nullptr;
    EXPECT_EQ(sqstd_rex_compile("[a-", &error), nullptr);
    EXPECT_STREQ(error, "invalid range");

    SQRex* rex = sqstd_rex_compile("(\\d+)x(y)?", &error);
    ASSERT_TRUE(rex);
    // The count includes the whole match as index 0, plus the two groups.
    EXPECT_EQ(sqstd_rex_getsubexpcount(rex), 3);
    const char* text = "ab12xc";
    const SQChar *b = nullptr, *e = nullptr;
    ASSERT_TRUE(sqstd_rex_search(rex, text, &b, &e));
    // The search skips "ab" and starts at offset 2. The optional "(y)?" takes nothing because 'c'
    // follows the 'x'.
    EXPECT_EQ(std::string(b, e), "12x");
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 1, &m));
    EXPECT_EQ(std::string(m.begin, static_cast<size_t>(m.len)), "12");
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 2, &m));
    EXPECT_EQ(m.begin, nullptr);  // (y)? took no part
    // Valid indices run from 0 to count minus 1, so index 3 and index -1 are both refused.
    EXPECT_FALSE(sqstd_rex_getsubexp(rex, 3, &m));
    EXPECT_FALSE(sqstd_rex_getsubexp(rex, -1, &m));

    // The range search never looks past its end.
    ASSERT_FALSE(sqstd_rex_searchrange(rex, text, text + 4, &b, &e));
    EXPECT_TRUE(sqstd_rex_match(rex, "7x"));
    // A match must take the whole text, so the trailing 'z' fails it.
    EXPECT_FALSE(sqstd_rex_match(rex, "7xz"));
    sqstd_rex_free(rex);
}

}  // namespace
