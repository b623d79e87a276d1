#include "app/core/csv_document.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/compiled_csv.h"
#include "app/core/packed_table.h"

namespace Varnok {
namespace {

using Rows = std::vector<CsvDocument::Row>;

TEST(CsvDocumentTest, ParsesTheCaseTable) {
    struct Case {
        std::string text;
        Rows rows;
    };
    const Case cases[] = {
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\n\r\n\nc\r", {{"a", "b"}, {"c"}}},
        {"\"x,y\",z\n", {{"x,y", "z"}}},
        // A doubled quote inside a quoted field is one quote; elsewhere quotes only toggle.
        {"a\"\"b,\"c\"\"d\"\n", {{"ab", "c\"d"}}},
        {"\"\"\n\"\"\"\"\nq", {{"\""}, {"q"}}},
        {"a,b,\n", {{"a", "b", ""}}},
        {",\n", {{"", ""}}},
        {"\"two\r\nlines\",x\r\n", {{"two\r\nlines", "x"}}},  // a quoted field keeps its line breaks
        {"\"open,\nnext", {{"open,\nnext"}}},                 // also one that is never closed
        {"a\"open,\nnext", {{"aopen,"}, {"next"}}},  // a quote inside a cell: the line end ends the row
        {"a#b,c\nd\n", {{"d"}}},
        {"\"a#b\",c\nd\n", {{"d"}}},  // the comment waits for the closing quote, then the line end
        {"\"a#\nb\"\nc\n", {{"c"}}},
        {"x\n#tail", {{"x"}}},
        {"x\nlast,cell", {{"x"}, {"last", "cell"}}},
        // Shift-JIS: trail bytes 0x5C ("\"), 0x2C is not a trail byte but is carried as one
        {"\x95\x5C,\x83\x5C\x83\x67\n", {{"\x95\x5C", "\x83\x5C\x83\x67"}}},
        {"\x81,a,b\n", {{"\x81,a", "b"}}},
        {"\x81\"x\n", {{"\x81\"x"}}},
        {std::string("a\x81"), {{"a\x81"}}},
        {std::string("a,b\0c,d", 7), {{"a", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CsvDocument doc;
        doc.ParseText(c.text);
        EXPECT_EQ(c.rows, doc.Rows());
    }
}

TEST(CsvDocumentTest, CursorReadsCellsAndStopsAtTheEnds) {
    CsvDocument doc;
    doc.ParseText("12,,2.5,x\n7\n");
    int i = -1;
    EXPECT_TRUE(doc.ReadIntIfPresent(i));
    EXPECT_EQ(12, i);
    EXPECT_FALSE(doc.ReadIntIfPresent(i));  // empty cell: consumed
    EXPECT_DOUBLE_EQ(2.5, doc.ReadFloat());
    std::string s;
    doc.ReadString(s);
    EXPECT_EQ("x", s);
    EXPECT_TRUE(doc.AtEndOfRow());
    doc.ReadString(s);
    EXPECT_EQ("", s);
    EXPECT_EQ(0, doc.ReadInt());
    EXPECT_FALSE(doc.ReadIntIfPresent(i));
    EXPECT_TRUE(doc.NextRow());
    EXPECT_EQ(7, doc.ReadInt());
    EXPECT_FALSE(doc.NextRow());
    EXPECT_FALSE(doc.NextRow());
    EXPECT_EQ(0.0, doc.ReadFloat());
    doc.Rewind();
    EXPECT_EQ(12, doc.ReadInt());
    EXPECT_EQ(2147483647, CsvAtoi("99999999999"));
    EXPECT_EQ(-5, CsvAtoi("-5abc"));
}

TEST(CompiledCsvTest, RoundTripsThroughTheCompiledForm) {
    CsvDocument src;
    src.ParseText("key,name,hp\ntype,s,i\n1,\x83\x5C\x83\x74\x83\x67,30\n2,\"a,b\",\n");
    const auto file = CompileCsv(src);
    ASSERT_GE(file.size(), 13u);
    EXPECT_EQ(0, std::memcmp(file.data(), "ZQCS", 4));

    const auto dir = std::filesystem::temp_directory_path() / ("qv_zqcs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "t.csv").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    CsvDocument loaded;
    EXPECT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(src.Rows(), loaded.Rows());

    // A damaged stream, or one that inflates to another size than declared, is refused.
    auto damaged = file;
    damaged[damaged.size() - 3] ^= 0x55;
    auto wrongSize = file;
    wrongSize[9] ^= 1;
    for (const auto* bad : {&damaged, &wrongSize}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bad->data()), static_cast<std::streamsize>(bad->size()));
        EXPECT_FALSE(loaded.Load(path.c_str()));
        EXPECT_TRUE(loaded.Rows().empty());
    }
    EXPECT_FALSE(loaded.Load((dir / "missing.csv").string().c_str()));
    std::filesystem::remove_all(dir);
}

TEST(CompiledCsvTest, ADeclaredSizeBeyondWhatTheStreamCanHoldIsRefusedBeforeAllocating) {
    // A long run packs about as tightly as deflate can: it still loads.
    CsvDocument src;
    src.ParseText(std::string(1 << 20, 'x') + "\n");
    const auto file = CompileCsv(src);
    std::uint32_t declared = 0;
    std::memcpy(&declared, file.data() + 9, 4);  // after "ZQCS", a byte and the stream size
    std::vector<std::uint8_t> content;
    ASSERT_TRUE(InflateCompiledCsv(file.data() + 13, file.size() - 13, declared, content));
    CsvDocument back;
    ASSERT_TRUE(back.ParseCompiledContent(content.data(), content.size()));
    EXPECT_EQ(src.Rows(), back.Rows());

    // A few stream bytes that claim megabytes are refused before anything is zero-filled.
    for (const std::uint32_t raw : {kMaxCompiledCsvBytes, 16u << 20, 1104u}) {
        SCOPED_TRACE(raw);
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(InflateCompiledCsv(file.data() + 13, 1, raw, out));
        EXPECT_EQ(out.capacity(), 0u);
    }
}

TEST(CompiledCsvTest, HostileCountsAreRefused) {
    auto u32 = [](RecordBuffer& b, std::uint32_t v) { b.WriteU32(v); };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {"no row count", {}},
        {"row count beyond the data", {0x40000000}},
        {"cell count beyond the data", {1, 0x40000000}},
        {"cell length beyond the data", {1, 1, 0xFFFFFFFF}},
        {"second row missing", {2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordBuffer b;
        for (auto w : c.words) u32(b, w);
        CsvDocument doc;
        EXPECT_FALSE(doc.ParseCompiledContent(b.Data(), b.Position()));
        EXPECT_TRUE(doc.Rows().empty());
    }
    RecordBuffer ok;
    for (std::uint32_t w : {2u, 0u, 1u, 0u}) u32(ok, w);
    CsvDocument doc;
    EXPECT_TRUE(doc.ParseCompiledContent(ok.Data(), ok.Position()));
    EXPECT_EQ((Rows{{}, {""}}), doc.Rows());
}

}  // namespace
}  // namespace Varnok
