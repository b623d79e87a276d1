// zqtool effect: writes an effect resource file from its JSON description, or (--dump) loads one
// as the game does and prints it in the same form with every field; a refused file prints the rule.
#include <picojson.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/writers/effect_writer.h"
#include "tools/writers/json_text.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool effect: %s\n", what.c_str());
    return 1;
}

}  // namespace

int CmdEffect(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[0], "--dump") == 0) {
        std::vector<std::uint8_t> bytes;
        if (!ReadAll(argv[1], bytes)) return Fail(std::string("cannot read ") + argv[1]);
        bool ok = false;
        const std::string text = qvtools::DumpEffectJson(bytes, ok);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        return ok ? 0 : 1;
    }
    if (argc != 2) return BadCommandLine("effect", "usage: zqtool effect IN.json OUT | effect --dump FILE");
    std::string json;
    if (!ReadAll(argv[0], json)) return Fail(std::string("cannot read ") + argv[0]);
    picojson::value doc;
    if (std::string error = qvtools::ParseJson(doc, json); !error.empty())
        return Fail(std::string(argv[0]) + ": " + error);
    qvtools::EffectFile file;
    if (std::string error = qvtools::EffectFileFromJson(doc, file); !error.empty())
        return Fail(std::string(argv[0]) + ": " + error);
    if (!WriteAll(argv[1], qvtools::WriteEffectFile(file))) return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}

}  // namespace zqtool
