// Script VM: calls, loops with table access, objects and method calls (compare with Lua 5.4).
#include <benchmark/benchmark.h>
#include <squirrel.h>

#include <cstring>

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// Compiles src once, then runs it per iteration.
void RunScript(benchmark::State& state, const char* src) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Quiet, Quiet);
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bench", SQFalse))) {
        state.SkipWithError("compile failed");
        sq_close(v);
        return;
    }
    for (auto _ : state) {
        sq_push(v, -1);
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) state.SkipWithError("run failed");
        sq_pop(v, 1);
    }
    sq_close(v);
}

void BM_Fib25(benchmark::State& state) {
    RunScript(state, "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(25);");
}
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond);

void BM_LoopTableFields(benchmark::State& state) {
    RunScript(state,
              "local s = 0, t = { a = 1, b = 2 };"
              "for (local i = 0; i < 1000000; i++) { s += i & 7; t.a = t.b + i; }");
}
BENCHMARK(BM_LoopTableFields)->Unit(benchmark::kMillisecond);

void BM_ObjectsAndMethods(benchmark::State& state) {
    RunScript(state,
              "class P { x = 0; y = 0; constructor(a, b) { x = a; y = b; } function len2() { return x * x + y * y; } }"
              "local acc = 0; for (local i = 0; i < 100000; i++) { local p = P(i, i + 1); acc += p.len2() & 255; }");
}
BENCHMARK(BM_ObjectsAndMethods)->Unit(benchmark::kMillisecond);

}  // namespace
