// sq: runs a script file with the base library (and the standard libraries when built in).
#include <cstdio>

#include "script/sq/console_host.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq file.nut [args]\n");
        return 2;
    }
    return qavrin::sq::RunScriptFile("sq", argv[1], argc - 2, argv + 2, true);
}
