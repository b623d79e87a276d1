#include "script/sq/console_host.h"

#include <cstdarg>
#include <cstdio>

#ifdef QV_SQ_HAS_STDLIB
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>
#endif

namespace qavrin::sq {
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

bool ReadScriptFile(const char* path, std::vector<char>* src) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) src->insert(src->end(), buf, buf + n);
    fclose(f);
    return true;
}

HSQUIRRELVM OpenConsoleVm() {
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
    return v;
}

int RunScriptFile(const char* tool, const char* path, int argCount, char* const* args, bool reportUncaught) {
    std::vector<char> src;
    if (!ReadScriptFile(path, &src)) {
        fprintf(stderr, "%s: cannot open %s\n", tool, path);
        return 1;
    }

    HSQUIRRELVM v = OpenConsoleVm();
    int rc = 0;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), path, SQTrue))) {
        rc = 1;
    } else {
        sq_pushroottable(v);
        for (int i = 0; i < argCount; i++) sq_pushstring(v, args[i], -1);
        if (SQ_FAILED(sq_call(v, argCount + 1, SQFalse, SQTrue))) {
            if (reportUncaught) {
                sq_getlasterror(v);
                const SQChar* msg = "unknown error";
                if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &msg);
                fprintf(stderr, "%s: uncaught error: %s\n", tool, msg);
            }
            rc = 1;
        }
    }
    fflush(stdout);
    sq_close(v);
    return rc;
}

}  // namespace qavrin::sq
