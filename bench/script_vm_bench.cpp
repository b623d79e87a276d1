// Script VM: calls, loops with table access, objects and method calls, each beside the same
// workload in Lua 5.4 run in the same process (bench/reference.h).
#include <benchmark/benchmark.h>
#include <squirrel.h>

#include <cstring>
#include <string>

#include "bench/reference.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// Compiles once, then runs the chunk per call; Lua's standard libraries are open, as ours are.
class LuaChunk {
public:
    explicit LuaChunk(const char* src) : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        ok_ = luaL_loadstring(L_, src) == LUA_OK;
    }
    ~LuaChunk() { lua_close(L_); }
    bool ok() const { return ok_; }
    bool Run() {
        lua_pushvalue(L_, -1);
        return lua_pcall(L_, 0, 0, 0) == LUA_OK;
    }

private:
    lua_State* L_;
    bool ok_;
};

// An error handler that does what a host's does with each error it sees: the text of every frame.
SQInteger StackTextHandler(HSQUIRRELVM v) {
    std::string text;
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
        text += si.funcname ? si.funcname : "?";
        text += si.source ? si.source : "?";
        text += std::to_string(si.line);
    }
    benchmark::DoNotOptimize(text);
    return 0;
}

// Compiles both once, then runs them in turns. handler: ours runs with StackTextHandler set.
void RunScript(benchmark::State& state, const char* src, const char* lua, bool handler = false) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Quiet, Quiet);
    if (handler) {
        sq_newclosure(v, StackTextHandler, 0);
        sq_seterrorhandler(v);
    }
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bench", SQFalse))) {
        state.SkipWithError("compile failed");
        sq_close(v);
        return;
    }
    LuaChunk chunk(lua);
    if (!chunk.ok()) {
        sq_close(v);
        return state.SkipWithError("Lua compile failed");
    }
    bool ran = true;
    qvbench::Alternate(state, {"Lua 5.4", benchmark::kMillisecond},
        [&] {
            sq_push(v, -1);
            sq_pushroottable(v);
            if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) ran = false;
            sq_pop(v, 1);
        },
        [&] { ran = chunk.Run() && ran; });
    sq_close(v);
    if (!ran) state.SkipWithError("run failed");
}

void BM_Fib25(benchmark::State& state) {
    RunScript(state, "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); } fib(25);",
              "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end fib(25)");
}
BENCHMARK(BM_Fib25)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_LoopTableFields(benchmark::State& state) {
    RunScript(state,
              "local s = 0, t = { a = 1, b = 2 };"
              "for (local i = 0; i < 1000000; i++) { s += i & 7; t.a = t.b + i; }",
              "local s, t = 0, { a = 1, b = 2 }"
              " for i = 0, 999999 do s = s + (i & 7); t.a = t.b + i end");
}
BENCHMARK(BM_LoopTableFields)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ObjectsAndMethods(benchmark::State& state) {
    RunScript(state,
              "class P { x = 0; y = 0; constructor(a, b) { x = a; y = b; } function len2() { return x * x + y * y; } }"
              "local acc = 0; for (local i = 0; i < 100000; i++) { local p = P(i, i + 1); acc += p.len2() & 255; }",
              "local P = {} P.__index = P"
              " function P.new(a, b) return setmetatable({ x = a, y = b }, P) end"
              " function P:len2() return self.x * self.x + self.y * self.y end"
              " local acc = 0 for i = 0, 99999 do local p = P.new(i, i + 1); acc = acc + (p:len2() & 255) end");
}
BENCHMARK(BM_ObjectsAndMethods)->Unit(benchmark::kMillisecond)->UseManualTime();

// A throw caught in the function that raised it (the cost a script's own try pays per error).
void BM_ThrowCaughtInOneFunction(benchmark::State& state) {
    RunScript(state,
              "local n = 0; for (local i = 0; i < 100000; i++) { try { throw \"x\"; } catch (e) { n++; } }",
              "local n = 0 for i = 0, 99999 do if not pcall(error, \"x\") then n = n + 1 end end");
}
BENCHMARK(BM_ThrowCaughtInOneFunction)->Unit(benchmark::kMillisecond)->UseManualTime();

// Errors raised in a metamethod and in a library callback, each caught around the operation, with
// an error handler set (the cost a script's try around `a + b` or `list.map(f)` pays per error).
void BM_ThrowCaughtAroundMetamethodAndCallback(benchmark::State& state) {
    RunScript(state,
              "class M { function _add(o) { throw \"x\"; } } local m = M(), a = [1], n = 0;"
              "local f = function(x) { throw \"x\"; };"
              "for (local i = 0; i < 50000; i++) {"
              " try { m + 1; } catch (e) { n++; } try { a.map(f); } catch (e) { n++; } }",
              "local M = setmetatable({}, { __add = function(a, b) error(\"x\") end }) local n = 0"
              " local function add() return M + 1 end"
              " local function map() local r = {} for _, v in ipairs({1}) do r[#r + 1] = error(\"x\") end return r end"
              " for i = 0, 49999 do if not pcall(add) then n = n + 1 end if not pcall(map) then n = n + 1 end end",
              true);
}
BENCHMARK(BM_ThrowCaughtAroundMetamethodAndCallback)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
