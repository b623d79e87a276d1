/*
 * Tests PackageSet on packages written by the package writer. It covers mounting, path lookup
 * across spellings, directory listings, later packages overriding earlier ones, header parsing and
 * the loose-file whitelist. It also covers MountGamePackages at start-up, with its key settings
 * and log lines. RawPackage and its helpers encode header words as 64-byte blocks under the
 * development private key, so the tests can write malformed headers that the writer never
 * produces. Every test uses a PackageFolder, which sets the program folder that relative and
 * absolute paths are resolved against. Tests that touch g_PackageSet or the log sink reset them
 * before returning.
 */
#include "framework/package_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "framework/path_hash.h"
#include "framework/tests/package_fixture.h"
#include "platform/log/log.h"

namespace {

using qvtest::Bytes;
using qvtest::DevKey;
using qvtools::PackageFile;
using ZQ4::PackageSet;

// Four files in three directories; Script has an upper-case letter, so lookups can be shown to
// ignore case.
std::vector<PackageFile> GameFiles() {
    return {
        {"data/Script/a.nut", Bytes("print(1)")},
        {"data/image/b.png", Bytes("PNGDATA")},
        {"data/image/c.png", Bytes("CCC")},
        {"top.txt", Bytes("top")},
    };
}

TEST(PackageSet, MountFindsEveryPathForm) {
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", GameFiles());
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    // Mount opens the name relative to the program folder that the PackageFolder set.
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    EXPECT_EQ(set.GetFileCount(), 4u);
    const auto* entry = set.Find("data/script/a.nut");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 8u);
    // The stored path hash is zero minus HashPath over the lower-cased path; 17 is the length of
    // data/script/a.nut.
    EXPECT_EQ(entry->pathHash, 0u - ZQ4::HashPath("data/script/a.nut", 17));
    EXPECT_EQ(entry->contentHash, ZQ4::HashBytes("print(1)", 8));
    EXPECT_EQ(set.GetPackageName(entry->package), "qavrin.pak");

    // A Windows-style absolute path is cut at the package folder's length, uncompared.
    std::string drive = "C:" + std::string(dir.Root().size() - 2, 'x') + "\\data\\Script\\a.nut";
    for (const std::string& p :
         std::vector<std::string>{"DATA\\SCRIPT\\A.NUT", ".\\data\\script\\a.nut", "./data/script/a.nut",
                                  "data//script/a.nut", dir.Root() + "/data/script/a.nut", drive}) {
        EXPECT_EQ(set.Find(p.c_str()), entry) << p;
    }
    // Refused: a doubled backslash after the dot, a path under another root, the empty path, and a
    // directory name instead of a file.
    for (const std::string& p : std::vector<std::string>{".\\\\data\\script\\a.nut",
                                                         "/elsewhere/data/script/a.nut", "", "data/script"}) {
        EXPECT_EQ(set.Find(p.c_str()), nullptr) << p;
    }
    EXPECT_EQ(set.Find(nullptr), nullptr);

    PackageSet::NameIterator b, e;
    // Directory lookup folds case and the ./ prefix, and the iterators run over the stored file
    // names of that directory in order.
    ASSERT_TRUE(set.FindDirectory("./DATA/Image", b, e));
    EXPECT_EQ(std::vector<std::string>(b, e), (std::vector<std::string>{"b.png", "c.png"}));
    EXPECT_FALSE(set.FindDirectory("data/sound", b, e));
}

TEST(PackageSet, PackageInASubfolder) {
    qvtest::PackageFolder dir;
    dir.Pack("packs/q.pak", GameFiles());
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("packs/q.pak", &key));
    const auto* entry = set.Find("data/image/b.png");
    ASSERT_NE(entry, nullptr);
    // Paths counted from the program folder must include packs/, while the bare relative path
    // names the package's entry directly.
    EXPECT_EQ(set.Find(".\\packs\\data\\image\\b.png"), entry);  // ".\" counts from the program folder
    EXPECT_EQ(set.Find((dir.Root() + "/packs/data/image/b.png").c_str()), entry);
    EXPECT_EQ(set.Find((dir.Root() + "/data/image/b.png").c_str()), nullptr);
    EXPECT_EQ(set.GetPackageName(entry->package), "packs/q.pak");
    // An index that names no package gives an empty name rather than failing.
    EXPECT_EQ(set.GetPackageName(5), "");
}

TEST(PackageSet, NameTableLargerThanOneInflateBuffer) {
    qvtest::PackageFolder dir;
    std::vector<PackageFile> files;
    for (int i = 0; i < 300; ++i)
        files.push_back({"d/" + std::to_string(1000 + i) + std::string(240, 'n'), Bytes("x")});
    dir.Pack("big.pak", files);
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("big.pak", &key));
    PackageSet::NameIterator b, e;
    ASSERT_TRUE(set.FindDirectory("d", b, e));
    EXPECT_EQ(std::distance(b, e), 300);
    EXPECT_EQ(*b, "1000" + std::string(240, 'n'));
}

TEST(PackageSet, HeaderSizeFormulaWithoutDirectories) {
    qvtest::PackageFolder dir;
    dir.Pack("p.pak", {{"one", Bytes("1")}, {"two", Bytes("22")}, {"three", Bytes("333")}});
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("p.pak", &key));
    std::uint32_t first = 0xFFFFFFFF;
    for (const auto& e : set.Entries()) first = std::min(first, e.offset);
    // Without directories the header is 5 bytes (magic and version) plus 64-byte blocks, 2 for the
    // counts and 3 per file record; for 3 files that is 5 + 64 * 11 = 709.
    EXPECT_EQ(first, 5u + 64u * (2u + 3u * 3u));
    EXPECT_TRUE(set.Directories().empty());
}

TEST(PackageSet, LaterPackageOverridesAndListsNamesOnce) {
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", GameFiles());
    // B.png matches b.png ignoring case, so it replaces that entry from package 1; d.png is new.
    dir.Pack("qavrinb.pak", {{"data/image/B.png", Bytes("override")}, {"data/image/d.png", Bytes("d")}}, 2);
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    ASSERT_TRUE(set.Mount("qavrinb.pak", &key));
    EXPECT_EQ(set.GetPackageCount(), 2u);
    // The 4 files of the first package plus d.png: the override replaces an entry instead of
    // adding one.
    EXPECT_EQ(set.GetFileCount(), 5u);
    const auto* e = set.Find("data/image/b.png");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->package, 1u);
    EXPECT_EQ(e->size, 8u);
    EXPECT_EQ(set.Find("data/image/c.png")->package, 0u);
    PackageSet::NameIterator b, end;
    ASSERT_TRUE(set.FindDirectory("data/image", b, end));
    // Names keep their stored case; "B.png" and "b.png" are different names.
    EXPECT_EQ(std::vector<std::string>(b, end),
              (std::vector<std::string>{"B.png", "b.png", "c.png", "d.png"}));
}

// Raw headers: each payload becomes one block (00 01 FF.. 00 payload under the private key).
struct RawPackage {
    // Each block is 64 bytes wide, the key's width, and already in encoded form.
    std::vector<std::vector<std::uint8_t>> blocks;  // already encoded
    std::vector<std::uint8_t> tail;

    // Packs 32-bit words little-endian into one payload, so Add({size, 0}) makes an 8-byte
    // payload.
    void Add(std::vector<std::uint32_t> words) {
        std::vector<std::uint8_t> p;
        for (auto w : words) {
            for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
        AddPayload(p);
    }
    void AddPayload(const std::vector<std::uint8_t>& p) {
        // Padded and encoded under the private key, so DecodeKeyBlock with the public key recovers
        // p.
        std::vector<std::uint8_t> b(64);
        ASSERT_TRUE(qvtools::EncodeKeyBlock(DevKey(), p, b.data()));
        blocks.push_back(b);
    }
    // A block whose decoded form is exactly m.
    void AddDecoded(const std::vector<std::uint8_t>& m) {
        std::vector<std::uint8_t> b(64);
        // Raising m to the private exponent skips padding entirely, so the public-key decode
        // yields m itself, bad padding included.
        ASSERT_TRUE(ZQ4::ModPow(m.data(), DevKey().d, DevKey().n, b.data()));
        blocks.push_back(b);
    }
    // Layout: 4 magic bytes, a version byte of 1, the blocks in order, then any trailing data
    // bytes.
    std::string Bytes(const char* magic = "ZQPK") const {
        std::string s(magic, 4);
        s += '\x01';
        for (const auto& b : blocks) s.append(b.begin(), b.end());
        s.append(tail.begin(), tail.end());
        return s;
    }
};

// Builds 00, the second byte, ffs bytes of 0xFF, a 00 separator and the payload, zero-filled to
// 64; e.g. 8 FFs and 53 payload bytes fill it exactly (2 + 8 + 1 + 53).
std::vector<std::uint8_t> Padded(std::uint8_t second, std::size_t ffs, std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> m = {0x00, second};
    m.insert(m.end(), ffs, 0xFF);
    m.push_back(0x00);
    m.insert(m.end(), payload.begin(), payload.end());
    m.resize(64, 0);
    return m;
}

std::vector<std::uint8_t> Deflate(const std::string& text) {
    // zlib's compress writes a zlib stream; out is trimmed to the length it reports.
    uLongf n = compressBound(text.size());
    std::vector<std::uint8_t> out(n);
    compress(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(n);
    return out;
}

// One file record for a file of `size` bytes at data offset 0, key 0.
void AddRecord(RawPackage& p, std::uint32_t size, std::uint32_t pathHash) {
    p.Add({size, 0});
    p.Add({pathHash, 0});
    p.Add({0, 0, 0, 0});
}

TEST(PackageSet, DecodeKeyBlockPadding) {
    const auto key = qvtest::DevPublicKey();
    std::vector<std::uint8_t> payload(53);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
    RawPackage p;
    p.AddDecoded(Padded(0x01, 8, payload));
    p.AddDecoded(Padded(0x01, 7, std::vector<std::uint8_t>(54, 1)));
    p.AddDecoded(Padded(0x02, 8, payload));
    std::vector<std::uint8_t> allFF = {0x00, 0x01};
    allFF.resize(64, 0xFF);
    p.AddDecoded(allFF);
    std::uint8_t out[64];
    std::memset(out, 0xEE, sizeof out);
    // DecodeKeyBlock returns the payload length, 53 here, or -1 for each block refused below.
    ASSERT_EQ(ZQ4::DecodeKeyBlock(key, p.blocks[0].data(), out), 53);
    EXPECT_EQ(0, std::memcmp(out, payload.data(), 53));
    EXPECT_EQ(out[53], 0xEE);  // bytes after the payload keep what they held
    // Seven 0xFF bytes are one fewer than the eight accepted in the first block.
    EXPECT_EQ(ZQ4::DecodeKeyBlock(key, p.blocks[1].data(), out), -1);
    EXPECT_EQ(ZQ4::DecodeKeyBlock(key, p.blocks[2].data(), out), -1);
    // All 0xFF after 00 01 leaves no 00 separator, so no payload can be found.
    EXPECT_EQ(ZQ4::DecodeKeyBlock(key, p.blocks[3].data(), out), -1);
    std::vector<std::uint8_t> tooBig(64, 0xFF);  // not below the modulus
    EXPECT_EQ(ZQ4::DecodeKeyBlock(key, tooBig.data(), out), -1);
}

TEST(PackageSet, MalformedHeadersAreRefusedAndLeaveTheSetUnchanged) {
    // The stored form of path x, zero minus its hash, named by every record below.
    const std::uint32_t hashX = 0u - ZQ4::HashPath("x", 1);
    // Two names, n1 and n2, each with a terminator: 6 raw bytes, deflated into one name-table
    // payload.
    const auto names = Deflate(std::string("n1\0n2\0", 6));
    const std::uint32_t dirHash = ZQ4::HashDirectoryPath("dir", 3);
    struct Case {
        const char* what;
        std::function<std::string()> build;
    };
    // clang-format off
    const Case cases[] = {
        {"bad magic", [&] { RawPackage p; p.Add({0}); p.Add({1}); AddRecord(p, 0, hashX); return p.Bytes("ZQPX"); }},
        {"empty file", [&] { return std::string(); }},
        {"padding 00 02", [&] { RawPackage p; p.AddDecoded(Padded(2, 8, {0, 0, 0, 0})); return p.Bytes(); }},
        {"7 bytes of FF", [&] { RawPackage p; p.AddDecoded(Padded(1, 7, std::vector<std::uint8_t>(54, 0))); return p.Bytes(); }},
        {"file count 0", [&] { RawPackage p; p.Add({0}); p.Add({0}); return p.Bytes(); }},
        {"truncated records", [&] { RawPackage p; p.Add({0}); p.Add({2}); AddRecord(p, 0, hashX); p.Add({0, 0}); return p.Bytes(); }},
        {"huge file count", [&] { RawPackage p; p.Add({0}); p.Add({0x40000000}); AddRecord(p, 0, hashX); return p.Bytes(); }},
        {"last record fails", [&] {
             // Two valid records, then one bit flipped in the last encoded block so that only it
             // fails to decode; the whole mount must still fail.
             RawPackage p; p.Add({0}); p.Add({2}); AddRecord(p, 0, hashX); AddRecord(p, 0, hashX + 1);
             p.blocks.back()[10] ^= 0x40;  // the last key block no longer decodes
             return p.Bytes(); }},
        {"data past the end", [&] { RawPackage p; p.Add({0}); p.Add({1}); AddRecord(p, 100, hashX); p.tail.resize(99); return p.Bytes(); }},
        {"huge dir count", [&] { RawPackage p; p.Add({0x7FFFFFFF}); p.Add({dirHash, 1}); return p.Bytes(); }},
        {"name block count 0", [&] {
             // The directory cases follow this order: the directory count; each directory's hash
             // and name count; the compressed size, raw size and block count of the name table;
             // its payload blocks; the file count; the records. Here the block count is 0.
             RawPackage p; p.Add({1}); p.Add({dirHash, 2}); p.Add({static_cast<std::uint32_t>(names.size()), 6, 0});
             p.Add({1}); AddRecord(p, 0, hashX); return p.Bytes(); }},
        {"truncated name blocks", [&] {
             // Announces 3 name blocks but supplies only one, and no file section follows.
             RawPackage p; p.Add({1}); p.Add({dirHash, 2}); p.Add({static_cast<std::uint32_t>(names.size()), 6, 3});
             p.AddPayload(names); return p.Bytes(); }},
        {"name table does not inflate", [&] {
             // 20 bytes of 0x55, announced as a one-block name table, which do not form a deflate
             // stream.
             RawPackage p; p.Add({1}); p.Add({dirHash, 2}); p.Add({20, 6, 1});
             p.AddPayload(std::vector<std::uint8_t>(20, 0x55)); p.Add({1}); AddRecord(p, 0, hashX); return p.Bytes(); }},
        {"fewer names than announced", [&] {
             // The directory announces 3 names, but the table holds only 2.
             RawPackage p; p.Add({1}); p.Add({dirHash, 3}); p.Add({static_cast<std::uint32_t>(names.size()), 6, 1});
             p.AddPayload(names); p.Add({1}); AddRecord(p, 0, hashX); return p.Bytes(); }},
        {"huge raw size", [&] {
             // A raw size of 0xFFFFFFF0 for a table whose raw size is 6 bytes.
             RawPackage p; p.Add({1}); p.Add({dirHash, 2}); p.Add({static_cast<std::uint32_t>(names.size()), 0xFFFFFFF0, 1});
             p.AddPayload(names); p.Add({1}); AddRecord(p, 0, hashX); return p.Bytes(); }},
    };
    // clang-format on
    qvtest::PackageFolder dir;
    dir.Pack("good.pak", GameFiles());
    const auto key = qvtest::DevPublicKey();
    // Each case mounts good.pak into a fresh set and records its entries, its directories and one
    // entry's address. It then checks that the failed mount changed none of them; the unchanged
    // address shows existing entries were not even moved.
    for (const auto& c : cases) {
        PackageSet set;
        ASSERT_TRUE(set.Mount("good.pak", &key));
        const auto entries = set.Entries().size();
        const auto dirs = set.Directories();
        const auto* before = set.Find("data/image/b.png");
        dir.Write("bad.pak", c.build());
        EXPECT_FALSE(set.Mount("bad.pak", &key)) << c.what;
        EXPECT_EQ(set.Entries().size(), entries) << c.what;
        EXPECT_EQ(set.Directories(), dirs) << c.what;
        EXPECT_EQ(set.GetPackageCount(), 1u) << c.what;
        EXPECT_EQ(set.Find("x"), nullptr) << c.what;
        EXPECT_EQ(set.Find("data/image/b.png"), before) << c.what;
    }
    // The same hand-made layout mounts when it is well formed.
    RawPackage ok;
    ok.Add({1});
    ok.Add({dirHash, 2});
    ok.Add({static_cast<std::uint32_t>(names.size()), 6, 1});
    ok.AddPayload(names);
    ok.Add({1});
    AddRecord(ok, 0, hashX);
    dir.Write("ok.pak", ok.Bytes());
    PackageSet set;
    ASSERT_TRUE(set.Mount("ok.pak", &key));
    ASSERT_NE(set.Find("x"), nullptr);
    PackageSet::NameIterator b, e;
    ASSERT_TRUE(set.FindDirectory("dir", b, e));
    EXPECT_EQ(std::distance(b, e), 2);

    EXPECT_FALSE(set.Mount("missing.pak", &key));
    EXPECT_FALSE(set.Mount("good.pak", nullptr));
    // A key whose modulus differs from the one the packages were signed for.
    const auto other = ZQ4::PackageKey{64, {1, 0, 1}, std::vector<std::uint8_t>(64, 0xFB)};
    EXPECT_FALSE(set.Mount("good.pak", &other));
    // None of the three failed mounts added a package.
    EXPECT_EQ(set.GetPackageCount(), 1u);
}

TEST(PackageSet, LooseFileWhitelist) {
    qvtest::PackageFolder dir;
    dir.Pack("qavrin.pak", GameFiles());
    dir.Write("bgm/extra/a.ogg", "ogg");
    dir.Write("bgm/extra/sub/c.ogg", "ogg");
    dir.Write("bgm/extrax/b.ogg", "ogg");
    dir.Write("bgm/extra.ogg", "ogg");
    dir.Write("bgm/other.ogg", "ogg");
    // The lookups below name this directory in CP932, whose second byte 0x5C must not be taken as
    // a path separator.
    dir.Write("bgm/\xe8\xa1\xa8/d.ogg", "ogg");  // CP932 0x95 0x5C
    dir.Write("bgm/\xe8\xa1\xa8x.ogg", "ogg");
    dir.Write("outside/secret.txt", "s");
    qvtest::TempDir elsewhere;
    elsewhere.Write("secret.txt", "s");
    // out leaves the program folder, in points elsewhere inside it, etc points at /etc, and link
    // stays inside bgm/extra; only link may pass.
    ASSERT_EQ(symlink(elsewhere.Root().c_str(), dir.Path("bgm/extra/out").c_str()), 0);
    ASSERT_EQ(symlink((dir.Root() + "/outside").c_str(), dir.Path("bgm/extra/in").c_str()), 0);
    ASSERT_EQ(symlink("/etc", dir.Path("bgm/extra/etc").c_str()), 0);
    ASSERT_EQ(symlink((dir.Root() + "/bgm/extra/sub").c_str(), dir.Path("bgm/extra/link").c_str()), 0);
    PackageSet set;
    const auto key = qvtest::DevPublicKey();
    ASSERT_TRUE(set.Mount("qavrin.pak", &key));
    auto allowed = [&](const std::string& p) {
        // The length is passed apart from the characters, as IsLooseFileAllowed takes it.
        return set.IsLooseFileAllowed(p.c_str(), static_cast<std::uint32_t>(p.size()));
    };
    EXPECT_FALSE(allowed("bgm/extra/a.ogg"));  // nothing registered yet
    set.AddResourceDirectory("bgm/extra");
    set.AddResourceDirectory("BGM\\EXTRA");  // the same directory: adds nothing
    set.AddResourceDirectory(nullptr);
    set.AddResourceDirectory("bgm/extra/../..");  // the whole folder: ignored
    set.AddResourceDirectory("../bgm");           // above the folder: ignored
    set.AddResourceDirectory("bgm/\x95\x5C");      // ends in a trail byte 0x5C, not a separator
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {"BGM\\Extra\\a.ogg", true},
        {"bgm/extra/a.ogg", true},
        {".\\bgm\\extra\\a.ogg", true},
        {"bgm/./extra//a.ogg", true},
        {dir.Root() + "/bgm/extra/a.ogg", true},
        {"bgm\\extr", false},  // shorter than the registered prefix
        {"bgm/extra", false},  // the directory itself
        {"bgm/EXTRA/Sub/C.OGG", true},
        // Whole components only: a name that merely starts with the directory's is outside it.
        {"bgm/extrax/b.ogg", false},
        {"bgm/extra.ogg", false},
        {"bgm/\x95\x5C/d.ogg", true},
        {"bgm/\x95\x5Cx.ogg", false},
        {"bgm/other.ogg", false},
        {"bgm/extra/../other.ogg", false},
        {"bgm/extra/../../outside/secret.txt", false},
        {"bgm/extra/../../../etc/passwd", false},
        {"/etc/passwd", false},
        {"/elsewhere/bgm/extra/a.ogg", false},
        {"C:\\Game\\bgm\\extra\\a.ogg", false},
        {"\\\\server\\bgm\\extra\\a.ogg", false},
        {"bgm/extra/out/secret.txt", false},  // a symbolic link out of the folder
        {"bgm/extra/in/secret.txt", false},   // one into the program folder, out of the directory
        {"bgm/extra/link/c.ogg", true},       // one that stays inside the directory
        {"bgm/extra/etc/passwd", false},
        {"bgm/extra/missing.ogg", false},
        {"", false},
    };
    // A path is allowed only when it resolves under a registered directory and the file exists;
    // missing.ogg is refused even there.
    for (const auto& c : cases) EXPECT_EQ(allowed(c.path), c.allowed) << c.path;
    EXPECT_FALSE(set.IsLooseFileAllowed(nullptr, 3));

    // Before any package is mounted there is no package folder: nothing absolute lies in it.
    PackageSet empty;
    empty.AddResourceDirectory((dir.Root() + "/bgm/extra").c_str());
    empty.AddResourceDirectory("bgm/extra");
    EXPECT_FALSE(empty.IsLooseFileAllowed((dir.Root() + "/bgm/extra/a.ogg").c_str(), 200));
    EXPECT_EQ(empty.Find((dir.Root() + "/bgm/extra/a.ogg").c_str()), nullptr);
    // The relative spelling is still admitted by the registration of bgm/extra.
    EXPECT_TRUE(empty.IsLooseFileAllowed("bgm/extra/a.ogg", 15));

    // The refused prefix: the packages themselves never leave as loose files.
    EXPECT_EQ(ZQ4::kRefusedLoosePrefixHash, ZQ4::HashPath("qavr", 4));
    set.AddResourceDirectory("qavrin.pak");
    EXPECT_FALSE(allowed("qavrin.pak"));
    EXPECT_FALSE(allowed("QAVRIN.PAK"));
    EXPECT_FALSE(allowed("./qavrin.pak"));
}

}  // namespace

namespace {

// MountGamePackages requires qavrin.pak, treats qavrinb.pak as optional, and on success points
// g_PackageSet at the given set.
TEST(PackageSet, StartupMountsAndKeySettings) {
    qvtest::PackageFolder dir;
    ::unsetenv("QAVRIN_PACKAGE_KEY");
    {
        PackageSet set;
        EXPECT_FALSE(ZQ4::MountGamePackages(set));  // no qavrin.pak
        // A failed start-up leaves no global set behind.
        EXPECT_EQ(ZQ4::g_PackageSet, nullptr);
    }
    dir.Pack("qavrin.pak", GameFiles());
    {
        PackageSet set;
        ASSERT_TRUE(ZQ4::MountGamePackages(set));  // qavrinb.pak is optional
        EXPECT_EQ(ZQ4::g_PackageSet, &set);
        EXPECT_EQ(set.GetPackageCount(), 1u);
        // Cleared before set leaves scope, so g_PackageSet never points at a destroyed set.
        ZQ4::SetPackageSet(nullptr);
    }
    dir.Pack("qavrinb.pak", {{"extra.txt", Bytes("b")}});
    {
        PackageSet set;
        ASSERT_TRUE(ZQ4::MountGamePackages(set));
        EXPECT_EQ(set.GetPackageCount(), 2u);
        ZQ4::SetPackageSet(nullptr);
    }

    // Data made with another key: the built-in key refuses it; the key file setting reads it.
    std::filesystem::remove(dir.Path("qavrinb.pak"));
    // A second 512-bit key pair, different from the development key, used to sign qavrin.pak.
    qvtools::PrivateKey other = qvtools::GenerateKey(512, 99);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(qvtools::BuildPackage(GameFiles(), other, 1, bytes, nullptr));
    dir.Write("qavrin.pak", qvtest::AsString(bytes));
    dir.Write("other.pub", qvtools::FormatPublicKey(other));
    dir.Write("other.key", qvtools::FormatPrivateKey(other));
    dir.Write("dev.pub", qvtools::FormatPublicKey(DevKey()));
    dir.Write("broken.pub", "n=zz\n");
    // With a key file the line names it and the cause, so a wrong key is told from a damaged package.
    const std::string notRead =
        "qavrin.pak did not mount: not a package this program reads (damaged, cut short or "
        "signed with another key";
    const std::string keyFile = "qavrin.pak did not mount: the package key file ";
    const std::string onlyPub = ".pub, the key pair's public half, belongs beside the program";
    enum Beside { kNone, kPublic, kPrivate };  // package.pub in the program folder
    struct Case {
        const char* env;  // QAVRIN_PACKAGE_KEY, or null
        Beside beside;
        bool mounts;
        std::string why;  // empty when it mounts
    } cases[] = {
        {nullptr, kNone, false, notRead + ")"},
        {"other.pub", kNone, true, ""},
        {nullptr, kPublic, true, ""},
        // a configured key that does not load never falls back
        {"broken.pub", kPublic, false,
         keyFile + dir.Path("broken.pub") + " does not parse as a key file (one name=hex line per value)"},
        {"missing.pub", kNone, false, keyFile + dir.Path("missing.pub") + " does not exist"},
        {nullptr, kPrivate, false,
         keyFile + dir.Path("package.pub") + " holds a private key (d=): only NAME" + onlyPub},
        {"other.key", kNone, false,
         keyFile + dir.Path("other.key") + " holds a private key (d=): only other" + onlyPub},
        {"dev.pub", kPublic, false, notRead + " than the package key file " + dir.Path("dev.pub") + ")"},
    };
    std::string log;
    // Collects every log line into log, so each case can check the single start-up line.
    platform::log::SetEnabled(true);
    platform::log::SetSink([&](std::string_view line) { log += line; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "-") + " " + std::to_string(c.beside));
        // When set, the environment setting wins over package.pub: broken.pub and dev.pub fail
        // even with a good package.pub beside the program.
        if (c.env) {
            ::setenv("QAVRIN_PACKAGE_KEY", dir.Path(c.env).c_str(), 1);
        } else {
            ::unsetenv("QAVRIN_PACKAGE_KEY");
        }
        // package.pub is removed and rewritten for each case, so no case sees the previous one's
        // file.
        std::filesystem::remove(dir.Path("package.pub"));
        if (c.beside == kPublic) dir.Write("package.pub", qvtools::FormatPublicKey(other));
        if (c.beside == kPrivate) dir.Write("package.pub", qvtools::FormatPrivateKey(other));
        PackageSet set;
        std::string why;
        log.clear();
        EXPECT_EQ(ZQ4::MountGamePackages(set, &why), c.mounts);
        EXPECT_EQ(why, c.why);
        // The log's one line says the same.
        EXPECT_EQ(log, c.mounts ? "" : "start-up: " + c.why + "\n");
        ZQ4::SetPackageSet(nullptr);
    }
    // Restores the default sink and disables logging, so later tests do not write into the
    // destroyed string.
    platform::log::SetSink({});
    platform::log::SetEnabled(false);
    ::unsetenv("QAVRIN_PACKAGE_KEY");
}

// Every package of the program folder that is there but does not mount gets one log line with
// the reason; a FIFO is refused without waiting for a writer.
TEST(PackageSet, RefusedGamePackagesAreLoggedWithTheReason) {
    qvtest::PackageFolder dir;
    ::unsetenv("QAVRIN_PACKAGE_KEY");
    std::string log;
    platform::log::SetEnabled(true);
    platform::log::SetSink([&](std::string_view line) { log += line; });
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(qvtools::BuildPackage(GameFiles(), DevKey(), 1, good, nullptr));
    // A package signed with a different key, which the built-in key refuses.
    qvtools::PrivateKey other = qvtools::GenerateKey(512, 99);
    std::vector<std::uint8_t> foreign;
    ASSERT_TRUE(qvtools::BuildPackage(GameFiles(), other, 1, foreign, nullptr));
    const std::string notPackage = "not a package this program reads";
    enum Kind { kMissing, kBytes, kFifo, kDirectory };
    struct Case {
        const char* name;
        Kind kind;
        std::string bytes;
        bool mounts;
        std::string line;  // empty: nothing is logged
    } cases[] = {
        {"qavrin.pak", kMissing, "", false, "start-up: qavrin.pak did not mount: no such file\n"},
        {"qavrin.pak", kFifo, "", false, "start-up: qavrin.pak did not mount: not a regular file\n"},
        {"qavrin.pak", kDirectory, "", false, "start-up: qavrin.pak did not mount: not a regular file\n"},
        {"qavrinb.pak", kMissing, "", true, ""},
        {"qavrinb.pak", kBytes, qvtest::AsString(good).substr(0, good.size() / 2), true, notPackage},
        {"qavrinb.pak", kBytes, qvtest::AsString(foreign), true, notPackage},
        {"qavrinb.pak", kBytes, "", true, notPackage},
        {"qavrinb.pak", kFifo, "", true, "start-up: qavrinb.pak did not mount: not a regular file\n"},
    };
    for (const Case& c : cases) {
        // remove_all also clears a directory or FIFO left by the previous case.
        for (const char* name : {"qavrin.pak", "qavrinb.pak"}) std::filesystem::remove_all(dir.Path(name));
        // qavrinb.pak cases get a good qavrin.pak, so start-up succeeds and a broken qavrinb.pak
        // only adds one log line.
        if (std::string(c.name) == "qavrinb.pak") dir.Write("qavrin.pak", qvtest::AsString(good));
        const std::string path = dir.Path(c.name);
        switch (c.kind) {
            case kMissing:
                break;
            case kBytes:
                dir.Write(c.name, c.bytes);
                break;
            case kFifo:
                // Opening a FIFO for reading would block until a writer appears; the mount must
                // report it as not a regular file instead.
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case kDirectory:
                dir.MakeDir(c.name);
                break;
        }
        log.clear();
        PackageSet set;
        EXPECT_EQ(ZQ4::MountGamePackages(set), c.mounts) << c.name << " " << c.kind;
        ZQ4::SetPackageSet(nullptr);
        if (c.line.empty()) {
            EXPECT_EQ(log, "") << c.name << " " << c.kind;
        } else {
            // Some cases give the full line and others only the reason; either way the log must be
            // exactly one line, starting with that package's name.
            EXPECT_NE(log.find(c.line), std::string::npos) << c.name << " " << c.kind << ": " << log;
            EXPECT_EQ(log.find(std::string("start-up: ") + c.name), 0u) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        }
    }
    platform::log::SetSink({});
    platform::log::SetEnabled(false);
}

}  // namespace
