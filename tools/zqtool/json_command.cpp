/*
 * Runs a JSON command's two modes. "--dump FILE" reads the file and hands its bytes to dump, whose
 * text goes to stdout on success or to stderr on failure. "IN.json OUT" parses IN and has fromJson
 * fill the output bytes, writing OUT only when no error came back.
 */
#include "tools/zqtool/json_command.h"

#include <cstdio>
#include <cstring>

#include "tools/writers/json_text.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

int RunJsonCommand(const char* name, const char* usage, int argc, char** argv, const JsonWriter& fromJson,
                   const JsonDumper& dump) {
    auto fail = [name](const std::string& what) {
        std::fprintf(stderr, "zqtool %s: %s\n", name, what.c_str());
        return 1;
    };
    // Both modes take two arguments, so --dump is recognised only in first place.
    if (argc == 2 && std::strcmp(argv[0], "--dump") == 0) {
        std::vector<std::uint8_t> bytes;
        if (!ReadAll(argv[1], bytes)) return fail(std::string("cannot read ") + argv[1]);
        bool ok = false;
        const std::string text = dump(bytes, ok);
        // dump returns either the listing or its error text, and ok picks the stream and the exit
        // status.
        std::fputs(text.c_str(), ok ? stdout : stderr);
        std::fputc('\n', ok ? stdout : stderr);
        return ok ? 0 : 1;
    }
    if (argc != 2) return BadCommandLine(name, std::string("usage: ") + usage);
    std::string json;
    if (!ReadAll(argv[0], json)) return fail(std::string("cannot read ") + argv[0]);
    picojson::value doc;
    if (std::string error = qvtools::ParseJson(doc, json); !error.empty())
        return fail(std::string(argv[0]) + ": " + error);
    std::vector<std::uint8_t> bytes;
    // A non-empty string from fromJson is the error, and OUT is left untouched.
    if (std::string error = fromJson(doc, bytes); !error.empty()) return fail(std::string(argv[0]) + ": " + error);
    if (!WriteAll(argv[1], bytes)) return fail(std::string("cannot write ") + argv[1]);
    return 0;
}

}  // namespace zqtool
