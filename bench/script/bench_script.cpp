// bench_script: runs one script file with the standard libraries, for the script benchmarks
// (bench/script/run.py times it against lua5.4 on the same workloads).
#include <squirrel.h>

#include <cstdio>
#include <vector>

#include "script/sq/console_host.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_script file.nut\n");
        return 2;
    }
    std::vector<char> src;
    if (!qavrin::sq::ReadScriptFile(argv[1], &src)) {
        fprintf(stderr, "bench_script: cannot open %s\n", argv[1]);
        return 1;
    }

    HSQUIRRELVM v = qavrin::sq::OpenConsoleVm();
    int rc = 0;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
        rc = 1;
    } else {
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) rc = 1;
    }
    fflush(stdout);
    sq_close(v);
    return rc;
}
