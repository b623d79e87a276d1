#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::text::Cp932ToUtf8;
using platform::text::Utf8ToCp932;

TEST(Text, LeadBytes) {
    struct Case {
        unsigned char byte;
        bool lead;
    } cases[] = {{0x00, false}, {0x5C, false}, {0x7F, false}, {0x80, false}, {0x81, true},
                 {0x9F, true},  {0xA0, false}, {0xDF, false}, {0xE0, true},  {0xFF, true}};
    for (const auto& c : cases) EXPECT_EQ(platform::text::IsLeadByte(c.byte), c.lead) << int(c.byte);
}

TEST(Text, ConversionRoundTrips) {
    struct Case {
        const char* cp932;
        const char* utf8;
    } cases[] = {
        {"", ""},
        {"data/script/boot.nut", "data/script/boot.nut"},
        {"\x83\x5c\x83\x74\x83\x67", "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88"},  // "ソフト": trail bytes 0x5C
        {"\x95\x5c\\a", "\xe8\xa1\xa8\\a"},                                    // "表" then a real '\'
        {"\xb1\xb2", "\xef\xbd\xb1\xef\xbd\xb2"},                              // half-width katakana
    };
    for (const auto& c : cases) {
        auto u = Cp932ToUtf8(c.cp932);
        ASSERT_TRUE(u.has_value()) << c.utf8;
        EXPECT_EQ(*u, c.utf8);
        auto back = Utf8ToCp932(c.utf8);
        ASSERT_TRUE(back.has_value()) << c.utf8;
        EXPECT_EQ(*back, c.cp932);
    }
}

TEST(Text, InvalidInputFailsCleanly) {
    const std::string badCp932[] = {
        std::string("\x83"),           // lead byte at the end
        std::string("ab\x81\x20", 4),  // lead byte followed by a byte that cannot trail
    };
    for (const auto& s : badCp932) EXPECT_FALSE(Cp932ToUtf8(s).has_value()) << s.size();
    const std::string badUtf8[] = {
        std::string("\xe3\x82"),          // truncated sequence
        std::string("\xff"),              // never valid in UTF-8
        std::string("\xf0\x9f\x98\x80"),  // valid UTF-8 with no CP932 form
    };
    for (const auto& s : badUtf8) EXPECT_FALSE(Utf8ToCp932(s).has_value()) << s.size();
}

TEST(Text, Utf16BigEndianNamesBecomeUtf8) {
    struct Case {
        std::string utf16be;
        std::optional<std::string> utf8;
    } cases[] = {
        {std::string("\0A\x30\xb4", 4), "A\xe3\x82\xb4"},          // "Aゴ"
        {std::string("\xd8\x3d\xde\x00", 4), "\xf0\x9f\x98\x80"},  // a surrogate pair
        {std::string("\0A\0", 3), std::nullopt},                   // odd length
        {std::string("\xdc\x00\0A", 4), std::nullopt},             // a low surrogate alone
        {std::string("\xd8\x3d\0A", 4), std::nullopt},             // a high surrogate alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::Utf16BeToUtf8(c.utf16be), c.utf8) << c.utf16be.size();
}

TEST(Text, PathSeparatorsAreFoundByCharacter) {
    using platform::text::EndsWithPathSeparator;
    using platform::text::LastPathSeparator;
    const struct {
        const char* text;
        std::size_t last;
        bool ends;
    } cases[] = {
        {"", std::string::npos, false},
        {"a/b", 1, false},
        {"a\\b\\", 3, true},
        {"a/\x95\x5C", 1, false},  // trail byte 0x5C
        {"a/\x95\x5C/", 4, true},
        {"\x95\x5C\x95", std::string::npos, false},
        {"a\x95", std::string::npos, false},  // a lone lead byte at the end
        {"\xC4\\", 1, true},                  // 0xC4 is single-byte katakana
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastPathSeparator(c.text), c.last) << c.text;
        EXPECT_EQ(EndsWithPathSeparator(c.text), c.ends) << c.text;
    }
}

TEST(Text, CaseMappingIsAsciiOnlyAndSkipsTrailBytes) {
    EXPECT_EQ(platform::text::AsciiLower("Data\\BOOT.Nut"), "data\\boot.nut");
    EXPECT_EQ(platform::text::AsciiUpper("abc"), "ABC");
    // 0x81 0x61 is one character; its trail byte 'a' stays as it is.
    EXPECT_EQ(platform::text::AsciiUpper("\x81"
                                         "a"
                                         "b"),
              "\x81"
              "a"
              "B");
    EXPECT_EQ(platform::text::AsciiLower("\x83\x5C"
                                         "A"),
              "\x83\x5C"
              "a");
    EXPECT_EQ(platform::text::AsciiLower("\xC4"
                                         "A"),
              "\xC4"
              "a");  // 0xC4 is single-byte katakana
}

}  // namespace
