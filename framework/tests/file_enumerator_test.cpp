/*
 * Checks how the file enumerator lists a directory's files, either from mounted packages or from
 * disk, and how wildcards become regular expressions. FindFirst takes a directory, an optional
 * pattern and a package set. With a null set it reads the disk, and with a null pattern it lists
 * every file. Results come back one at a time through FindNext, in the separators the caller
 * wrote. A directory whose last double-byte character has trail byte 0x5C must still get a
 * separator appended.
 */
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive inside <regex>
#include "framework/file_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "framework/package_set.h"
#include "framework/tests/package_fixture.h"

namespace {

using qvtest::Bytes;
using ZQ4::FileEnumerator;

// first is the FindFirst result, evaluated before this call, so FindNext is only asked while the
// previous step succeeded.
std::vector<std::string> All(FileEnumerator& f, bool first) {
    std::vector<std::string> out;
    for (bool ok = first; ok; ok = f.FindNext()) out.push_back(f.GetPath());
    return out;
}

TEST(FileEnumerator, PackageModeListsEveryPackageOnceSorted) {
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", {{"data/image/b.png", Bytes("b")},
                            {"data/image/a.png", Bytes("a")},
                            {"data/image/notes.txt", Bytes("t")},
                            {"data/image/sub/c.png", Bytes("c")},
                            {"data/\x95\x5C/d.png", Bytes("d")}});  // 0x5C is the trail byte
    // The second package repeats b.png, yet each listing below names it only once.
    dir.Pack("qavrinb.pak", {{"data/image/b.png", Bytes("B")}, {"data/image/0.png", Bytes("0")}}, 2);
    dir.Write("data/sound/x.ogg", "on disk only");
    ZQ4::PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ASSERT_TRUE(set.Mount("qavrinb.pak", &key));

    FileEnumerator f;
    // notes.txt fails the pattern, and sub/c.png is not a direct entry of data/image.
    EXPECT_EQ(All(f, f.FindFirst("data/image", ".*\\.png", &set)),
              (std::vector<std::string>{"data/image/0.png", "data/image/a.png", "data/image/b.png"}));
    EXPECT_EQ(All(f, f.FindFirst("data\\image\\", ".*\\.png", &set)),
              (std::vector<std::string>{"data\\image\\0.png", "data\\image\\a.png", "data\\image\\b.png"}));
    // The listing ignores case and a leading ./, and the null pattern admits everything: 0.png,
    // a.png, b.png and notes.txt make four.
    EXPECT_EQ(All(f, f.FindFirst("./DATA/IMAGE", nullptr, &set)).size(), 4u);
    EXPECT_EQ(All(f, f.FindFirst("data/image/sub", "c\\.png", &set)),
              (std::vector<std::string>{"data/image/sub/c.png"}));
    // A directory whose last character ends in 0x5C still gets its separator.
    const struct {
        const char* directory;
        const char* path;
    } table[] = {
        {"data/\x95\x5C", "data/\x95\x5C/d.png"},
        {"data/\x95\x5C/", "data/\x95\x5C/d.png"},
        {"DATA\\\x95\x5C\\", "DATA\\\x95\x5C\\d.png"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(All(f, f.FindFirst(c.directory, nullptr, &set)), (std::vector<std::string>{c.path}))
            << c.directory;
    }
    EXPECT_FALSE(f.FindFirst("data/image", "zzz", &set));
    EXPECT_FALSE(f.FindNext());
    EXPECT_FALSE(f.FindFirst("data/sound", nullptr, &set));  // on disk, in no package
    EXPECT_FALSE(f.FindNext());
    // A wildcard is no regular expression: a clean false, not an exception.
    for (const char* bad : {"*.png", "(", "[a-", "a{2,1}"}) {
        EXPECT_FALSE(f.FindFirst("data/image", bad, &set)) << bad;
        EXPECT_FALSE(f.FindNext());
    }
}

TEST(FileEnumerator, DiskModeSkipsDirectories) {
    qvtest::PackageFolder dir;
    dir.Write("replay/a.rep", "1");
    dir.Write("replay/B.REP", "2");
    dir.Write("replay/c.txt", "3");
    dir.Write("replay/\xe8\xa1\xa8.rep", "4");  // CP932 0x95 0x5C
    dir.MakeDir("replay/dir.rep");
    dir.Write("\xe8\xa1\xa8/e.rep", "5");
    FileEnumerator f;
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // The names are written to disk in UTF-8 but come back as CP932 bytes. The plain expression is
    // case-sensitive, so B.REP is missing, and the directory dir.rep is skipped although its name
    // matches.
    EXPECT_EQ(sorted(All(f, f.FindFirst("replay", ".*\\.rep", nullptr))),
              (std::vector<std::string>{"replay/a.rep", "replay/\x95\x5C.rep"}));
    // A null pattern and a differently cased directory give a.rep, B.REP, c.txt and the CP932
    // file, and dir.rep is still left out.
    EXPECT_EQ(sorted(All(f, f.FindFirst("Replay\\", nullptr, nullptr))).size(), 4u);
    const std::string wildcard = ZQ4::WildcardToRegex("*.rep");
    // The converted wildcard matches either case, and in byte order B.REP sorts before a.rep.
    EXPECT_EQ(sorted(All(f, f.FindFirst("replay", wildcard.c_str(), nullptr))),
              (std::vector<std::string>{"replay/B.REP", "replay/a.rep", "replay/\x95\x5C.rep"}));
    // The directory's last character ends in 0x5C, which is no separator.
    EXPECT_EQ(All(f, f.FindFirst("\x95\x5C", nullptr, nullptr)), (std::vector<std::string>{"\x95\x5C/e.rep"}));
    EXPECT_EQ(All(f, f.FindFirst("\x95\x5C\\", nullptr, nullptr)),
              (std::vector<std::string>{"\x95\x5C\\e.rep"}));
    EXPECT_FALSE(f.FindFirst("replay/a.rep", nullptr, nullptr));  // a file, not a directory
    EXPECT_FALSE(f.FindFirst("nowhere", nullptr, nullptr));
    EXPECT_FALSE(f.FindNext());
    // A bare * is no valid expression, so disk mode fails just as package mode does.
    EXPECT_FALSE(f.FindFirst("replay", "*", nullptr));
}

TEST(FileEnumerator, WildcardsBecomeAnchoredExpressions) {
    // A literal is split after a hex escape when a hex digit ('1', 'a', 'b', 'c') follows, because
    // the escape would otherwise swallow it. '?' and '*' step over a double-byte character as one
    // unit, and regex metacharacters in a wildcard are taken literally.
    struct Case {
        const char* wildcard;
        const char* name;
        bool match;
    } cases[] = {
        {"*.rep", "a.rep", true},
        {"*.rep", "A.REP", true},
        {"*.rep", "a.rep.bak", false},
        {"*.rep", ".rep", true},
        {"save??.dat", "save01.dat", true},
        {"save??.dat", "save1.dat", false},
        {"save??.dat",
         "save\x82\xA0"
         "1.dat",
         true},  // '?' takes a whole double-byte character
        {"save?.dat", "save\x82\xA0.dat", true},
        {"a+b(1)[x]{2}^$|.txt", "a+b(1)[x]{2}^$|.txt", true},
        {"a+b(1).txt", "aab1.txt", false},
        {"\x95\x5C*.txt",
         "\x95\x5C"
         "abc.txt",
         true},  // trail byte '\' stays literal
        {"\x83[*", "\x83[z", true},
        {"*", "", true},
        {"a***b", "axyb", true},
    };
    for (const auto& c : cases) {
        // No icase flag is passed, so the expression itself must let *.rep match A.REP.
        std::regex re(ZQ4::WildcardToRegex(c.wildcard), std::regex::ECMAScript);
        EXPECT_EQ(std::regex_match(std::string(c.name), re), c.match) << c.wildcard << " / " << c.name;
    }
}

}  // namespace
