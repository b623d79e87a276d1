// Fuzz target: script files as loadfile/dofile (and so `sq`'s host scripts) read them: bytecode
// after 0xFA 0xFA is checked by the closure reader, text after an optional UTF-8 mark is compiled.
// What loads runs with a step budget, so loops end.
#include <squirrel.h>
#include <sqstdblob.h>
#include <sqstdio.h>

#include <cstddef>
#include <cstdint>

#include "script/stdlib/fuzz/memory_file.h"

namespace {
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MemoryFile file(data, size);
    if (!file.Ok()) return 0;
    HSQUIRRELVM v = sq_open(256);
    sq_setprintfunc(v, Quiet, Quiet);
    sqx_setstepbudget(v, 20000);
    const SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sqstd_loadfile(v, file.Path(), SQFalse))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
    }
    sq_settop(v, top);
    sq_close(v);
    return 0;
}
