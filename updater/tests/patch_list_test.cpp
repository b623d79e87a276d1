/*
 * Tests ReadPatchList, which turns patch list JSON into a version, accepted entries and
 * passed-over elements, and RedirectTarget. Two builders assemble the list text so that each case
 * varies one thing: dst forms, numeric ranges of version and size, missing keys or wrong types,
 * and sha256 rules that depend on the second argument. The cases show that a structural fault
 * fails the whole list, while an unsafe dst only passes its own element over.
 */
#include "updater/patch_list.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {
namespace {

// One "files" element; hash and the rest as JSON text.
std::string Element(const std::string& dst, const std::string& rest =
                        R"("hash": "900150983CD24FB0D6963F7D28E17F72", "size": 3, "compress": false)") {
    // The default rest gives hash, size 3 and compress false, so a case that varies only dst still
    // parses.
    return R"({"src": "h/f", "dst": )" + dst + ", " + rest + "}";
}

std::string List(const std::string& version, const std::string& elements) {
    // version is spliced in as raw JSON text, so callers can pass numbers, strings or forms that
    // must be refused.
    return R"({"version": )" + version + R"(, "files": [)" + elements + "]}";
}

// Each dst is tried alone in a version 2 list. The list stays ok in every case; the case decides
// whether the element becomes an entry or lands in passedOver.
TEST(PatchList, DstFormsPassedOverOrAccepted) {
    struct Case {
        const char* dst;  // as JSON
        // Backslashes become slashes. Parent or current components, absolute or drive paths, empty
        // components, trailing slashes, control characters and reserved device names (whole, or
        // before an extension) are passed over. Names that merely start with such a word are kept.
        const char* accepted;  // the entry's dst; nullptr: passed over
    } cases[] = {
        {R"("..\\up.dll")", nullptr},
        {R"("./x.txt")", nullptr},
        {R"("C:\\game\\x.exe")", nullptr},
        {R"("sub\\file.dat")", "sub/file.dat"},
        {R"("sub/deep/file.dat")", "sub/deep/file.dat"},
        {R"("/etc/passwd")", nullptr},
        {R"("..")", nullptr},
        {R"("a/../b")", nullptr},
        {R"("a//b")", nullptr},
        {R"("")", nullptr},
        {R"("a/")", nullptr},
        {R"("bad\u0001name")", nullptr},
        {R"("line\nbreak")", nullptr},
        {R"("a.")", "a."},
        {R"("NUL")", nullptr},
        {R"("sub/con.txt")", nullptr},
        {R"("com1")", nullptr},
        {R"("LPT9.log")", nullptr},
        {R"("console.txt")", "console.txt"},
        {R"("com10")", "com10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dst);
        const PatchList list = ReadPatchList(List("2", Element(c.dst)), false);
        ASSERT_TRUE(list.ok) << list.error;
        if (c.accepted) {
            ASSERT_EQ(list.entries.size(), 1u);
            EXPECT_EQ(list.entries[0].dst, c.accepted);
            EXPECT_TRUE(list.passedOver.empty());
        } else {
            EXPECT_TRUE(list.entries.empty());
            EXPECT_EQ(list.passedOver.size(), 1u);
        }
    }
}

// A version with a fraction is truncated toward zero within int32 (12.9 gives 12, -3.5 gives -3,
// 2147483647.5 gives 2147483647), and values outside that range fail. Size must be a whole number
// from 0 to 4294967295.
TEST(PatchList, VersionAndSizeRanges) {
    struct Case {
        const char* version;
        const char* size;
        bool ok;
        // Compared only when ok; the values in the failing rows are not checked.
        std::int32_t remote;
    } cases[] = {
        {"12.9", "3", true, 12},
        {"-3.5", "3", true, -3},
        {"2147483647", "0", true, 2147483647},
        {"2147483647.5", "4294967295", true, 2147483647},
        {"1e10", "3", false, 0},
        {"-2147483649", "3", false, 0},
        {"1e400", "3", false, 0},
        {"5", "-1", false, 5},
        {"5", "1.5", false, 5},
        {"5", "4294967296", false, 5},
        {"5", "1e400", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.size);
        const PatchList list = ReadPatchList(
            List(c.version, Element(R"("f")", std::string(R"("hash": "AB", "compress": false, "size": )") + c.size)),
            false);
        EXPECT_EQ(list.ok, c.ok) << list.error;
        if (c.ok) {
            EXPECT_EQ(list.version, c.remote);
        }
    }
}

TEST(PatchList, MissingKeysAndWrongTypesFailTheWholeList) {
    const std::string good = Element(R"("a")");
    // Bodies in turn: not JSON, not an object, no version, a string version, files as an object,
    // no files, a non-object element, an element without src, and a numeric src.
    const char* bodies[] = {
        "not json",
        "[1, 2]",
        R"({"files": []})",
        R"({"version": "3", "files": []})",
        R"({"version": 3, "files": {}})",
        R"({"version": 3})",
        R"({"version": 3, "files": [7]})",
        R"({"version": 3, "files": [{"dst": "a", "hash": "AB", "size": 1, "compress": false}]})",
        R"({"version": 3, "files": [{"src": 1, "dst": "a", "hash": "AB", "size": 1, "compress": false}]})",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(ReadPatchList(body, false).ok);
    }
    // One element without "compress" fails the list, the good element before it stays read.
    const PatchList list = ReadPatchList(List("3", good + "," + Element(R"("b")", R"("hash": "AB", "size": 1)")), false);
    EXPECT_FALSE(list.ok);
    // Entries read before the failure remain, so callers must check ok rather than the entry
    // count.
    EXPECT_EQ(list.entries.size(), 1u);
    // A passed-over element needs no more than "src" and "dst".
    EXPECT_TRUE(ReadPatchList(List("3", Element(R"("../x")", R"("size": "big")")), false).ok);
}

// With the second argument true, sha256 is required. It must be 64 hex digits and is stored in
// lower case (64 'A' become 64 'a'). With false it is optional but still checked when present: 63
// digits, a non-hex digit or one digit all fail.
TEST(PatchList, Sha256RequiredWhenSignedAndChecked) {
    const std::string sha(64, 'A');
    const std::string with = Element(R"("a")", R"("hash": "AB", "size": 1, "compress": true, "sha256": ")" + sha + "\"");
    const PatchList list = ReadPatchList(List("3", with), true);
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.entries[0].sha256, std::string(64, 'a'));
    EXPECT_TRUE(list.entries[0].compress);
    EXPECT_FALSE(ReadPatchList(List("3", Element(R"("a")")), true).ok);
    EXPECT_TRUE(ReadPatchList(List("3", Element(R"("a")")), false).ok);
    for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'g'), std::string("1")}) {
        EXPECT_FALSE(ReadPatchList(List("3", Element(R"("a")", R"("hash": "AB", "size": 1, "compress": false, "sha256": ")" +
                                                                    bad + "\"")),
                                   false)
                         .ok)
            << bad;
    }
}

// The target is everything after the first "://", so a second scheme stays in it. Text without
// "://" gives nullopt.
TEST(PatchList, RedirectTargetIsTheTextAfterTheScheme) {
    EXPECT_EQ(RedirectTarget("http://mirror:8080/patch.txt"), "mirror:8080/patch.txt");
    EXPECT_EQ(RedirectTarget("https://mirror/patch.txt"), "mirror/patch.txt");
    EXPECT_EQ(RedirectTarget("a://b://c"), "b://c");
    EXPECT_EQ(RedirectTarget("mirror/patch.txt"), std::nullopt);
}

}  // namespace
}  // namespace updater
