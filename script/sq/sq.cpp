// sq: runs a script file with the base library (and the standard libraries when built in).
#include <cstdio>
#include <cstring>

#include "script/sq/console_host.h"

namespace {

constexpr const char* kUsage =
    "usage: sq FILE.nut [ARGS...]\n"
    "Runs a script file, source or compiled; ARGS are the script's own (vargv). Exit code 0 when\n"
    "it runs through, 1 when it does not load or compile, or raises.\n";

}  // namespace

int main(int argc, char** argv) {
    // Only in the first place: everything after the file belongs to the script.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return qavrin::sq::RunScriptFile("sq", argv[1], argc - 2, argv + 2, true);
}
