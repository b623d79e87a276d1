/*
 * Drives the script functions SaveTable, LoadTable and LoadTableEx from scripts that build every
 * path from dir. It checks that a saved table or array loads back equal, that a large list
 * survives whole, and that each failed load or save returns false and leaves the target as it was.
 * The fixture registers the functions on the VM's root table before preparing the folder. Broken
 * files are written as raw bytes so that they reach the loader unchanged.
 */
#include "app/core/table_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/packed_table.h"
#include "framework/zlib_buffer.h"
#include "app/core/tests/script_dir_fixture.h"

namespace Varnok {
namespace {

namespace fs = std::filesystem;

class TableFileTest : public testing::ScriptDirFixture {
protected:
    void SetUp() override {
        Sqrat::RootTable root(v);
        RegisterTableFileFunctions(root);
        SetUpScriptDir("qv_table_file_");
    }

    // Writes the bytes in binary mode into the test folder. The unnamed stream closes at the end
    // of the statement, so the file is complete before any script reads it.
    void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    }

};

TEST_F(TableFileTest, SaveThenLoadRoundTrips) {
    ASSERT_EQ("", Exec(R"(
        ::src <- { name = "save", level = 3, ratio = 0.5, flags = [true, false], inv = { potion = 2 } };
        ::dst <- { other = 1 };
        ::saved <- SaveTable(dir + "s.dat", src);
        ::loaded <- LoadTable(dir + "s.dat", dst);)"));
    EXPECT_EQ("true", Eval("saved && loaded"));
    // Loading merges into dst rather than replacing it: the key found only in dst survives, and
    // once that key is deleted the two tables compare equal.
    EXPECT_EQ("true", Eval("dst.other == 1 && (delete dst.other, eq(src, dst))"));
    // Arrays save too, and "LoadTableEx" without packages reads the disk file.
    EXPECT_EQ("true", Eval("SaveTable(dir + \"a.dat\", [1, \"two\"])"));
    EXPECT_EQ("true", Eval("(function() { local a = [0, 0]; return LoadTableEx(dir + \"a.dat\", a, false) && a[1] == \"two\"; })()"));
}

// The string doubles twelve times, from 16 characters to 65,536, so the twenty values hold about
// 1,310,720 bytes.
TEST_F(TableFileTest, LargeTablesAreNotCut) {
    // Well past 1,024,000 bytes: a record list is never cut at a fixed buffer size.
    ASSERT_EQ("", Exec(R"(
        ::src <- {};
        local s = "0123456789abcdef";
        for (local i = 0; i < 12; ++i) s += s;
        for (local i = 0; i < 20; ++i) src["key" + i] <- s + i;
        ::dst <- {};)"));
    EXPECT_EQ("true", Eval("SaveTable(dir + \"big.dat\", src) && LoadTable(dir + \"big.dat\", dst)"));
    EXPECT_EQ("true", Eval("eq(src, dst)"));
}

TEST_F(TableFileTest, FailuresAreReportedAndLeaveTheTargetAlone) {
    WriteFile("zero.dat", {0, 0, 0, 0});
    WriteFile("short.dat", {0x10, 0, 0, 0, 0x78});
    WriteFile("garbage.dat", {5, 0, 0, 0, 1, 2, 3, 4, 5});
    // A sound stream of a malformed list (a string longer than the data).
    std::vector<std::uint8_t> list = {0x10, 0, 0, 8, 0xFF, 0, 0, 0, 'a'};
    // The file is a four-byte head followed by the compressed list. The buffer is sized by the
    // compress bound so the stream always fits, then cut to the c bytes written. Only the head's
    // first byte is set, to c; the other three stay zero.
    std::vector<std::uint8_t> file(4 + ZQ4::ZlibCompressBound(list.size()));
    const std::size_t c = ZQ4::ZlibCompress(list.data(), list.size(), file.data() + 4, file.size() - 4);
    file[0] = static_cast<std::uint8_t>(c);
    file.resize(4 + c);
    WriteFile("badlist.dat", file);

    struct Case {
        const char* file;
        const char* result;
    };
    const Case cases[] = {
        {"missing.dat", "false"},
        {"zero.dat", "true"},  // an empty list
        {"short.dat", "false"},
        {"garbage.dat", "false"},
        {"badlist.dat", "false"},
    };
    // Each case starts from a fresh dst and then checks that dst is unchanged, so a failed load
    // must not have written any key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ("", Exec("::dst <- { keep = 1 };"));
        EXPECT_EQ(c.result, Eval(std::string("LoadTable(dir + \"") + c.file + "\", dst)"));
        EXPECT_EQ("true", Eval("eq(dst, { keep = 1 })"));
    }
}

TEST_F(TableFileTest, SavingReportsWhatWasNotSaved) {
    // A table that holds itself cannot be written, so SaveTable returns false.
    ASSERT_EQ("", Exec("::loop <- {}; loop.self <- loop;"));
    EXPECT_EQ("false", Eval("SaveTable(dir + \"loop.dat\", loop)"));
    EXPECT_EQ("false", Eval("SaveTable(dir + \"no/such/dir.dat\", {})"));
    EXPECT_EQ("error: wrong number of parameters", Eval("SaveTable(dir + \"x.dat\")"));
    EXPECT_EQ("error: wrong number of parameters", Eval("LoadTableEx(dir + \"x.dat\", {})"));
}

}  // namespace
}  // namespace Varnok
