// Writes the seed corpora of the data-file fuzz targets with the project's own writers (CSV
// compiler, record lists, packed tables, table files). Usage: make_seeds DIR (creates
// DIR/<target>/).
#include <squirrel.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/compiled_csv.h"
#include "app/core/csv_document.h"
#include "app/core/packed_table.h"
#include "framework/zlib_buffer.h"
#include "script/sqrat/script.h"
#include "script/sqrat/table.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path g_root;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = g_root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(const std::string& s) {
    return {s.begin(), s.end()};
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A script table made by source (an expression), as the game would hold it.
Sqrat::Table MakeTable(HSQUIRRELVM v, const std::string& expression) {
    Sqrat::Script script(v);
    std::string error;
    if (!script.CompileString("::seed <- " + expression + ";", error, "seed") || !script.Run(error)) std::exit(1);
    Sqrat::Table table(v);
    Sqrat::RootTable(v).GetValue("seed", table);
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_root = argv[1];

    const char* const csvTexts[] = {
        "key,name,hp\ntype,s,i\n1,\x83\x5C\x83\x74\x83\x67,30\n2,\"a,b\",\n",
        "// comment\n\"quoted \"\"twice\"\"\",x\r\n\n,,\n",
        "one",
    };
    int i = 0;
    for (const char* text : csvTexts) {
        Varnok::CsvDocument doc;
        doc.ParseText(text);
        const Bytes compiled = Varnok::CompileCsv(doc);
        const std::string n = std::to_string(i++);
        Put("fuzz_csv", "text" + n, Text(text));
        Put("fuzz_compiled_csv", "text" + n, Text(text));
        Put("fuzz_compiled_csv", "compiled" + n, compiled);
        // The csv target also reads its input as compiled content: the inflated stream.
        const std::uint32_t raw = compiled[9] | (compiled[10] << 8) | (compiled[11] << 16) |
                                  (static_cast<std::uint32_t>(compiled[12]) << 24);
        Bytes content;
        if (!Varnok::InflateCompiledCsv(compiled.data() + 13, compiled.size() - 13, raw, content)) return 1;
        Put("fuzz_csv", "content" + n, content);
    }

    HSQUIRRELVM v = sq_open(1024);
    const char* const tables[] = {
        "{ name = \"hero\", level = 3, ratio = 0.5, ok = true }",
        "{ items = [1, 2.5, \"three\", [4]], nested = { a = { b = { c = 1 } } } }",
        "{ [1] = \"one\", [-7] = false, empty = {}, none = [] }",
    };
    i = 0;
    for (const char* expression : tables) {
        const std::string n = std::to_string(i++);
        Sqrat::Table table = MakeTable(v, expression);
        Varnok::RecordBuffer records;
        if (!Varnok::WriteTableRecords(records, v, table.GetObject())) return 1;
        const Bytes list(records.Data(), records.Data() + records.Position());
        Put("fuzz_table_records", "list" + n, list);
        // A table file: the length of the zlib stream, then the stream.
        Bytes stream(ZQ4::ZlibCompressBound(list.size()));
        stream.resize(ZQ4::ZlibCompress(list.data(), list.size(), stream.data(), stream.size()));
        const auto c = static_cast<std::uint32_t>(stream.size());
        const Bytes file = Cat({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)},
                               stream);
        Put("fuzz_table_file", "file" + n, Cat({0}, file));
        Bytes packed;
        if (Varnok::PackTableToVector(table, packed) == 0) return 1;
        Put("fuzz_table_file", "packed" + n, Cat({1}, packed));
        // The file reader target: a few calls, then the table file as data to read.
        Put("fuzz_file_reader", "calls" + n, Cat({6, 0, 1, 2, 3, 4, 9}, file));
    }
    sq_close(v);
    Put("fuzz_file_reader", "text", Cat({4, 5, 4, 9, 14}, Text("first line\nsecond,\tthird\n\x81\n")));

    Put("fuzz_ini", "window", Text("Window\nWidth\n; settings\n[Window]\nWidth = 1280\nTitle=\"  My Game  \"\n"));
    Put("fuzz_ini", "sections", Text("b\nk\n[a]\nk=1\n[ b ]\r\nk = -12abc\n[b]\nk=2\n"));
    return 0;
}
