// bench_script: runs one script file with the standard libraries, for the script benchmarks
// (bench/script/run.py times it against lua5.4 on the same workloads).
#include <squirrel.h>
#include <sqstdaux.h>
#include <sqstdblob.h>
#include <sqstdio.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <sqstdsystem.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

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
    // The exit code is 2 for wrong usage, and 1 when the file cannot be opened or the script fails
    // to compile or run.
    if (argc != 2) {
        fprintf(stderr, "usage: bench_script file.nut\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "bench_script: cannot open %s\n", argv[1]);
        return 1;
    }
    // Reads the whole file in 64 KB chunks; the length is later passed explicitly, so no
    // terminator is appended.
    std::vector<char> src;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) src.insert(src.end(), buf, buf + n);
    fclose(f);

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintFunc, ErrorFunc);
    sq_setcompilererrorhandler(v, CompileError);
    // The root table stays on the stack while the standard libraries register, so they are
    // installed into it.
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sqstd_register_systemlib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_seterrorhandlers(v);
    int rc = 0;
    // On success the compiled closure is left on the stack; the root table is then pushed as its
    // single argument, which is why sq_call gets a parameter count of 1.
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
        rc = 1;
    } else {
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) rc = 1;
    }
    // Flushes the script's buffered stdout output before the VM is closed and the process exits.
    fflush(stdout);
    sq_close(v);
    return rc;
}
