// Regular expressions as Squirrel 3.0 matches them: tables of searches, records and matches,
// refused patterns with their texts, and the bounds on hostile input.
#include "script/stdlib/rex.h"

#include <gtest/gtest.h>

#include <string>

namespace sqstd {
namespace {

std::string SearchText(const char* pattern, const std::string& text, size_t from = 0) {
    const char* error = "";
    auto rex = Rex::Compile(pattern, &error);
    if (!rex) return std::string("error:") + error;
    Rex::Capture m;
    if (!rex->Search(text, from, &m)) return "none";
    return text.substr(m.begin, m.end - m.begin);
}

TEST(Rex, SearchTable) {
    struct Case {
        const char* pattern;
        std::string text;
        const char* found;
    } cases[] = {
        {"\\w+", "  word_1 x", "word_1"},
        {"\\s+", "a \t b", " \t "},
        {"\\d\\d", "x7y42", "42"},
        {"\\D+", "123abc456", "abc"},
        {"\\a+", "12abC3", "abC"},
        {"\\A+", "ab12;c", "12;"},
        {"\\x+", "zzBeEfg", "BeEf"},
        {"\\p+", "ab.,!cd", ".,!"},
        {"\\l+", "ABcdE", "cd"},
        {"\\u+", "abCDe", "CD"},
        {"\\c",
         "a\x01"
         "b",
         "\x01"},
        {"\\W", "ab\xe3z", "\xe3"},  // bytes from 0x80 belong to the negations only
        {"^ab", "abab", "ab"},
        {"^b", "abab", "none"},
        {"b$", "abab", "b"},
        {"\\.", "a.b", "."},
        {"[c-f]+", "abcdefgh", "cdef"},
        {"[^a-c]+", "abcdefabc", "def"},
        {"[-+*/]", "x*y", "*"},
        {"[\\d_]+", "ab_12c", "_12"},
        {"[\\]]", "a]", "]"},
        {"[\\b]", "abc", "b"},  // in a class, \b is the letter
        {"cat|dog", "hotdog", "dog"},
        {"a|ab|abc", "abc", "a"},
        {"a.*b", "xaxxbyyb", "axxb"},  // a repeat stops where the next element can match
        {"a.*", "xaxxb", "axxb"},
        {"o+", "foooo", "oooo"},
        {"ab?c", "xacx", "ac"},
        {"ab*c", "abbbc", "abbbc"},
        {"a{2}", "aaaa", "aa"},
        {"a{2,}", "baaaa", "aaaa"},
        {"a{1,3}", "aaaaa", "aaa"},
        {"x{0}y", "xy", "y"},
        {"a{2,1}", "aaa", "none"},
        {"(ab)+", "ababab", "ababab"},
        {"(?:ab)+c", "xababc", "ababc"},
        {"a*b*c", "aabbc", "aabbc"},  // a follower that may match nothing is not looked at
        {"\\t\\n", "a\t\nb", "\t\n"},
        {"(a*)*b", "aab", "aab"},
        {"zzz", "abc", "none"},
        {"^*", "*a", "*"},  // after '^' a quantifier is a literal
        {"*a", "x*a", "*a"},
        {"|", "a|b", "|"},
        {"a*?", "aa?", "aa?"},  // after a quantifier, '?' starts a literal
        {"a+{", "aa{", "aa{"},
        {"", "abc", "none"},  // the empty pattern never matches
        {"\\", "a\\b", "none"},  // a pattern ending in a lone backslash compiles, never matches
        {"abc\\", std::string("abc\\\0", 5), "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchText(c.pattern, c.text), c.found) << "pattern " << c.pattern << " on " << c.text;
    }
}

TEST(Rex, SearchFromOffsetTreatsOffsetAsBeginning) {
    EXPECT_EQ(SearchText("[0-9]+", "abc 123 def 4567", 7), "4567");
    EXPECT_EQ(SearchText("^d", "abcd", 3), "d");
    EXPECT_EQ(SearchText("x", "abc", 3), "none");
    EXPECT_EQ(SearchText("x", "abc", 4), "none");  // past the end: no match, no read
}

// Offsets of the search, then the records capture() reads (an unrecorded or empty one as
// [0,0]), then whether match() takes the whole text.
TEST(Rex, SearchCaptureAndMatchTable) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* search;
        const char* records;
        bool match;
    } cases[] = {
        {"a.*b", "axbxb", "0-3", "[0,3]", false},
        {"a.*b$", "axbxb", "none", "", false},
        {"a.*", "axbxb", "0-5", "[0,5]", true},
        {".*foo", "xfoofoo", "0-4", "[0,4]", false},
        {"a*", "bbb", "0-0", "[0,0]", false},
        {"a*", "", "none", "", true},  // no search starts at the end, so "" never matches
        {"$", "abc", "none", "", false},
        {"a{1,2}", "aaaa", "0-2", "[0,2]", false},
        {"a{2,3}b", "aaaab", "1-5", "[1,5]", false},
        {"(a)*", "aaa", "0-3", "[0,3][0,1]", true},  // a group records its first pass
        {"(a|b)+", "abba", "0-4", "[0,4][0,1]", true},
        {"((a)b)(c)", "abc", "0-3", "[0,3][0,2][0,1][0,0]", true},  // not after a nested group
        {"(x)?y", "y", "0-1", "[0,1][0,0]", true},
        {"x(a*)y", "xy", "0-2", "[0,2][0,0]", true},
        {"(a|ab)c", "abc", "none", "", false},  // no going back into an alternation
        {"(|a)b", "ab", "none", "", false},      // the branch is "|a"
        {"b^", "ab^", "1-3", "[1,3]", false},    // '^' inside a sequence is a literal
        {"\\bfoo", "a foo", "none", "", false},  // \b looks at the byte here and the next one
        {"foo\\b", "foo bar", "0-3", "[0,3]", false},
        {"o\\b", "foo bar", "1-2", "[1,2]", false},
        {"o\\B", "foo bo", "none", "", false},
        {"a.", "a", "0-2", "[0,2]", false},  // '.' takes the terminating NUL
        {"b[^a]", "b", "0-2", "[0,2]", false},
        {"a\\D", "a", "0-2", "[0,2]", false},
        {"(\\d+)-(\\d+)", "tel 12-345", "4-10", "[4,10][4,6][7,10]", false},
        {"(a)x|ab", "ab", "0-2", "[0,2][0,1]", true},  // a failed branch's record stays
        {"(\\w+)=(\\w+)", "x key=value y", "2-11", "[2,11][2,5][6,11]", false},
    };
    for (const Case& c : cases) {
        const char* error = "";
        auto rex = Rex::Compile(c.pattern, &error);
        ASSERT_TRUE(rex) << c.pattern << ": " << error;
        Rex::Capture m;
        std::string found = "none", records;
        if (rex->Search(c.text, 0, &m)) {
            found = std::to_string(m.begin) + "-" + std::to_string(m.end);
            for (int i = 0; i < rex->SubExpCount(); ++i) {
                Rex::Capture r = rex->SubExp(i);
                if (r.begin < 0 || r.begin == r.end) r = Rex::Capture{0, 0};
                records += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + "]";
            }
        }
        EXPECT_EQ(found, c.search) << c.pattern << " on " << c.text;
        EXPECT_EQ(records, c.records) << c.pattern << " on " << c.text;
        EXPECT_EQ(rex->Match(c.text), c.match) << c.pattern << " on " << c.text;
    }
}

TEST(Rex, SubExpCountAndNonCapturingGroups) {
    const char* error = "";
    auto rex = Rex::Compile("(?:a)(b)|(c)", &error);
    ASSERT_TRUE(rex);
    EXPECT_EQ(rex->SubExpCount(), 3);
    Rex::Capture whole;
    ASSERT_TRUE(rex->Search("xab", 0, &whole));
    EXPECT_EQ(rex->SubExp(1).begin, 2);
    EXPECT_EQ(rex->SubExp(2).begin, -1);  // the other branch took no part
    EXPECT_EQ(Rex::Compile("", &error)->SubExpCount(), 1);
}

TEST(Rex, RefusedPatterns) {
    struct Case {
        std::string pattern;
        const char* error;
    } cases[] = {
        {"(unclosed", "expected paren"},
        {"(a(b)", "expected paren"},
        {"(?x)", "expected paren"},
        {"()", "expected paren"},  // ')' first in a group is a literal
        {"(a|)", "expected paren"},
        {"(", "letter expected"},
        {"^", "letter expected"},  // an element must follow '^'
        {"A|", "letter expected"},
        {"a\tb", "letter expected"},
        {"a\xe3", "letter expected"},
        {"a)b", "unexpected character"},
        {"a**", "unexpected character"},
        {"a+*", "unexpected character"},
        {"[a-", "invalid range"},
        {"[a-]", "invalid range"},
        {"[z-a]", "invalid range"},
        {"[a-\\d]", "invalid range"},
        {"[\\d-z]", "invalid range"},
        {"[abc", "unfinished range"},
        {"[]", "empty class"},
        {"[^]", "empty class"},
        {"a{", "number expected"},
        {"a{x}", "number expected"},
        {"a{2", ", or } expected"},
        {"a{1,2", "expected paren"},
        {"x{99999999999}", "overflow in numeric constant"},
        {std::string(200, '(') + std::string(200, ')'), "expression too complex"},
    };
    for (const Case& c : cases) {
        const char* error = "";
        EXPECT_FALSE(Rex::Compile(c.pattern, &error)) << c.pattern;
        EXPECT_STREQ(error, c.error) << c.pattern;
    }
}

TEST(Rex, LongTextIsSearchedToTheEnd) {
    std::string text(300000, 'a');
    text += " key=value";
    EXPECT_EQ(SearchText("k\\w*=\\a+$", text), "key=value");
}

TEST(Rex, HostilePatternsEndQuickly) {
    const char* error = "";
    std::string text(20000, 'a');
    for (const char* p : {"(a*)*b", "((a*)*)*b", "(a|a)*(a|a)*(a|a)*c", "(.*)*(.*)*(.*)*x"}) {
        auto rex = Rex::Compile(p, &error);
        ASSERT_TRUE(rex) << p;
        Rex::Capture m;
        EXPECT_FALSE(rex->Search(text, 0, &m)) << p;
    }
    // Deep but legal nesting does not blow the stack.
    std::string deep = std::string(Rex::kMaxNesting, '(') + "a*" + std::string(Rex::kMaxNesting, ')') + "b";
    auto rex = Rex::Compile(deep, &error);
    ASSERT_TRUE(rex) << error;
    Rex::Capture m;
    EXPECT_TRUE(rex->Search("xaab", 0, &m));
    EXPECT_EQ(m.begin, 1);
}

// A meter hears of the steps as they are taken, the rest at the end, and a refusal ends the match.
TEST(Rex, MeterPaysForTheStepsAndCanEndTheMatch) {
    struct Counter final : Rex::Meter {
        explicit Counter(uint64_t l) : limit(l) {}
        bool Pay(uint64_t steps) override {
            paid += steps;
            ++calls;
            return paid <= limit;
        }
        uint64_t limit, paid = 0, calls = 0;
    };
    const char* error = "";
    auto hostile = Rex::Compile("(a*)*b", &error);
    ASSERT_TRUE(hostile);
    std::string text(20000, 'a');
    Rex::Capture m;
    Counter all(UINT64_MAX);
    EXPECT_FALSE(hostile->Search(text, 0, &m, &all));
    EXPECT_GT(all.paid, 4 * Rex::kPayEvery);
    Counter some(Rex::kPayEvery);
    EXPECT_FALSE(hostile->Search(text, 0, &m, &some));
    EXPECT_EQ(some.paid, 2 * Rex::kPayEvery);  // the first refusal ends it
    EXPECT_EQ(some.calls, 2u);

    auto plain = Rex::Compile("a+", &error);
    ASSERT_TRUE(plain);
    Counter few(UINT64_MAX);
    EXPECT_TRUE(plain->Search("xaab", 0, &m, &few));
    EXPECT_EQ(few.calls, 1u);
    EXPECT_GT(few.paid, 0u);
    Counter none(0);
    EXPECT_FALSE(plain->Match("aa", &none));  // matched, but the rest went unpaid
}

}  // namespace
}  // namespace sqstd
