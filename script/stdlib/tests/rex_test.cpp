// Regular expressions: search/match/capture over a table of patterns, and refused patterns.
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
        const char* text;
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
        {"^ab", "abab", "ab"},
        {"^b", "abab", "none"},
        {"b$", "abab", "b"},
        {"$", "ab", ""},
        {"\\.", "a.b", "."},
        {"[c-f]+", "abcdefgh", "cdef"},
        {"[^a-c]+", "abcdefabc", "def"},
        {"[-+*/]", "x*y", "*"},
        {"[a-]+", "x-a-y", "-a-"},
        {"[]x]+", "a]x]b", "]x]"},
        {"[\\d_]+", "ab_12c", "_12"},
        {"[\\]]", "a]", "]"},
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
        {"(ab)+", "ababab", "ababab"},
        {"(?:ab)+c", "xababc", "ababc"},
        {"\\bfoo\\b", "afoo foo", "foo"},
        {"o\\B", "foo bo", "o"},
        {"\\t\\n", "a\t\nb", "\t\n"},
        {"a*", "bbb", ""},
        {"(a*)*b", "aab", "aab"},
        {"zzz", "abc", "none"},
        {"", "abc", ""},
        {"\xe3\x81\x82", "x\xe3\x81\x82y", "\xe3\x81\x82"},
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

TEST(Rex, MatchIsWholeText) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"abc", "abc", true},         {"abc", "abcd", false},    {"a*", "aaa", true},
        {"\\d+-\\d+", "12-34", true}, {"[a-z]+", "ab1", false},  {"", "", true},
        {"a|b", "b", true},           {"(a|ab)c", "abc", false},  // no going back into an alternation
    };
    for (const Case& c : cases) {
        const char* error = "";
        auto rex = Rex::Compile(c.pattern, &error);
        ASSERT_TRUE(rex) << c.pattern << ": " << error;
        EXPECT_EQ(rex->Match(c.text), c.matches) << c.pattern << " on " << c.text;
    }
}

TEST(Rex, CapturesAndSubExpCount) {
    const char* error = "";
    auto rex = Rex::Compile("(\\d+)-(\\d+)-(\\d+)", &error);
    ASSERT_TRUE(rex);
    EXPECT_EQ(rex->SubExpCount(), 4);
    std::string text = "on 2024-03-15 ok";
    Rex::Capture whole;
    ASSERT_TRUE(rex->Search(text, 0, &whole));
    const char* expected[] = {"2024-03-15", "2024", "03", "15"};
    for (int i = 0; i < 4; ++i) {
        const auto& c = rex->SubExp(i);
        EXPECT_EQ(text.substr(c.begin, c.end - c.begin), expected[i]);
    }

    auto nocap = Rex::Compile("(?:a)(b)|(c)", &error);
    ASSERT_TRUE(nocap);
    EXPECT_EQ(nocap->SubExpCount(), 3);
    ASSERT_TRUE(nocap->Search("xab", 0, &whole));
    EXPECT_EQ(nocap->SubExp(1).begin, 2);
    EXPECT_EQ(nocap->SubExp(2).begin, -1);  // the other branch took no part

    // Offsets count from the start of the text, also when searching from an offset.
    auto kv = Rex::Compile("(\\w+)=(\\w+)", &error);
    ASSERT_TRUE(kv->Search("x key=value y", 1, &whole));
    EXPECT_EQ(kv->SubExp(1).begin, 2);
    EXPECT_EQ(kv->SubExp(2).end, 11);
}

TEST(Rex, RefusedPatterns) {
    struct Case {
        std::string pattern;
        const char* error;
    } cases[] = {
        {"(unclosed", "expected paren"},
        {"(a(b)", "expected paren"},
        {"a)b", "unexpected character"},
        {"[a-", "invalid range"},
        {"[z-a]", "invalid range"},
        {"[a-\\d]", "invalid range"},
        {"[abc", "expected ']'"},
        {"[]", "expected ']'"},
        {"abc\\", "letter expected"},
        {"a{", "number expected"},
        {"a{x}", "number expected"},
        {"a{2", "expected '}'"},
        {"a{2,1}", "invalid range"},
        {"a{99999}", "number too big"},
        {"^*", "unexpected character"},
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

}  // namespace
}  // namespace sqstd
