// Hostile scripts meet the VM's limits as script errors: strings too long to make, and C++
// re-entry of the VM (through threads, calls, metamethods, sort) nested too deeply.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/find_op.h"
#include "script/vm/tests/vm_fixture.h"

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

namespace {

class Limits : public Vm {};

// A low limit stands for the 2 GiB one: the lengths are checked before anything is allocated.
TEST_F(Limits, StringsLongerThanTheLimitAreOutOfMemory) {
    sqx_setmaxstringlength(v, 1000);
    EXPECT_EQ(sqx_getmaxstringlength(v), 1000);
    struct {
        const char* src;
        const char* out;
    } cases[] = {
        {"local s = \"x\"; while (true) s += s;", "ERR out of memory"},
        {"local s = \"\"; for (local i = 0; i < 1000; i++) s += \"y\"; print(s.len()); s += \"y\";",
         "1000ERR out of memory"},
        {"local s = \"\"; for (local i = 0; i < 995; i++) s += \"y\"; print((s + 1234).len()); s + 123456;",
         "999ERR out of memory"},
        {"local s = \"\"; for (local i = 0; i < 995; i++) s += \"y\"; s = 1.5e20 + s;", "ERR out of memory"},
        {"local s = \"\"; for (local i = 0; i < 600; i++) s += \"y\"; local t = [s]; t[0] += s;", "ERR out of memory"},
    };
    for (const auto& c : cases) EXPECT_EQ(Output(c.src), c.out) << c.src;
    // the VM goes on working, and the limit can be lifted again
    EXPECT_EQ(Output("print(\"a\" + \"b\");"), "ab");
    sqx_setmaxstringlength(v, 0);
    EXPECT_EQ(sqx_getmaxstringlength(v), 0x7FFFFFFE);
    sq_pushstring(v, std::string(2000, 'z').c_str(), 2000);
    EXPECT_EQ(sq_getsize(v, -1), 2000);
    sq_pop(v, 1);
}

TEST_F(Limits, NestedReentryIsANativeStackOverflow) {
    const char* cases[] = {
        // a function that makes a thread of itself and runs it
        "function f(n) { return newthread(f).call(n + 1); } f(0);",
        // a thread woken up from inside the one it wakes
        "function w() { local t = newthread(function() { suspend(1); return w(); }); t.call(); return t.wakeup(); } w();",
        "function g(n) { return g.call(this, n + 1); } g(0);",
        "function h(n) { return h.acall([this, n + 1]); } h(0);",
        "function s(n) { [2, 1].sort(function(a, b) { return s(n + 1); }); } s(0);",
        "local t = {}; t.setdelegate({ function _get(k) { return this[k]; } }); t.x;",
        "class C { function _tostring() { return \"\" + this; } } print(C());",
        "class K { function _cmp(o) { return this < o ? -1 : 1; } } K() < K();",
        "local t = {}; t.setdelegate({ function _call(self, n) { return this(n); } }); t(1);",
    };
    for (const char* src : cases) EXPECT_EQ(Output(src), "ERR Native stack overflow") << src;
    // every level was unwound: nesting just below the limit still works
    EXPECT_EQ(Output("function d(n) { return n == 0 ? 0 : d.call(this, n - 1) + 1; } print(d(90));"), "90");
}

// A tail call replaces its frame, so endless tail recursion never overflows the frames; it is a
// step like any call, and a step budget ends it.
TEST_F(Limits, StepBudgetEndsEndlessTailRecursion) {
    sqx_setstepbudget(v, 100000);
    EXPECT_FALSE(Run("function f(n) { return f(n + 1); } f(0);"));
    EXPECT_EQ(LastError(), "step budget exceeded");
    sqx_setstepbudget(v, 0);
}

// Every backward jump is a step, whatever instruction takes it: an `||` at a loop's bottom, and
// in code damaged after it was compiled (a loader refuses such streams), a loop's exit, a
// jump-if-false, an `&&` or a try's catch that jumps back to itself. Each would loop for ever
// without touching the budget.
TEST_F(Limits, StepBudgetChargesEveryBackwardJump) {
    const struct {
        const char* src;
        uint8_t op;  // the first instruction with this op is made to jump to itself; OP_COUNT: none
    } cases[] = {
        {"local a = true, b = false; while (a || b) {}", OP_COUNT},
        {"local f = false; if (f) {}", OP_JZ},
        {"local f = false; local x = f && f;", OP_AND},
        {"local t = true; local x = t || t;", OP_OR},
        {"foreach (x in []) {}", OP_FOREACH},
        {"foreach (x in {}) {}", OP_FOREACH},
        {"function g() { yield 1; } foreach (x in g()) {}", OP_POSTFOREACH},
        {"try { throw 1; } catch (e) {}", OP_PUSHTRAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, c.src, (SQInteger)strlen(c.src), "test", SQFalse)));
        if (c.op != OP_COUNT) {
            SQInstruction* i = FindOp(_closure(v->Top())->Proto(), c.op);
            ASSERT_NE(i, nullptr);
            i->a1 = -1;
        }
        sqx_setstepbudget(v, 20000);
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
        EXPECT_EQ(LastError(), "step budget exceeded");
        sqx_setstepbudget(v, 0);
        sq_settop(v, 0);
    }
}

// The process's peak resident memory (kB); ResetPeakMemory lowers it to what is resident now,
// where the kernel lets a process do that.
long PeakMemoryKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A host's native that hands scripts an empty table made with the largest size hint (2^20 slots).
SQInteger NewSparseTable(HSQUIRRELVM v) {
    sq_newtableex(v, 1 << 20);
    return 1;
}

// Every thread of a state draws on one budget, and work that grows with a size (a string joined,
// a collection, values a native walks or returns, a clone, the calls a native makes, a table's
// size hint, the empty slots a foreach passes, what the compiler does) is charged by that size; a
// native's work sized by an argument is refused before it is done when the budget cannot pay for
// it. Each script ends with the budget error; `reached` (kept in the root table) must stay far
// below what uncharged work would reach within the same steps, and no script may take more memory
// than its steps pay for (a few MB).
TEST_F(Limits, StepBudgetBindsEveryThreadAndChargesWorkBySize) {
    ASSERT_TRUE(
        Run("n <- 0; heap <- []; for (local i = 0; i < 20000; i++) heap.append([]);"
            "tab <- {}; for (local i = 0; i < 1000; i++) tab[i] <- i;"
            "arr <- array(2000); foreach (i, x in arr) arr[i] = (i * 7919) % 2003; big <- array(400000);"
            "spin <- newthread(function() { while (true) {} });"
            // refused 2500 levels down; 8000 tokens at one level
            "deep <- \"\"; for (local i = 0; i < 2500; i++) deep += \"(\"; deep += \"1 +\";"
            "for (local i = 0; i < 2500; i++) deep += \")\";"
            "flat <- \"local x = 1\"; for (local i = 0; i < 4000; i++) flat += \" + x\";"));
    sq_pushroottable(v);
    sq_pushstring(v, "newsparse", -1);
    sq_newclosure(v, NewSparseTable, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    struct {
        const char* src;
        const char* reached;
        int32_t hint = 0;  // set as the size hint of src's first table (code damaged after it was compiled)
    } cases[] = {
        {"newthread(function() { while (true) {} }).call();", nullptr},
        {"spin.call();", nullptr},  // made before the budget was set
        {"newthread(function() { newthread(function() { while (true) {} }).call(); }).call();", nullptr},
        {"function g() { while (true) yield 1; } foreach (x in g()) ::n++;", nullptr},
        // within the steps alone: a string of 280000 bytes, thousands of collections, maps, arrays
        {"local s = \"\"; while (true) { s += \"local b0 = 0; \"; ::n = s; }", "n.len() < 50000"},
        {"while (true) { collectgarbage(); ::n++; }", "n < 500"},
        {"while (true) { array(1000).map(function(x) { return x; }); ::n++; }", "n < 100"},
        {"local a = array(10000); while (true) { a.reverse(); ::n++; }", "n < 500"},
        {"while (true) { ::arr.sort(); ::n++; }", "n < 100"},
        {"while (true) { array(10000); ::n++; }", "n < 500"},
        {"local a = array(10000); while (true) { local b = clone a; ::n++; }", "n < 500"},
        {"while (true) { local c = clone ::tab; ::n++; }", "n < 500"},
        {"local t = newsparse(); while (true) { local c = clone t; ::n++; }", "n == 0"},
        // sized by an argument: refused before anything is made, and paid for once when made
        {"array(1 << 25);", nullptr},
        {"array(61432718, 0);", nullptr},
        {"while (true) { array(100000); ::n++; }", "n == 3"},
        {"::n = []; ::n.resize(1 << 25);", "n.len() == 0"},
        {"::n = []; ::n.extend(::big);", "n.len() == 0"},
        // a table's slots, made for a size hint up to the largest, are paid for before they are made
        {"while (true) { local t = {}; ::n++; }", "n == 0", 1 << 20},
        // the empty slots foreach passes to find a key
        {"local t = newsparse(); t[0] <- 0; t[1048575] <- 1; while (true) foreach (k, x in t) ::n++;",
         "n < 3"},
        // what the compiler does, beyond the bytes: levels of nesting (unwound when refused), tokens
        {"while (true) { try { compilestring(::deep); } catch (e) { ::n++; } }", "n < 3"},
        {"while (true) { compilestring(::flat); ::n++; }", "n < 100"},
        // a collection walks every value and every slot of a table: 2^20 here, and big's 400000
        {"local t = newsparse(); while (true) { collectgarbage(); ::n++; }", "n == 0"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Run("n = 0;"));
        ResetPeakMemory();
        const long peak = PeakMemoryKb();
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, c.src, (SQInteger)strlen(c.src), "test", SQFalse)))
            << c.src;
        if (c.hint) {
            SQInstruction* i = FindOp(_closure(v->Top())->Proto(), OP_NEWTABLE);
            ASSERT_NE(i, nullptr) << c.src;
            i->a1 = c.hint;
        }
        sqx_setstepbudget(v, 20000);
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) << c.src;
        sq_settop(v, 0);
        EXPECT_EQ(LastError(), "step budget exceeded") << c.src;
        sqx_setstepbudget(v, 0);
        EXPECT_LT(PeakMemoryKb() - peak, 64 * 1024) << c.src;
        if (c.reached) {
            EXPECT_EQ(Output(std::string("print(") + c.reached + ");"), "true") << c.src;
        }
    }
}

// Stacks start small and grow while the VM holds references into them (a metamethod's result
// register, an open outer, the frames of a suspended thread): every value lands where it should.
TEST_F(Limits, StacksGrowUnderHeldReferences) {
    struct {
        const char* src;
        const char* out;
    } cases[] = {
        {"function deep(n) { return n == 0 ? 0 : deep(n - 1) + 1; }"
         "local t = {}; t.setdelegate({ function _get(k) { return ::deep(20000) + k.len(); } });"
         "local a = 1, b = t.abc; print(a + \" \" + b);",
         "1 20003"},
        {"function deep(n, f) { return n == 0 ? f() : deep(n - 1, f); }"
         "local x = 5; local get = function() { return x; }; local set = function() { x = 42; return 0; };"
         "deep(30000, set); print(x + \" \" + get());",
         "42 42"},
        {"function deep(n) { if (n == 0) return suspend(7); return deep(n - 1) + 1; }"
         "local t = newthread(function() { return deep(40000); });"
         "local ts = []; for (local i = 0; i < 20; i++) ts.append(newthread(function() { return deep(10) * 2; }));"
         "print(t.call() + \" \"); foreach (u in ts) u.call(); print(t.wakeup(3) + \" \" + ts[5].wakeup(1));",
         "7 40003 22"},
        {"function deep(n) { return deep(n + 1) + 1; } deep(0);", "ERR stack overflow"},
    };
    for (const auto& c : cases) EXPECT_EQ(Output(c.src), c.out) << c.src;
}

size_t MemoryMaps() {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) n++;
    return n;
}

// Thousands of suspended coroutines a few hundred calls deep must not run the process out of
// memory maps (65530 by default): each grown thread may add only a few.
TEST_F(Limits, GrownThreadsAddFewMemoryMaps) {
    ASSERT_EQ(Output("function deep(n) { if (n == 0) return suspend(1); return deep(n - 1) + 1; }"
                     "ts <- [];"),
              "");
    // maps a thread may add: its stack and frames grow once at 300 calls, twice at 3000
    for (auto [depth, perThread] : {std::pair{300, 6}, std::pair{3000, 12}}) {
        size_t before = MemoryMaps();
        EXPECT_EQ(Output(("for (local i = 0; i < 200; i++) { local t = newthread(deep); t.call(" + std::to_string(depth) +
                          "); ts.append(t); } print(ts.top().wakeup(0));")
                             .c_str()),
                  std::to_string(depth));
        size_t added = MemoryMaps() - before;
        EXPECT_LE(added, 200u * perThread) << "depth " << depth;
        EXPECT_EQ(Output("ts.clear();"), "");
    }
}

}  // namespace
