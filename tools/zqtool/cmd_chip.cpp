// zqtool chip: writes a chip file (the chip set of a tile resource) from its JSON description, or
// (--dump) reads one as tile resources read it and prints it in the same form.
#include <picojson.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "act/content/content_binders.h"
#include "act/core/binder_registrations.h"
#include "tools/writers/chip_json.h"
#include "tools/writers/json_text.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool chip: %s\n", what.c_str());
    return 1;
}

}  // namespace

int CmdChip(int argc, char** argv) {
    Act::InstallContentBinderSteps();
    Act::ActBinderRegistration binders;
    if (argc == 2 && std::strcmp(argv[0], "--dump") == 0) {
        std::vector<std::uint8_t> bytes;
        if (!ReadAll(argv[1], bytes)) return Fail(std::string("cannot read ") + argv[1]);
        bool ok = false;
        const std::string text = qvtools::DumpChipJson(bytes, ok);
        std::fputs(text.c_str(), ok ? stdout : stderr);
        std::fputc('\n', ok ? stdout : stderr);
        return ok ? 0 : 1;
    }
    if (argc != 2) return Fail("usage: zqtool chip IN.json OUT | chip --dump FILE");
    std::string json;
    if (!ReadAll(argv[0], json)) return Fail(std::string("cannot read ") + argv[0]);
    picojson::value doc;
    if (std::string error = qvtools::ParseJson(doc, json); !error.empty())
        return Fail(std::string(argv[0]) + ": " + error);
    std::vector<std::uint8_t> bytes;
    if (std::string error = qvtools::ChipFileFromJson(doc, bytes); !error.empty())
        return Fail(std::string(argv[0]) + ": " + error);
    if (!WriteAll(argv[1], bytes)) return Fail(std::string("cannot write ") + argv[1]);
    return 0;
}

}  // namespace zqtool
