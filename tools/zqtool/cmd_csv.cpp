// zqtool csv: compiles CSV text into the "ZQCS" form the game loads without parsing. The cells are
// exactly what the game's own text parser makes of the file (quotes, comments, Shift-JIS).
#include <cstdio>
#include <string>

#include "app/core/compiled_csv.h"
#include "app/core/csv_document.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool csv: %s\n", what.c_str());
    return 1;
}

}  // namespace

int CmdCsv(int argc, char** argv) {
    if (argc != 2) return BadCommandLine("csv", "usage: zqtool csv IN.csv OUT.csv");
    std::string text;
    if (!ReadAll(argv[0], text)) return Fail(std::string("cannot read \"") + argv[0] + "\"");
    if (text.size() >= 4 && text.compare(0, 4, "ZQCS") == 0) return Fail("input is already compiled");
    Varnok::CsvDocument doc;
    doc.ParseText(text);
    const auto bytes = Varnok::CompileCsv(doc);
    if (!WriteAll(argv[1], bytes)) return Fail(std::string("cannot write \"") + argv[1] + "\"");
    std::printf("%s: %zu rows, %zu bytes\n", argv[1], doc.Rows().size(), bytes.size());
    return 0;
}

}  // namespace zqtool
