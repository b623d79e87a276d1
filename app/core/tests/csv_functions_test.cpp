/*
 * Drives the script functions for CSV files (LoadCSVtoTable, LoadCSVtoArray, CreateCSV and
 * SaveCSV) from script text through the fixture's Exec and Eval, which hand back an error message
 * or the value as a string. Each test writes or reads raw bytes in the fixture's scratch folder
 * with WriteText and ReadText, so saved output is checked byte for byte and loaded tables are
 * compared with eq against a script literal. Saving and loading are also chained to show that
 * awkward cells come back as they went out.
 */
#include "app/core/csv_functions.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/tests/script_dir_fixture.h"

namespace Varnok {
namespace {

namespace fs = std::filesystem;

class CsvFunctionsTest : public testing::ScriptDirFixture {
protected:
    void SetUp() override {
        Sqrat::RootTable root(v);
        RegisterCsvFunctions(root);
        SetUpScriptDir("qv_csv_");
    }

    // Binary mode writes the text byte for byte, so "\r\n" endings and Shift-JIS bytes reach the
    // parser exactly as spelled in the cases.
    void WriteText(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Returns the whole file as raw bytes, so SaveCSV's quoting and "\r\n" line ends can be
    // compared exactly.
    std::string ReadText(const std::string& name) {
        std::stringstream s;
        s << std::ifstream(dir_ / name, std::ios::binary).rdbuf();
        return s.str();
    }

};

TEST_F(CsvFunctionsTest, LoadCsvToTableCases) {
    struct Case {
        const char* text;
        const char* expected;  // script expression the loaded table must equal
    };
    // Worked cases: a "type" row, matched without case and found past blank lines, converts
    // columns; "h" reads only a "0x" prefix, so "0xFFFFFFFF" wraps to -1 while "1F" and "0X1F"
    // give 0, and "b" is true only for "true" or "t". 12 and 3 become integer keys while "-1" and
    // "1.5" stay strings, the row keyed "abc" after 10 lands at 0, and a repeated key keeps its
    // last row. Without a "key" header each row becomes an array of the cells after its key.
    const Case cases[] = {
        {"key,a,b\n", "{}"},
        {"key,a,b\n12,x,y\n", "{ [12] = { a = \"x\", b = \"y\" } }"},
        {"key,a,b\ntype,i,h\n12,7,0x1F\n", "{ [12] = { a = 7, b = 31 } }"},
        {"KEY,a\n\nType,f\n3,1.5\n", "{ [3] = { a = 1.5 } }"},
        {"key,a\n10,x\nabc,y\n", "{ [10] = { a = \"x\" }, [0] = { a = \"y\" } }"},
        {"key,a\n-1,x\n", "{ [\"-1\"] = { a = \"x\" } }"},
        {"key,a\n1.5,x\n", "{ [\"1.5\"] = { a = \"x\" } }"},
        {"key,a\nk,1\nk,2\n", "{ k = { a = \"2\" } }"},
        {"key,a\na#b,c\n", "{}"},
        {"key,a\n,skipped\nr,1\n", "{ r = { a = \"1\" } }"},
        {"key,v\ntype,b\n1,true\n2,t\n3,True\n4,1\n5,\n",
         "{ [1] = { v = true }, [2] = { v = true }, [3] = { v = false }, [4] = { v = false }, [5] = { v = false } }"},
        {"key,v\ntype,h\n1,1F\n2,0X1F\n3,0xff\n4,0xFFFFFFFF\n",
         "{ [1] = { v = 0 }, [2] = { v = 0 }, [3] = { v = 255 }, [4] = { v = -1 } }"},
        {"key,s,i,f,b\ntype,s,i,f,b\nr\n", "{ r = { s = \"\", i = 0, f = 0.0, b = false } }"},
        {"key,a\nr,1,2,3\n", "{ r = { a = \"1\" } }"},
        {"1,a,b\n2\n3,\n", "{ [1] = [\"a\", \"b\"], [2] = [], [3] = [\"\"] }"},
        {"type,i\n1,a,b\n", "{ [1] = [\"a\", \"b\"] }"},
        {"key,a,b\n\"r\",\"x,y\",\"q\"\"\"\n", "{ r = { a = \"x,y\", b = \"q\\\"\" } }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteText("t.csv", c.text);
        // A fresh table each case, so keys left by an earlier case cannot affect eq.
        ASSERT_EQ("", Exec("::dst <- {};"));
        EXPECT_EQ("true", Eval("LoadCSVtoTable(dir + \"t.csv\", dst)"));
        EXPECT_EQ("true", Eval(std::string("eq(dst, ") + c.expected + ")"));
    }
}

TEST_F(CsvFunctionsTest, LoadersRefuseWithoutTouchingTheTarget) {
    // The type row names fewer columns than the header, which makes this file refused.
    WriteText("mismatch.csv", "key,a,b\ntype,i\n1,2,3\n");
    WriteText("ok.csv", "key,a\n1,2\n");
    ASSERT_EQ("", Exec("::t <- { keep = 1 }; ::a <- [9];"));
    EXPECT_EQ("false", Eval("LoadCSVtoTable(dir + \"mismatch.csv\", t)"));
    EXPECT_EQ("false", Eval("CreateCSV(dir + \"missing.csv\", t)"));
    // Each call pairs a loader with the wrong target kind or a missing file; the check after them
    // shows none wrote into t or a.
    EXPECT_EQ("false", Eval("LoadCSVtoTable(dir + \"ok.csv\", a)"));
    EXPECT_EQ("false", Eval("LoadCSVtoArray(dir + \"ok.csv\", t)"));
    EXPECT_EQ("false", Eval("LoadCSVtoArray(dir + \"mismatch.csv\", a)"));
    EXPECT_EQ("true", Eval("eq(t, { keep = 1 }) && eq(a, [9])"));
    EXPECT_EQ("error: wrong number of parameters", Eval("LoadCSVtoTable(dir + \"ok.csv\")"));
}

TEST_F(CsvFunctionsTest, LoadCsvToArrayAppendsRowValues) {
    WriteText("a.csv", "key,name,hp\ntype,s,i\nslime,Slime,5\n,ignored,1\nbat,Bat,3\n");
    WriteText("empty.csv", "key,name\n");
    // The array starts non-empty: the load replaces its contents, skips the row with an empty key,
    // and a file with only a header empties it.
    ASSERT_EQ("", Exec("::a <- [1, 2, 3];"));
    EXPECT_EQ("true", Eval("LoadCSVtoArray(dir + \"a.csv\", a)"));
    EXPECT_EQ("true", Eval("eq(a, [{ name = \"Slime\", hp = 5 }, { name = \"Bat\", hp = 3 }])"));
    EXPECT_EQ("true", Eval("LoadCSVtoArray(dir + \"empty.csv\", a) && a.len() == 0"));
}

TEST_F(CsvFunctionsTest, SaveCsvWritesTheSpecifiedLines) {
    // With a column list, the header quotes "key" and each name, plain data cells stay bare, a
    // field the row lacks is an empty cell, and lines end in "\r\n".
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"c.csv\", { k = { x = 1 } }, [\"x\", \"y\"])"));
    EXPECT_EQ("\"key\",\"x\",\"y\"\r\nk,1,\r\n", ReadText("c.csv"));
    // With null columns there is no header, an array row is written by position, and 1.5 comes out
    // with six decimals.
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"n.csv\", { [1] = [\"a\", 2, 1.5, true] }, null)"));
    EXPECT_EQ("1,a,2,1.500000,true\r\n", ReadText("n.csv"));
    // An array source uses indices as keys: the table at 1 writes no line and the null cell at 2
    // is empty.
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"e.csv\", [[\"a\"], { no = 1 }, [null]], [])"));
    EXPECT_EQ("\"key\"\r\n0,a\r\n2,\r\n", ReadText("e.csv"));
    // A source that is neither table nor array fails before any file exists; so does a path into a
    // missing folder.
    EXPECT_EQ("false", Eval("SaveCSV(dir + \"bad.csv\", 5, null)"));
    EXPECT_FALSE(fs::exists(dir_ / "bad.csv"));
    EXPECT_EQ("false", Eval("SaveCSV(dir + \"no/dir.csv\", {}, null)"));
}

// Cells holding a comma, a quote or a line break are written as quoted fields with their quotes
// doubled, so every string but one holding "#" (which always starts a comment) reads back as saved.
TEST_F(CsvFunctionsTest, AwkwardCellsReadBackAsSaved) {
    // The keys and the column name "y,\"z\"" need quoting too, as do the Shift-JIS cells whose
    // trail byte is a backslash.
    ASSERT_EQ("", Exec(R"(
        ::cells <- ["p\"q,r", "\"", "\"\"", "a,b", ",", "line\nbreak", "cr\r\nlf", "\r", "end\"",
                    "say \"hi\"", "\"start", " spaced ", "", "\x95\x5C", "\x95\x5C,\"\x83\x5C\""];
        ::src <- {};
        function row(x, y) { local r = { x = x }; r["y,\"z\""] <- y; return r; }
        foreach (i, c in cells) src["k" + i] <- row(c, c + c);
        src["key, \"odd\"\nname"] <- row("v", "w");
        ::arrays <- {};
        foreach (i, c in cells) arrays["k" + i] <- [c, "after"];)"));
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"t.csv\", src, [\"x\", \"y,\\\"z\\\"\"])"));
    ASSERT_EQ("", Exec("::dst <- {}; LoadCSVtoTable(dir + \"t.csv\", dst);"));
    EXPECT_EQ("true", Eval("eq(dst, src)")) << ReadText("t.csv");
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"a.csv\", arrays, null)"));
    ASSERT_EQ("", Exec("::back <- {}; LoadCSVtoTable(dir + \"a.csv\", back);"));
    EXPECT_EQ("true", Eval("eq(back, arrays)")) << ReadText("a.csv");
    // Cells that need nothing stay as they were.
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"p.csv\", { k = [\"plain\", \"p\\\"q,r\"] }, null)"));
    // Worked example: p"q,r is written as "p""q,r", wrapped in quotes with its quote doubled.
    EXPECT_EQ("k,plain,\"p\"\"q,r\"\r\n", ReadText("p.csv"));
}

TEST_F(CsvFunctionsTest, SavedTablesReadBack) {
    ASSERT_EQ("", Exec(R"(
        ::src <- { a = { x = "1", y = "two" }, b = { x = "left, right", y = "" }, k7 = { x = "\x95\x5C" } };)"));
    EXPECT_EQ("true", Eval("SaveCSV(dir + \"r.csv\", src, [\"x\", \"y\"])"));
    ASSERT_EQ("", Exec("::dst <- {}; LoadCSVtoTable(dir + \"r.csv\", dst);"));
    // Missing cells come back as "".
    EXPECT_EQ("true", Eval("eq(dst.a, src.a) && eq(dst.b, src.b) && eq(dst.k7, { x = \"\\x95\\x5C\", y = \"\" })"));
}

}  // namespace
}  // namespace Varnok
