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
// Set by the compiler error handler: a script that failed to compile has been reported already.
bool g_compileErrorShown = false;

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
    g_compileErrorShown = true;
}

// Pushes the script in src as a closure named path: as loadfile does (a compiled closure or source)
// where the standard libraries are built in.
SQRESULT LoadScript(HSQUIRRELVM v, const std::vector<char>& src, const char* path) {
#ifdef QV_SQ_HAS_STDLIB
    return sqstdx_loadbuffer(v, src.data(), (SQInteger)src.size(), path, SQTrue);
#else
    return sq_compilebuffer(v, src.data(), (SQInteger)src.size(), path, SQTrue);
#endif
}

const SQChar* LastErrorText(HSQUIRRELVM v) {
    sq_getlasterror(v);
    const SQChar* msg = "unknown error";
    if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &msg);
    return msg;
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
    sq_pushroottable(v);
#ifdef QV_SQ_HAS_STDLIB
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_seterrorhandlers(v);
#endif
    // After the standard handlers: the runner learns whether a failed load was reported.
    sq_setcompilererrorhandler(v, CompileError);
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
    g_compileErrorShown = false;
    if (SQ_FAILED(LoadScript(v, src, path))) {
        // A damaged compiled file reaches no compiler: its error is said here.
        if (!g_compileErrorShown) fprintf(stderr, "%s: cannot load %s: %s\n", tool, path, LastErrorText(v));
        rc = 1;
    } else {
        sq_pushroottable(v);
        for (int i = 0; i < argCount; i++) sq_pushstring(v, args[i], -1);
        if (SQ_FAILED(sq_call(v, argCount + 1, SQFalse, SQTrue))) {
            if (reportUncaught) fprintf(stderr, "%s: uncaught error: %s\n", tool, LastErrorText(v));
            rc = 1;
        }
    }
    fflush(stdout);
    sq_close(v);
    return rc;
}

}  // namespace qavrin::sq
