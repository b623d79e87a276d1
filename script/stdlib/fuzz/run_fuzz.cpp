// Fuzz target: random source text compiled and run with the libraries a game's scripts have: the
// base library, blob, math and string (with regexp). A step budget ends loops and pays for what
// the libraries make or do from sizes the script gives. The io and system libraries are left
// out: they open, write, remove and rename real files and start processes.
#include <squirrel.h>
#include <sqstdblob.h>
#include <sqstdmath.h>
#include <sqstdstring.h>

#include <cstddef>
#include <cstdint>

#include "script/stdlib/rand.h"

namespace {
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(256);
    sq_setprintfunc(v, Quiet, Quiet);
    sq_pushroottable(v);
    sqstd_register_bloblib(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
    sqstd::SeedRand(1);  // rand() starts alike for every input
    sqx_setstepbudget(v, 20000);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, (const SQChar*)data, (SQInteger)size, "fuzz", SQFalse))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
    }
    sq_close(v);
    return 0;
}
