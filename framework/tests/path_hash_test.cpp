#include "framework/path_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ZQ4::HashBytes;
using ZQ4::HashDirectoryPath;
using ZQ4::HashFilePath;
using ZQ4::HashPath;

std::uint32_t H(const std::string& s) {
    return HashPath(s.data(), s.size());
}
std::uint32_t D(const std::string& s) {
    return HashDirectoryPath(s.data(), s.size());
}

TEST(PathHash, KnownValuesAndEquivalentSpellings) {
    EXPECT_EQ(H("abc"), 0x1A47E90Bu);
    EXPECT_EQ(H("ABC"), 0x1A47E90Bu);
    EXPECT_EQ(H("Abc"), 0x1A47E90Bu);

    struct Case {
        std::string a, b;
    } same[] = {
        {"data/Script/a.nut", "DATA\\script\\A.NUT"},
        {"data/Script/a.nut", "data//script\\\\a.nut"},
        {"?ghijklmn\\x.png", "?ghijklmn/X.PNG"},
    };
    for (const auto& c : same) EXPECT_EQ(H(c.a), H(c.b)) << c.a << " vs " << c.b;
    // Pairs collapse one at a time: three separators become two backslashes.
    std::uint32_t two = ZQ4::kFnvOffsetBasis;
    for (char c : std::string("data\\\\a")) two = (two ^ static_cast<std::uint8_t>(c)) * ZQ4::kFnvPrime;
    EXPECT_EQ(H("data///a"), two);
    EXPECT_NE(H("data///a"), H("data\\a"));
}

TEST(PathHash, HighBytesSignExtendedInPathsZeroExtendedInDirectories) {
    const char bytes[] = "\x82\xA0";
    EXPECT_EQ(HashPath(bytes, 2), 0x73591CFFu);
    EXPECT_EQ(HashBytes(bytes, 2), 0xFC3DC0FFu);
}

TEST(PathHash, ShiftJisTrailBytesAreNotSeparatorsOrLetters) {
    // 0x83 0x5C (a katakana whose trail byte is '\'), 0x83 0x41 (trail byte 'A').
    const std::string so = "a\x83\x5C/b";
    char buf[ZQ4::kPathBufferSize];
    ASSERT_EQ(ZQ4::NormalizePath(buf, so.data(), so.size()), 5u);
    EXPECT_EQ(std::string(buf, 5), "a\x83\x5C\\b");  // no pair with the following '/'
    const std::string a = "\x83\x41X";
    ASSERT_EQ(ZQ4::NormalizePath(buf, a.data(), a.size()), 3u);
    EXPECT_EQ(std::string(buf, 3), "\x83\x41x");
}

TEST(PathHash, LiteralHashes) {
    EXPECT_EQ(HashPath("?ghijklmn", 9, 0), 0x01234567u);
    EXPECT_EQ(HashPath("?ghijklmn", 9, 0xDEADBEEF), 0x01234567u);
    EXPECT_EQ(H("?ghijklmn\\x.png"), HashPath("\\x.png", 6, 0x01234567u));
    EXPECT_EQ(H("?vvvvvvvv?ghijklmn"), 0x01234567u);  // a second literal replaces the first
    // Fewer than eight letters is no literal: hashed as a name, never read beyond the length.
    EXPECT_EQ(HashPath("?gh", 3), H(std::string("?gh")));
    EXPECT_NE(HashPath("?gh", 3), 0u);
}

TEST(PathHash, LengthLimits) {
    EXPECT_EQ(HashPath("", 0), 0u);
    EXPECT_EQ(HashPath(nullptr, 3), 0u);
    std::string p259(259, 'a');
    std::string p260(260, 'a');
    EXPECT_NE(H(p259), 0u);
    EXPECT_EQ(H(p260), 0u);
    EXPECT_EQ(D(p260), 0u);
    EXPECT_EQ(D(std::string(258, 'a')), HashBytes((std::string(258, 'a') + "\\").data(), 259));
    EXPECT_EQ(D(p259), 0u);  // no room for the trailing '\'
    EXPECT_NE(D(std::string(258, 'a') + "/"), 0u);
}

TEST(PathHash, TrailingLeadByteStaysInsideInputAndBuffer) {
    // 259 bytes whose last counted byte is a lead byte, followed by bytes that must not be read.
    std::string p(258, 'a');
    p += '\x82';
    std::string longer = p + "\xA0zzzz";
    char buf[ZQ4::kPathBufferSize + 8];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(ZQ4::NormalizePath(buf, longer.data(), p.size()), 259u);
    EXPECT_EQ(buf[259], '\0');
    EXPECT_EQ(static_cast<unsigned char>(buf[260]), 0x55);
    EXPECT_EQ(HashPath(longer.data(), p.size()), H(p));
    // A well-formed double-byte character at the end hashes as before.
    std::string ok = std::string(257, 'a') + "\x82\xA0";
    EXPECT_EQ(ZQ4::NormalizePath(buf, ok.data(), ok.size()), 259u);
}

TEST(PathHash, DirectoryAndFilePaths) {
    EXPECT_EQ(D("data"), D("data\\"));
    EXPECT_EQ(D("data"), D("DATA/"));
    EXPECT_EQ(D("data"), HashBytes("data\\", 5));
    EXPECT_EQ(D(""), 0u);
    // A last character with trail byte 0x5C is no separator: the '\' is still appended.
    EXPECT_EQ(D("data/\x95\x5C"), HashBytes("data\\\x95\x5C\\", 8));
    EXPECT_EQ(D("data/\x95\x5C"), D("data/\x95\x5C/"));

    EXPECT_EQ(HashFilePath("./a.png"), H("a.png"));
    EXPECT_EQ(HashFilePath(".\\a.png"), H("a.png"));
    EXPECT_EQ(HashFilePath("../a.png"), H("../a.png"));
    EXPECT_NE(HashFilePath("../a.png"), H("a.png"));
    EXPECT_EQ(HashFilePath(nullptr), 0u);
}

}  // namespace
