// bench_script: runs one script file with the standard libraries, for the script benchmarks
// (bench/script/run.py times it against lua5.4 on the same workloads).
#include <cstdio>

#include "script/sq/console_host.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_script file.nut\n");
        return 2;
    }
    return qavrin::sq::RunScriptFile("bench_script", argv[1], 0, nullptr, false);
}
