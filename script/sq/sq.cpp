// sq: runs a script file with the base library (and the standard libraries when built in).
#include <squirrel.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef QV_SQ_HAS_STDLIB
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#endif

namespace {
void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list vl;
    va_start(vl, fmt);
    vfprintf(stdout, fmt, vl);
    va_end(vl);
}
void ErrorFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list vl;
    va_start(vl, fmt);
    vfprintf(stderr, fmt, vl);
    va_end(vl);
}
void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, (int)line, (int)column, desc);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq file.nut [args]\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "sq: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<char> src;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) src.insert(src.end(), buf, buf + n);
    fclose(f);

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintFunc, ErrorFunc);
    sq_setcompilererrorhandler(v, CompileError);
    sq_pushroottable(v);
#ifdef QV_SQ_HAS_STDLIB
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_seterrorhandlers(v);
#endif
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
