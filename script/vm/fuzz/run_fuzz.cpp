// Fuzz target: random source text compiled and run (with a step budget so loops end).
#include <squirrel.h>

#include <cstddef>
#include <cstdint>

namespace {
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  sq_setprintfunc(v, Quiet, Quiet);
  sqx_setstepbudget(v, 20000);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, (const SQChar*)data, (SQInteger)size, "fuzz", SQFalse))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
  }
  sq_close(v);
  return 0;
}
