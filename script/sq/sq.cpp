// sq: runs a script file with the base library (and the standard libraries when built in).
#include <squirrel.h>

#include <cstdio>
#include <vector>

#include "script/sq/console_host.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq file.nut [args]\n");
        return 2;
    }
    std::vector<char> src;
    if (!qavrin::sq::ReadScriptFile(argv[1], &src)) {
        fprintf(stderr, "sq: cannot open %s\n", argv[1]);
        return 1;
    }

    HSQUIRRELVM v = qavrin::sq::OpenConsoleVm();
    int rc = 0;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
        rc = 1;
    } else {
        sq_pushroottable(v);
        for (int i = 2; i < argc; i++) sq_pushstring(v, argv[i], -1);
        if (SQ_FAILED(sq_call(v, argc - 1, SQFalse, SQTrue))) {
            sq_getlasterror(v);
            const SQChar* msg = "unknown error";
            if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &msg);
            fprintf(stderr, "sq: uncaught error: %s\n", msg);
            rc = 1;
        }
    }
    fflush(stdout);
    sq_close(v);
    return rc;
}
