// zqtool pack / list / extract / keygen, run as the program.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/package_key.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "tools/writers/package_writer.h"

#include "tools/tests/zqtool_run.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with the same four files under src, one of them inside a non-ASCII folder, and
// packs them with the development key from the build's key folder.
class ZqtoolTest : public ZqtoolDirTest {
protected:
    void SetUp() override {
        ZqtoolDirTest::SetUp();
        // If the base SetUp failed fatally there is no folder to write into.
        if (HasFatalFailure()) return;
        Write("src/data/Script/boot.nut", "print(1)");
        Write("src/data/image/title.png", std::string(5000, 'p'));
        Write("src/data/\xe8\xa1\xa8/name.txt", "cp932 folder");  // U+8868, CP932 0x95 0x5C
        Write("src/readme.txt", "top");
    }
    // This Read returns text and hides the base class's byte Read.
    std::string Read(const std::string& rel) { return Text(rel); }
    std::string DevKey() { return std::string(QV_KEYS_DIR) + "/dev-package.key"; }
};

TEST_F(ZqtoolTest, PackIsReproducibleAndReadsBack) {
    // The same key and seed give identical bytes, and a different seed gives different bytes.
    ASSERT_EQ(Zqtool("pack --key " + DevKey() + " --seed 42 -o " + P("a.pak") + " " + P("src")).status, 0);
    ASSERT_EQ(Zqtool("pack --key " + DevKey() + " --seed 42 -o " + P("b.pak") + " " + P("src")).status, 0);
    ASSERT_EQ(Zqtool("pack --key " + DevKey() + " --seed 43 -o " + P("c.pak") + " " + P("src")).status, 0);
    EXPECT_EQ(Read("a.pak"), Read("b.pak"));
    EXPECT_NE(Read("a.pak"), Read("c.pak"));

    ToolRun list = Zqtool("list " + P("a.pak"));
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("files 4\n"), std::string::npos) << list.out;
    // Each listing line holds the path hash, the size and the content hash. The path is hashed in
    // lower case, "data/script/boot.nut" at 20 bytes, even though the folder is Script; "print(1)"
    // is 8 bytes.
    char line[64];
    std::snprintf(line, sizeof line, "%08x 8 %08x\n", ZQ4::HashPath("data/script/boot.nut", 20),
                  ZQ4::HashBytes("print(1)", 8));
    EXPECT_NE(list.out.find(line), std::string::npos) << list.out;
    // title.png's line ends with its name.
    EXPECT_NE(list.out.find(" title.png"), std::string::npos);

    // BOOT.nut still finds boot.nut because the path hash ignores case, and the file is written
    // under the spelling asked for. not/there.txt matches nothing, and the run still succeeds.
    Write("paths.txt", "data/script/BOOT.nut\ndata/\xe8\xa1\xa8/name.txt\nnot/there.txt\n");
    ToolRun ex = Zqtool("extract --paths " + P("paths.txt") + " " + P("a.pak") + " " + P("out"));
    ASSERT_EQ(ex.status, 0) << ex.out;
    EXPECT_EQ(Read("out/data/script/BOOT.nut"), "print(1)");
    EXPECT_EQ(Read("out/data/\xe8\xa1\xa8/name.txt"), "cp932 folder");
    char hashName[16];
    // readme.txt is not in the paths list, so it comes out named by its path hash as eight hex
    // digits.
    std::snprintf(hashName, sizeof hashName, "%08x", ZQ4::HashPath("readme.txt", 10));
    EXPECT_EQ(Read(std::string("out/") + hashName), "top");
}

TEST_F(ZqtoolTest, ExtractNeverWritesThroughALinkInTheOutputFolder) {
    ASSERT_EQ(Zqtool("pack --key " + DevKey() + " --seed 42 -o " + P("a.pak") + " " + P("src")).status, 0);
    Write("paths.txt", "data/script/boot.nut\ndata/\xe8\xa1\xa8/name.txt\n");
    fs::create_directories(root_ / "elsewhere");
    Write("victim.txt", "keep");
    fs::create_directories(root_ / "out");
    // out/data links outside out, and readme.txt's hash name inside out links to victim.txt.
    // Extract must refuse both links and not follow either of them.
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "out/data");
    char hashName[16];
    std::snprintf(hashName, sizeof hashName, "%08x", ZQ4::HashPath("readme.txt", 10));
    fs::create_symlink(root_ / "victim.txt", root_ / "out" / hashName);

    ToolRun ex = Zqtool("extract --paths " + P("paths.txt") + " " + P("a.pak") + " " + P("out"));
    EXPECT_EQ(ex.status, 256) << ex.out;  // exit code 1
    // Each refusal names its file.
    EXPECT_NE(ex.out.find("data is a symbolic link"), std::string::npos) << ex.out;
    EXPECT_NE(ex.out.find(std::string(hashName) + " exists and is not a regular file"), std::string::npos) << ex.out;
    // Nothing reached through either link has changed, and the link itself is still a link.
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    EXPECT_EQ(Read("victim.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(root_ / "out" / hashName));
    // The rest is still written, with no temporary file left behind.
    char titleName[16];
    // title.png is not in the paths list, so it is written under its hash name, and this write
    // goes ahead despite the refusals.
    std::snprintf(titleName, sizeof titleName, "%08x", ZQ4::HashPath("data/image/title.png", 20));
    EXPECT_EQ(Read(std::string("out/") + titleName), std::string(5000, 'p'));
    int entries = 0;
    // Any name in out that starts with a dot counts as a leftover temporary file; each comparison
    // adds 0 or 1.
    for (const auto& e : fs::directory_iterator(root_ / "out")) entries += e.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);
}

// A file larger than extract's buffer comes out whole, descrambled across the buffer's refills.
TEST_F(ZqtoolTest, ExtractsLargeFilesWhole) {
    // The 700001 bytes come from a linear congruential generator, taking the top byte of each
    // state, so the content changes from byte to byte and a refill at the wrong offset shows up in
    // the comparison.
    std::string big(700001, '\0');
    std::uint32_t x = 1;
    for (auto& c : big) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    Write("src/data/big.bin", big);
    // Packed with no --seed, so this also covers the default seed.
    ASSERT_EQ(Zqtool("pack --key " + DevKey() + " -o " + P("a.pak") + " " + P("src")).status, 0);
    Write("paths.txt", "data/big.bin\n");
    ToolRun ex = Zqtool("extract --paths " + P("paths.txt") + " " + P("a.pak") + " " + P("out"));
    ASSERT_EQ(ex.status, 0) << ex.out;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 700001-byte strings.
    EXPECT_TRUE(Read("out/data/big.bin") == big);
}

TEST_F(ZqtoolTest, ClearErrors) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"pack --key " + DevKey() + " -o " + P("x.pak") + " " + P("nothere"), "no such directory"},
        {"pack --key " + P("nokey") + " -o " + P("x.pak") + " " + P("src"), "cannot read key file"},
        {"pack --key " + std::string(QV_KEYS_DIR) + "/dev-package.pub -o " + P("x.pak") + " " + P("src"),
         "has no \"d\""},
        {"pack -o " + P("x.pak") + " " + P("src"), "usage"},
        {"list " + P("missing.pak"), "no such file"},
        {"list " + P("src/readme.txt"), "not a package"},
        {"frobnicate", "unknown command"},
    };
    for (const auto& c : cases) {
        ToolRun r = Zqtool(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
    // Names that differ only in case have one path hash.
    Write("src/data/image/TITLE.png", "dup");
    // TITLE.png and title.png differ only in case, so the pack is refused. The file is then
    // removed so that the next check fails only on the long path.
    ToolRun dup = Zqtool("pack --key " + DevKey() + " -o " + P("x.pak") + " " + P("src"));
    EXPECT_NE(dup.status, 0);
    EXPECT_NE(dup.out.find("paths with one path hash"), std::string::npos) << dup.out;
    fs::remove(P("src/data/image/TITLE.png"));
    // A path over 259 bytes cannot be hashed.
    Write("src/" + std::string(200, 'd') + "/" + std::string(100, 'f'), "long");
    ToolRun longPath = Zqtool("pack --key " + DevKey() + " -o " + P("x.pak") + " " + P("src"));
    EXPECT_NE(longPath.status, 0);
    EXPECT_NE(longPath.out.find("path too long"), std::string::npos) << longPath.out;
}

TEST_F(ZqtoolTest, KeygenMakesAPairThatOnlyReadsItsOwnPackages) {
    // Before keygen runs, the older k.key is readable by group and others.
    Write("k.key", "an older key, readable by all");
    fs::permissions(root_ / "k.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    // With -o k, keygen writes k.key and k.pub.
    ASSERT_EQ(Zqtool("keygen --seed 5 -o " + P("k")).status, 0);
    // The private half replaces the older file and is its owner's alone.
    EXPECT_EQ(fs::status(root_ / "k.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Zqtool("pack --key " + P("k.key") + " -o " + P("k.pak") + " " + P("src")).status, 0);
    EXPECT_EQ(Zqtool("list --key " + P("k.pub") + " " + P("k.pak")).status, 0);
    // Without --key, the list fails, because the package made with the new pair cannot be read
    // with the development key.
    EXPECT_NE(Zqtool("list " + P("k.pak")).status, 0);  // the built-in development key
    auto pub = ZQ4::LoadPublicKeyFile(P("k.pub"));
    ASSERT_TRUE(pub);
    // A 64-byte modulus is 512 bits.
    EXPECT_EQ(pub->modulus.size(), 64u);
    EXPECT_TRUE(pub->IsUsable());
}

// Every command answers --help with its usage on stdout and exit 0, wherever --help stands.
TEST_F(ZqtoolTest, EveryCommandAnswersHelp) {
    // The top-level usage lists the commands, each on a line indented by two spaces.
    ToolRun all = ZqtoolHelp("--help 2>/dev/null");
    ASSERT_EQ(all.status, 0) << all.out;
    std::istringstream lines(all.out);
    std::string line;
    int commands = 0;
    while (std::getline(lines, line)) {
        // Only lines that start with two spaces name a command. The name runs to the next space,
        // or to the end of the line when no space follows, because npos - 2 makes substr take the
        // rest.
        if (line.rfind("  ", 0) != 0) continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        // Each command is asked twice: with --help alone, and with --help after an option that
        // takes a value.
        for (const std::string& args : {name + " --help", name + " -o x --help"}) {
            ToolRun r = ZqtoolHelp(args + " 2>/dev/null");
            EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
            // The answer must begin with that command's own usage line.
            EXPECT_EQ(r.out.rfind("usage: zqtool " + name + " ", 0), 0u) << args << "\n" << r.out;
        }
    }
    // A minimum count keeps a parse that found no commands from passing without checking anything.
    EXPECT_GE(commands, 20) << all.out;
}

// The commands that write files say what they wrote in one line, and nothing with --quiet.
TEST_F(ZqtoolTest, WritersSayWhatTheyWrote) {
    ToolRun pack = Zqtool("pack --key " + DevKey() + " --seed 1 -o " + P("a.pak") + " " + P("src"));
    ASSERT_EQ(pack.status, 0) << pack.out;
    // pack reports the file and its size, and the size must match the file on disk.
    EXPECT_EQ(pack.out, "wrote " + P("a.pak") + ": 4 files, " + std::to_string(fs::file_size(P("a.pak"))) +
                            " bytes\n");
    ToolRun ex = Zqtool("extract " + P("a.pak") + " " + P("out"));
    ASSERT_EQ(ex.status, 0) << ex.out;
    // Without --paths, extract writes all four files.
    EXPECT_EQ(ex.out, "wrote 4 files to " + P("out") + "\n");
    ToolRun key = Zqtool("keygen --seed 3 -o " + P("k"));
    ASSERT_EQ(key.status, 0) << key.out;
    EXPECT_EQ(key.out, "wrote " + P("k") + ".key (private) and " + P("k") + ".pub\n");
    // With --quiet, the same three commands print nothing at all.
    for (const std::string& args : {"pack --quiet --key " + DevKey() + " -o " + P("b.pak") + " " + P("src"),
                                    "extract --quiet " + P("a.pak") + " " + P("out2"),
                                    "keygen --quiet --seed 3 -o " + P("k2")}) {
        ToolRun r = Zqtool(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
        EXPECT_EQ(r.out, "") << args;
    }
}

// The shared libraries a program names (DT_NEEDED), read from its ELF file; empty when unreadable.
// Only the headers, the dynamic section and its strings are read (a sanitizer build is large).
std::vector<std::string> NeededLibraries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads size bytes at offset. clear() comes first because an earlier failed read leaves the
    // stream in a fail state that would block seekg. A short read returns an empty string, which
    // every caller treats as unreadable.
    auto readAt = [&](std::uint64_t offset, std::uint64_t size) {
        std::string bytes(size, '\0');
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) bytes.clear();
        return bytes;
    };
    std::vector<std::string> names;
    Elf64_Ehdr eh{};
    const std::string head = readAt(0, sizeof eh);
    // A file shorter than the header gives no names.
    if (head.size() != sizeof eh) return names;
    std::memcpy(&eh, head.data(), sizeof eh);
    // Only 64-bit ELF files are read; any other file gives no names.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
    // Reads the whole section header table at once: e_shnum headers, each of size Elf64_Shdr.
    const std::string table = readAt(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr));
    // Copies section i's header out of the table. An index past e_shnum or past the bytes read is
    // refused, so an empty table from a failed read yields no sections.
    auto section = [&](std::size_t i, Elf64_Shdr& sh) {
        if (i >= eh.e_shnum || table.size() < (i + 1) * sizeof sh) return false;
        std::memcpy(&sh, table.data() + i * sizeof sh, sizeof sh);
        return true;
    };
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn{}, str{};
        // A dynamic section's sh_link names the section that holds its strings, and the value of
        // each DT_NEEDED entry is an offset into that section.
        if (!section(i, dyn) || dyn.sh_type != SHT_DYNAMIC || !section(dyn.sh_link, str)) continue;
        const std::string entries = readAt(dyn.sh_offset, dyn.sh_size);
        const std::string strings = readAt(str.sh_offset, str.sh_size);
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= entries.size(); at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d{};
            std::memcpy(&d, entries.data() + at, sizeof d);
            // The offset is checked against the size of the string table. c_str then reads up to
            // the NUL that ends the name, and a std::string always has a NUL after its last byte,
            // so the read stays inside the string.
            if (d.d_tag == DT_NEEDED && d.d_un.d_val < strings.size())
                names.emplace_back(strings.c_str() + d.d_un.d_val);
        }
    }
    return names;
}

// No command opens a window, draws or plays sound: the program loads none of those libraries
// (each costs start-up time on every run). The act classes the act and chip commands build keep
// Box2D and the font service.
TEST(ZqtoolLink, NamesNoWindowGraphicsOrSoundLibrary) {
#ifdef QV_UNITY_BUILD
    GTEST_SKIP() << "unity batches put the objects zqtool takes beside the ones it leaves";
#endif
    // An empty list would mean the ELF file was not read, and the loop below would check nothing.
    const std::vector<std::string> needed = NeededLibraries(QV_ZQTOOL);
    ASSERT_FALSE(needed.empty());
    for (const std::string& name : needed) {
        // The library names are matched as prefixes, so a name followed by any version suffix is
        // caught as well.
        for (const char* refused : {"libSDL2", "libGL", "libOpenGL", "libEGL", "libopenal", "libX11", "libwayland",
                                    "libasound", "libpulse"}) {
            // rfind from position 0 only finds a match that begins at index 0, which makes it a
            // starts-with test.
            EXPECT_NE(name.rfind(refused, 0), 0u) << name;
        }
    }
}

}  // namespace

// zqtool chip: JSON to a chip file and back (the reader behind it is tested with the act library).
TEST_F(ZqtoolTest, ChipFileRoundTrip) {
    // The description has one chip and one texture, the smallest input that fills both lists.
    Write("chips.json", R"({"chips": [{"chipID": 3, "width": 32, "height": 16}],
                             "textures": [{"resourceID": 1, "path": "a.png"}]})");
    ToolRun made = Zqtool("chip " + P("chips.json") + " " + P("chips.2dmc"));
    ASSERT_EQ(made.status, 0) << made.out;
    // --dump turns the binary chip file back into JSON, and one field from each list is checked.
    ToolRun dumped = Zqtool("chip --dump " + P("chips.2dmc"));
    ASSERT_EQ(dumped.status, 0) << dumped.out;
    EXPECT_NE(dumped.out.find("\"chipID\": 3"), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("\"path\": \"a.png\""), std::string::npos);
    // The JSON input itself is not a chip file and is refused.
    ToolRun bad = Zqtool("chip --dump " + P("chips.json"));
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("not a chip file"), std::string::npos) << bad.out;
}
