// Objects a script lets go of while the VM still uses them: a running generator, the class a method
// came from, a hook, a handler, a delegate, a receiver. Each lives on until the VM is done with it,
// so the script goes on as if it had kept the reference, and is freed once the VM lets it go.
#include "script/vm/tests/vm_fixture.h"

#include <string>

namespace {

class Lifetime : public Vm {};

// Each row lets go of an object while the VM uses it: a generator clears the last reference to
// itself (or a generator or function it calls does) and then yields, returns or raises; a method
// asks for `base` after its class is gone; a hook, handler, delegate, receiver, thread or sorted
// array drops itself. The script goes on as if it had kept the reference. The generator rows hold
// it weakly in `w`: alive where it runs, freed once its frame is done with it.
TEST_F(Lifetime, ObjectsDroppedWhileInUseLiveUntilTheVmIsDone) {
    const struct Row {
        const char* what;
        const char* script;
        const char* output;
    } rows[] = {
        {"a generator drops itself, then yields",
         "local g = null, w = null;\n"
         "local gen = function() { g = null; collectgarbage(); print(typeof w.ref() + \" \"); yield 1; };\n"
         "g = gen();\n"
         "w = g.weakref();\n"
         "print(resume g);\n"
         "print(\" \" + (w.ref() == null));\n",
         "generator 1 true"},
        {"a generator drops itself, then returns",
         "local g = null, w = null;\n"
         "local gen = function() { g = null; collectgarbage(); print(typeof w.ref() + \" \"); return 2; yield 1; };\n"
         "g = gen();\n"
         "w = g.weakref();\n"
         "print(resume g);\n"
         "print(\" \" + (w.ref() == null));\n",
         "generator 2 true"},
        {"a generator drops itself, then raises",
         "local g = null, w = null;\n"
         "local gen = function() { g = null; collectgarbage(); print(typeof w.ref() + \" \"); throw \"raised\"; yield 1; };\n"
         "g = gen();\n"
         "w = g.weakref();\n"
         "try { resume g; } catch (e) { print(e); }\n"
         "print(\" \" + (w.ref() == null));\n",
         "generator raised true"},
        {"a generator drops itself inside a try, then raises and catches",
         "local g = null, w = null;\n"
         "local gen = function() {\n"
         "  try { g = null; collectgarbage(); throw \"inner\"; } catch (e) { yield e + \" \" + typeof w.ref(); }\n"
         "};\n"
         "g = gen();\n"
         "w = g.weakref();\n"
         "print(resume g);\n"
         "print(\" \" + (w.ref() == null));\n",
         "inner generator true"},
        {"a generator dropped by an inner generator it resumes",
         "local outer = null, w = null;\n"
         "local inner = function() { outer = null; collectgarbage(); yield typeof w.ref(); };\n"
         "local gen = function() { local i = inner(); local v = resume i; yield v + \" outer\"; };\n"
         "outer = gen();\n"
         "w = outer.weakref();\n"
         "print(resume outer);\n"
         "print(\" \" + (w.ref() == null));\n",
         "generator outer true"},
        {"a generator dropped by a function it calls, on its second run",
         "local g = null, w = null;\n"
         "local drop = function() { g = null; collectgarbage(); };\n"
         "local gen = function() { yield 1; drop(); yield typeof w.ref(); };\n"
         "g = gen();\n"
         "w = g.weakref();\n"
         "print(resume g);\n"
         "print(\" \" + resume g);\n"
         "print(\" \" + (w.ref() == null));\n",
         "1 generator true"},
        // A method keeps what `base` gives in it, whatever happens to its class.
        {"a method called after its class and the base class are dropped",
         "local A = class { function f() { return \"A.f\"; } };\n"
         "local B = class extends A { function f() { return \"B>\" + base.f(); } };\n"
         "local f = B.f;\n"
         "A = null;\n"
         "B = null;\n"
         "collectgarbage();\n"
         "print(f.call({}));\n",
         "B>A.f"},
        {"a method whose class and base class are dropped while it runs",
         "local A = class { function f() { return \"A.f\"; } };\n"
         "local B = null;\n"
         "B = class extends A { function f() { A = null; B = null; collectgarbage(); return \"B>\" + base.f(); } };\n"
         "print(B.f.call({}));\n",
         "B>A.f"},
        {"a debug hook that removes itself and collects",
         "::hooked <- 0;\n"
         "setdebughook(function(type, src, line, name) { ::hooked++; setdebughook(null); collectgarbage(); });\n"
         "local f = function() { return \"ran\"; };\n"
         "print(f() + \" \" + ::hooked);\n",
         "ran 1"},
        {"an error handler that removes itself and collects",
         "seterrorhandler(function(e) { seterrorhandler(null); collectgarbage(); print(\"handled \" + e + \" \"); });\n"
         "try { (function() { throw \"oops\"; }).call(this); } catch (e) { print(\"caught \" + e); }\n",
         "handled oops caught oops"},
        {"a delegate's _get that drops the delegate and its table",
         "local t = {}, d = null;\n"
         "d = { function _get(k) { t = null; d = null; ::collectgarbage(); return k + \"!\"; } };\n"
         "t.setdelegate(d);\n"
         "print(t.missing);\n",
         "missing!"},
        {"a _tostring that drops its class and instance",
         "local C = null, c = null;\n"
         "C = class { function _tostring() { C = null; c = null; collectgarbage(); return \"text\"; } };\n"
         "c = C();\n"
         "print(\"\" + c);\n",
         "text"},
        {"a constructor that drops its class",
         "local C = null;\n"
         "C = class { constructor() { C = null; collectgarbage(); } function f() { return \"made\"; } };\n"
         "print(C().f());\n",
         "made"},
        {"a table's method that drops its table",
         "local t = null;\n"
         "t = { n = 5, function f() { t = null; collectgarbage(); return n; } };\n"
         "print(t.f());\n",
         "5"},
        {"a closure that clears its own variable before it returns",
         "local f = null;\n"
         "f = function(x) { f = null; collectgarbage(); return x * 2; };\n"
         "print(f(21));\n",
         "42"},
        {"a thread that drops itself while it runs",
         "local t = null;\n"
         "t = newthread(function() { t = null; collectgarbage(); return \"done\"; });\n"
         "print(t.call());\n",
         "done"},
        {"a compare function that drops the array it sorts",
         "local a = [3, 1, 2], w = null;\n"
         "w = a.weakref();\n"
         "a.sort(function(x, y) { a = null; collectgarbage(); return x <=> y; });\n"
         "print(w.ref() == null);\n",
         "true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Output(row.script), row.output);
    }
}

// A thread waits inside a generator whose one reference, a local of the thread's function, the main
// script clears through a closure: the waiting frame keeps the generator. Woken (plainly, with a
// value, with the host's error caught or not) the thread goes on inside it; let go (released,
// collected with a cycle through its own stack, or with the state closed) it takes the generator
// with it. `::alive` tells whether the generator still lives.
TEST_F(Lifetime, AGeneratorAThreadWaitsInOutlivesItsClearedLocal) {
    ASSERT_TRUE(Run("::clear <- null;\n"
                    "::alive <- null;\n"
                    "::t <- null;\n"
                    "function waiter(me, catches) {\n"
                    "  local g = null, w = null;\n"
                    "  ::clear = function() { g = null; collectgarbage(); };\n"
                    "  ::alive = function() { return w.ref() != null; };\n"
                    "  local gen = function() {\n"
                    "    if (!catches) yield suspend(\"waiting\");\n"
                    "    local x;\n"
                    "    try { x = suspend(\"waiting\"); } catch (e) { x = \"caught \" + e; }\n"
                    "    yield x;\n"
                    "  };\n"
                    "  g = gen();\n"
                    "  w = g.weakref();\n"
                    "  return resume g;\n"
                    "}\n"));
    const struct Row {
        const char* what;
        const char* args;  // of the thread's call: itself (a cycle) or not, and whether it catches
        bool hosterror;    // the host wakes the thread with "cancelled" raised where it waits
        const char* then;  // run after that
        const char* output;
    } rows[] = {
        {"woken", "null, true", false, "print(\" \" + typeof ::t.wakeup());", "waiting true null false"},
        {"woken with a value", "null, true", false, "print(\" \" + ::t.wakeup(\"woken\"));",
         "waiting true woken false"},
        {"woken with the host's error, caught", "null, true", true, "", "waiting true caught cancelled false"},
        {"woken with the host's error, uncaught", "null, false", true, "", "waiting true failed cancelled false"},
        {"released", "null, true", false, "::t = null;", "waiting true false"},
        {"collected", "::t, true", false, "::t = null;\nprint(\" \" + ::alive());\ncollectgarbage();",
         "waiting true true false"},
        {"closed with the state", "::t, true", false, "", "waiting true true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string got = Output(std::string("::t = newthread(waiter);\nprint(::t.call(") + row.args +
                                 "));\n::clear();\nprint(\" \" + ::alive());\n");
        if (row.hosterror) {
            sq_pushroottable(v);
            sq_pushstring(v, "t", -1);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
            HSQUIRRELVM t = nullptr;
            ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &t)));
            const SQInteger top = sq_gettop(t);
            sq_throwerror(t, "cancelled");
            const bool woken = SQ_SUCCEEDED(sq_wakeupvm(t, SQFalse, SQTrue, SQFalse, SQTrue));
            if (!woken) sq_getlasterror(t);
            const SQChar* s = "";
            sq_getstring(t, -1, &s);
            got += std::string(woken ? " " : " failed ") + s;
            sq_settop(t, top);
            sq_pop(v, 2);
        }
        got += Output(std::string(row.then) + "\nprint(\" \" + ::alive());\n");
        EXPECT_EQ(got, row.output);
    }
    // the last row's thread still waits in its generator as the state closes
    sq_close(v);
    v = nullptr;
}

HSQUIRRELVM g_hookvm = nullptr;

// A userdata's release hook that calls the script's ::onrelease().
SQInteger RunScriptOnRelease(SQUserPointer, SQInteger) {
    HSQUIRRELVM v = g_hookvm;
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, "onrelease", -1);
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) g_out += " <hook failed>";
    }
    sq_settop(v, top);
    return 0;
}

SQInteger NewHooked(HSQUIRRELVM v) {
    sq_newuserdata(v, 8);
    sq_setreleasehook(v, -1, RunScriptOnRelease);
    return 1;
}

// A running generator whose last reference is its own frame holds, through an outer, a userdata
// whose release hook runs script that raises and catches an error of its own. As the frame goes
// (returning, or unwound by an error caught outside it or by none) the hook's calls are built
// where frames are free, and the script goes on with its own result or error.
TEST_F(Lifetime, AReleaseHookRunsScriptWhileAFrameIsDropped) {
    g_hookvm = v;
    sq_pushroottable(v);
    sq_pushstring(v, "hooked", -1);
    sq_newclosure(v, NewHooked, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pop(v, 1);
    ASSERT_TRUE(
        Run("::onrelease <- function() {\n"
            "  local n = (function(x) { return x + 1; })(1);\n"
            "  try { throw \"inside\"; } catch (e) { n += e.len(); }\n"
            "  print(\" hook\" + n);\n"
            "};\n"));
    const struct Row {
        const char* what;
        const char* body;  // of the generator, which clears g first
        const char* run;
        const char* output;
    } rows[] = {
        {"returning", "g = null; return \"ran\"; yield 0;", "print(\" \" + resume g);", " hook8 ran"},
        {"unwound by an error", "g = null; throw \"raised\"; yield 0;",
         "try { print(resume g); } catch (e) { print(\" \" + e); }", " hook8 raised"},
    };
    const auto script = [](const char* body, const char* run) {
        return std::string(
                   "local g = null;\n"
                   "local make = function() {\n"
                   "  local u = ::hooked();\n"
                   "  return function() { if (u) { ") +
               body + " } };\n};\ng = make()();\n" + run + "\n";
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Output(script(row.body, row.run)), row.output);
    }
    // no try: the run fails with the generator's error
    g_out.clear();
    EXPECT_FALSE(Run(script("g = null; throw \"raised\"; yield 0;", "print(resume g);")));
    EXPECT_EQ(LastError(), "raised");
    EXPECT_EQ(g_out, " hook8");
}

}  // namespace
