// zqtool csv and tabledump, run as the program, checked against the game's own loaders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/csv_document.h"
#include "app/core/csv_functions.h"
#include "app/core/table_file.h"
#include "script/sqrat/tests/vm_fixture.h"

#include "tools/tests/zqtool_run.h"

namespace {

namespace fs = std::filesystem;

// Combines the temporary directory with a script VM. SetUp must run ZqtoolDirTest's setup first so
// that root_ exists before ::dir is set from it. The trailing "/" lets scripts write dir + "name".
class ZqtoolDataTest : public ZqtoolDirTest, public Sqrat::testing::VmFixture {
protected:
    void SetUp() override {
        ZqtoolDirTest::SetUp();
        // Stops early if the directory setup already failed, so root_ is not used.
        if (HasFatalFailure()) return;
        Sqrat::RootTable rt(v);
        Varnok::RegisterCsvFunctions(rt);
        Varnok::RegisterTableFileFunctions(rt);
        ASSERT_EQ("", Exec("::dir <- \"" + root_.string() + "/\";"));
    }
};

TEST_F(ZqtoolDataTest, CompiledCsvLoadsLikeTheText) {
    // The text has a comment line, the header, a type line (s, i, f, b, h) and CRLF line ends. The
    // second row's quoted name holds a comma, and the code page 932 bytes must pass through
    // unchanged.
    const std::string text =
        "# enemies\r\nkey,name,hp,speed,boss,colour\r\ntype,s,i,f,b,h\r\n"
        "1,\x83\x58\x83\x89\x83\x43\x83\x80,5,1.5,false,0xFF8000\r\n"  // katakana "suraimu"
        "2,\"\x95\x5C,bat\",3,2.25,true,0x10\r\n";
    std::ofstream(P("enemies.txt"), std::ios::binary) << text;
    const auto run = Zqtool("csv " + P("enemies.txt") + " " + P("enemies.csv"));
    ASSERT_EQ(0, run.status) << run.out;

    Varnok::CsvDocument fromText;
    fromText.ParseText(text);
    Varnok::CsvDocument compiled;
    ASSERT_TRUE(compiled.Load(P("enemies.csv").c_str()));
    // The compiled rows must equal the rows parsed from the text, and the file must start with the
    // four bytes "ZQCS". The script then loads both files and compares the decoded values.
    EXPECT_EQ(fromText.Rows(), compiled.Rows());
    {
        std::ifstream in(P("enemies.csv"), std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string("ZQCS"), std::string(magic, 4));
    }
    EXPECT_EQ("true", Eval(R"((function() {
        local a = {}, b = {};
        if (!LoadCSVtoTable(dir + "enemies.csv", a) || !LoadCSVtoTable(dir + "enemies.txt", b)) return false;
        return a[2].name == b[2].name && a[2].name == "\x95\x5C,bat" && a[1].hp == 5 && a[2].speed == 2.25
            && a[2].boss && a[1].colour == 0xFF8000;
    })())"));
    // A compiled file given as csv input is refused, and so is a missing input file.
    EXPECT_NE(0, Zqtool("csv " + P("enemies.csv") + " " + P("again.csv")).status);
    EXPECT_NE(0, Zqtool("csv " + P("missing.txt") + " " + P("x.csv")).status);
}

TEST_F(ZqtoolDataTest, TableDumpPrintsASavedTable) {
    // SaveTable writes a table with a string, an array and a bool. The dump must show each of
    // them, with the array's element [1] as 1.5.
    ASSERT_EQ("true", Eval(R"(SaveTable(dir + "save.dat", { name = "hero", items = [3, 1.5], ok = true }))"));
    const auto run = Zqtool("tabledump " + P("save.dat"));
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\"name\" = \"hero\"")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\"items\" = array(2) {")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("[1] = 1.5")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("\"ok\" = true")) << run.out;

    // Four length bytes followed by 7 bytes of garbage. The explicit length of 11 keeps the
    // embedded zero bytes, which the string literal alone would cut off.
    std::ofstream(P("bad.dat"), std::ios::binary) << std::string("\x05\x00\x00\x00garbage", 11);
    EXPECT_NE(0, Zqtool("tabledump " + P("bad.dat")).status);
    // --packed given a plain saved table must also fail.
    EXPECT_NE(0, Zqtool("tabledump --packed " + P("save.dat")).status);
}

}  // namespace
