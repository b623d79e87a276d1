// The script class "CSV": cell editing, the text format in both directions, and round trips
// through files written and read by the act library's default streams.
#include "act/content/csv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "act/core/tests/vm_fixture.h"
#include "framework/tests/temp_dir.h"

namespace {

using Table = Act::ScriptAPI::StringArray2D;
using Rows = std::vector<Table::Row>;

TEST(CsvFormatTest, ParsesLineEndsQuotesAndLastLines) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"one line end per CR LF, CR and LF", "a\r\nb\rc\nd\r\n", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"an empty line is a row with one empty cell", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
        {"last line without a line end keeps its cells", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a trailing comma ends with an empty cell", "a,", {{"a", ""}}},
        {"quoted cells unescape doubled quotes", "\"x,\"\"y\"\"\",z\r\n", {{"x,\"y\"", "z"}}},
        {"an empty quoted cell reads as empty and parsing goes on", "\"\",b\r\n\"\"\r\nc\r\n",
         {{"", "b"}, {""}, {"c"}}},
        {"a quoted last cell without line end", "a,\"\"", {{"a", ""}}},
        {"line ends and tabs inside quotes", "\"1\r\n2\",\"\t\"\r\n", {{"1\r\n2", "\t"}}},
        {"text before a quote is dropped", "ab\"cd\",e\n", {{"cd", "e"}}},
        {"an unclosed quote runs to the end", "\"a,b\r\nc", {{"a,b\r\nc"}}},
        // 0x95 0x5C: a double-byte character whose trail byte is a backslash stays whole.
        {"double-byte characters pass unchanged", "\x95\x5C,\x82\xA0\r\n", {{"\x95\x5C", "\x82\xA0"}}},
    };
    // Each case's name is printed when its parse differs.
    for (const Case& c : cases) EXPECT_EQ(Table::Parse(c.text), c.rows) << c.name;
}

// Every row is padded with empty cells to the widest row, here 3. For example, {"cr\r"} gives a
// quoted cell and two commas, and an empty row gives ",,". Cells holding a comma, quote, CR, LF or
// tab are quoted with doubled quotes, and empty cells are not quoted.
TEST(CsvFormatTest, WritesRowsAtFullWidthAndQuotesCellsThatNeedIt) {
    Table t;
    t.rows = {{"plain", "a,b", "q\"q"}, {"cr\r"}, {"lf\n", "tab\t", ""}, {}};
    EXPECT_EQ(t.Format(),
              "plain,\"a,b\",\"q\"\"q\"\r\n"
              "\"cr\r\",,\r\n"
              "\"lf\n\",\"tab\t\",\r\n"
              ",,\r\n");
    // With every row empty the width is 0, so each row is a bare CR LF.
    Table narrow;
    narrow.rows = {{}, {}};
    EXPECT_EQ(narrow.Format(), "\r\n\r\n");
}

TEST(CsvFormatTest, FormattedTablesParseBackCellForCell) {
    Table t;
    t.rows = {{"a,b", "\"quoted\"", ""}, {"cr\ronly", "lf\nonly", "crlf\r\n"}, {"tab\t", "\"\"", ","},
              {"", "", ""}, {"\x95\x5C", " spaced ", "last"}};
    EXPECT_EQ(Table::Parse(t.Format()), t.rows);
}

class CsvScriptTest : public ::testing::Test {
protected:
    // Binds the script API into the VM under the name "libact", which the scripts call.
    CsvScriptTest() { EXPECT_TRUE(api_.RegisterToVM(vm_.v, "libact")); }
    ~CsvScriptTest() override {
        // The script globals are dropped first so no table outlives the API. Clear's exceptions
        // are swallowed so the VM is still closed.
        vm_.Exec("::t <- null; ::u <- null;");
        try {
            api_.Clear();
        } catch (const std::exception&) {
        }
        vm_.Close();
    }
    std::string Path(const std::string& name) { return dir_.Path(name); }

    qvtest::TempDir dir_;
    Act::ScriptAPI api_;
    acttest::Vm vm_;
};

TEST_F(CsvScriptTest, SetGetAndDeleteFollowTheCellRules) {
    // Arguments are column then row. Setting column 2, row 3 gives 4 rows and 3 columns.
    ASSERT_EQ(vm_.Exec("::t <- libact.CSV(); t.Set(2, 3, \"x\");"), "");
    EXPECT_EQ(vm_.Eval("typeof t"), "Act::StringArray2D");
    EXPECT_EQ(vm_.Eval("t.GetRowCount() + \" \" + t.GetColumnCount()"), "4 3");
    // Cells beyond a row and negative indices read as empty strings, and Set refuses a negative
    // column.
    EXPECT_EQ(vm_.Eval("t.Get(0, 3) + \"|\" + t.Get(2, 3) + \"|\" + t.Get(5, 3) + \"|\" + t.Get(-1, 0)"), "|x||");
    EXPECT_EQ(vm_.Eval("t.Set(-1, 0, \"x\")"), "false");
    EXPECT_EQ(vm_.Eval("t.Get(1, 1000)"), "");
    // Quoted form: opening quote dropped, doubled quote halved, the rest after the close dropped.
    EXPECT_EQ(vm_.Exec("t.Set(0, 0, \"\\\"a\\\"\\\"b\\\"tail\");"), "");
    EXPECT_EQ(vm_.Eval("t.Get(0, 0)"), "a\"b");
    EXPECT_EQ(vm_.Exec("t.Set(0, 1, \"mid\\\"dle\");"), "");
    EXPECT_EQ(vm_.Eval("t.Get(0, 1)"), "mid\"dle");
    // Deleting the last cell cuts the empty cells before it; any other cell only empties.
    EXPECT_EQ(vm_.Exec("t.Set(0, 2, \"k\"); t.Set(3, 2, \"z\");"), "");
    EXPECT_EQ(vm_.Eval("t.Delete(0, 3)"), "true");
    EXPECT_EQ(vm_.Eval("t.Get(0, 3) + t.Get(2, 3)"), "x");
    // Deleting z cuts row 2 back to k. The column count stays 3 because row 3 still has 3 cells.
    EXPECT_EQ(vm_.Eval("t.Delete(3, 2) + \" \" + t.GetColumnCount()"), "true 3");
    // Each of these deletes names a cell beyond its row, a negative row or a row that does not
    // exist, so each returns false.
    EXPECT_EQ(vm_.Eval("t.Delete(1, 2) + \" \" + t.Delete(4, 2) + \" \" + t.Delete(0, -1) + \" \" + t.Delete(0, 9)"),
              "false false false false");
    // Deleting x cuts row 3's empty cells as well, so the widest row has 1 cell.
    EXPECT_EQ(vm_.Eval("t.Delete(2, 3) + \" \" + t.GetColumnCount()"), "true 1");
    // The binding checks argument counts; a copy has rows of its own.
    EXPECT_NE(vm_.Eval("t.Get(0)").find("wrong number of parameters"), std::string::npos);
    EXPECT_EQ(vm_.Exec("::u <- clone t; u.Set(0, 0, \"copy\");"), "");
    // Changing the clone leaves the original's cell unchanged.
    EXPECT_EQ(vm_.Eval("t.Get(0, 0) + \" \" + u.Get(0, 0)"), "a\"b copy");
}

TEST_F(CsvScriptTest, SaveAndLoadRoundTripAwkwardCells) {
    // The script string `""` is read in the quoted form and becomes empty, so row 1 is all empty
    // cells.
    ASSERT_EQ(vm_.Exec("::t <- libact.CSV();"
                       "local cells = [\"a,b\", \"say \\\"hi\\\"\", \"cr\\r\", \"lf\\n\", \"tab\\t\", \"\", \"plain\"];"
                       "foreach (i, c in cells) t.Set(i, 0, c);"
                       "t.Set(0, 1, \"\\\"\\\"\"); t.Set(1, 2, \"end\");"),
              "");
    const std::string path = Path("save.csv");
    EXPECT_EQ(vm_.Eval("t.Save(\"" + path + "\")"), "true");
    // The saved text pads all rows to the 7 columns of row 0 and quotes the awkward cells.
    EXPECT_EQ(dir_.Read("save.csv"),
              "\"a,b\",\"say \"\"hi\"\"\",\"cr\r\",\"lf\n\",\"tab\t\",,plain\r\n"
              ",,,,,,\r\n"
              ",end,,,,,\r\n");
    // u starts with content in row 9, so the loaded counts of 3 rows and 7 columns show that Load
    // replaces the table.
    ASSERT_EQ(vm_.Exec("::u <- libact.CSV(); u.Set(0, 9, \"old\");"), "");
    EXPECT_EQ(vm_.Eval("u.Load(\"" + path + "\")"), "true");
    EXPECT_EQ(vm_.Eval("u.GetRowCount() + \" \" + u.GetColumnCount()"), "3 7");
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(vm_.Eval("u.Get(" + std::to_string(i) + ", 0) == t.Get(" + std::to_string(i) + ", 0)"), "true") << i;
    }
    EXPECT_EQ(vm_.Eval("u.Get(1, 2)"), "end");
}

TEST_F(CsvScriptTest, FailuresReturnFalseWithAMessageAndLoadEmptiesTheTable) {
    ASSERT_EQ(vm_.Exec("::t <- libact.CSV(); t.Set(1, 1, \"x\");"), "");
    const std::string missing = Path("missing.csv");
    // Failures print their message to standard error, which is captured to compare it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm_.Eval("t.Load(\"" + missing + "\")"), "false");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ファイルオープンに失敗 [" + missing + "]\n");
    // The failed Load leaves the table with no rows.
    EXPECT_EQ(vm_.Eval("t.GetRowCount()"), "0");

    const std::string noFolder = Path("no/such/folder/out.csv");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm_.Eval("t.Save(\"" + noFolder + "\")"), "false");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ファイルオープンに失敗 [" + noFolder + "]\n");

    // An empty file cannot be read.
    dir_.Write("empty.csv", "");
    EXPECT_EQ(vm_.Eval("t.Load(\"" + Path("empty.csv") + "\")"), "false");
    // A last line without a line end keeps its last cell.
    dir_.Write("open.csv", "a,b\r\nc,d");
    EXPECT_EQ(vm_.Eval("t.Load(\"" + Path("open.csv") + "\") + \" \" + t.Get(1, 1)"), "true d");
}

}  // namespace
