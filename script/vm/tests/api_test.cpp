// Embedding API: stack discipline, objects, calls, errors, hooks and counts.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/vm_fixture.h"

#include <cctype>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

TEST_F(Vm, PushAndGetKeepTheStackBalanced) {
    sq_pushinteger(v, -5);
    sq_pushfloat(v, 2.5f);
    sq_pushbool(v, SQTrue);
    sq_pushstring(v, "ab\0cd", 5);
    sq_pushnull(v);
    sq_pushuserpointer(v, (SQUserPointer)0x1234);
    ASSERT_EQ(sq_gettop(v), 6);
    SQInteger i;
    SQFloat f;
    SQBool b;
    const SQChar* s;
    SQUserPointer p;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 1, &i)) && i == -5);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -5, &f)) && f == 2.5f);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, 2, &i)) && i == 2);  // floats convert
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getbool(v, 3, &b)) && b == SQTrue);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getstring(v, 4, &s)) && std::string(s) == "ab");  // up to the NUL
    EXPECT_EQ(sq_getsize(v, 4), 5);
    EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getuserpointer(v, 6, &p)) && p == (SQUserPointer)0x1234);
    EXPECT_TRUE(SQ_FAILED(sq_getstring(v, 1, &s)));
    EXPECT_TRUE(SQ_FAILED(sq_getbool(v, 1, &b)));
    EXPECT_EQ(sq_gettop(v), 6);
    sq_remove(v, 1);
    EXPECT_EQ(sq_gettype(v, 1), OT_FLOAT);
    sq_settop(v, 2);
    EXPECT_EQ(sq_gettop(v), 2);
    sq_settop(v, 4);
    EXPECT_EQ(sq_gettype(v, 4), OT_NULL);
    sq_pop(v, 4);
    EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(Vm, TypeCodesAreSquirrels) {
    // These numbers are stored in files and sent over the network.
    EXPECT_EQ(OT_NULL, 0x01000001);
    EXPECT_EQ(OT_INTEGER, 0x05000002);
    EXPECT_EQ(OT_FLOAT, 0x05000004);
    EXPECT_EQ(OT_BOOL, 0x01000008);
    EXPECT_EQ(OT_STRING, 0x08000010);
    EXPECT_EQ(OT_TABLE, 0x0A000020);
    EXPECT_EQ(OT_ARRAY, 0x08000040);
    EXPECT_EQ(OT_USERDATA, 0x0A000080);
    EXPECT_EQ(OT_CLOSURE, 0x08000100);
    EXPECT_EQ(OT_INSTANCE, 0x0A008000);
}

TEST_F(Vm, ToStringAndToBoolFollowScriptRules) {
    struct Case {
        const char* expr;
        const char* str;
        bool truth;
    } cases[] = {{"0", "0", false},         {"1.5", "1.5", true},
                 {"1e10", "1e+10", true},   {"-0.0", "-0", false},
                 {"\"\"", "", true},        {"null", "(null : 0x00000000)", false},
                 {"false", "false", false}, {"2147483647 + 1", "-2147483648", true}};
    for (auto& c : cases) {
        std::string src = std::string("return ") + c.expr + ";";
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "t", SQFalse)))
            << c.expr;
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << c.expr;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_tostring(v, -1)));
        const SQChar* s;
        sq_getstring(v, -1, &s);
        EXPECT_EQ(std::string(s), c.str) << c.expr;
        SQBool b;
        sq_tobool(v, -2, &b);
        EXPECT_EQ(b != 0, c.truth) << c.expr;
        sq_settop(v, 0);
    }
}

TEST_F(Vm, TablesArraysAndIteration) {
    sq_newtable(v);
    sq_pushstring(v, "a", -1);
    sq_pushinteger(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pushstring(v, "a", -1);
    sq_pushinteger(v, 2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_set(v, -3)));
    sq_pushstring(v, "missing", -1);
    sq_pushinteger(v, 2);
    EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
    sq_settop(v, 1);
    sq_pushstring(v, "a", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger i;
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 2);
    sq_pop(v, 1);
    sq_pushstring(v, "nope", -1);
    EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
    EXPECT_EQ(sq_gettop(v), 1);  // the key is popped on failure too
    EXPECT_EQ(LastError(), "the index 'nope' does not exist");

    sq_newarray(v, 0);
    for (int n = 0; n < 4; n++) {
        sq_pushinteger(v, n * 10);
        sq_arrayappend(v, -2);
    }
    sq_pushinteger(v, 99);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_arrayinsert(v, -2, 1)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_arrayremove(v, -1, 0)));
    EXPECT_TRUE(SQ_FAILED(sq_arrayremove(v, -1, 10)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_arraypop(v, -1, SQTrue)));
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 30);
    sq_pop(v, 1);
    sq_arrayreverse(v, -1);
    EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, -1)));
    EXPECT_EQ(sq_getsize(v, -1), 3);
    // iteration: 20, 10, 99
    std::vector<SQInteger> seen;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        sq_getinteger(v, -1, &i);
        seen.push_back(i);
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    EXPECT_EQ(seen, (std::vector<SQInteger>{20, 10, 99}));
    EXPECT_EQ(sq_gettop(v), 2);
}

SQInteger g_released = 0;
SQInteger CountRelease(SQUserPointer, SQInteger) {
    g_released++;
    return 0;
}

TEST_F(Vm, ReleaseHooksRunWhenTheLastReferenceGoes) {
    g_released = 0;
    sq_pushroottable(v);
    sq_pushstring(v, "keep", -1);
    sq_newuserdata(v, 16);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(g_released, 0);
    ASSERT_TRUE(Run("local a = [keep]; delete getroottable().keep;"));
    EXPECT_EQ(g_released, 1);  // the array died at the end of the script
}

TEST_F(Vm, CloseRunsTheHooksOfEverythingLeft) {
    g_released = 0;
    ASSERT_TRUE(Run("cycle <- {}; cycle.self <- cycle;"));
    sq_pushroottable(v);
    sq_pushstring(v, "cycle", -1);
    sq_get(v, -2);
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 4);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
    sq_close(v);
    v = nullptr;
    EXPECT_EQ(g_released, 1);
}

TEST_F(Vm, CycleCollectorFreesUnreachableCycles) {
    g_released = 0;
    ASSERT_TRUE(Run("local a = {}, b = [a]; a.b <- b;"));
    EXPECT_EQ(sq_collectgarbage(v), 2);  // the table and the array of the script
    sq_newtable(v);
    sq_pushstring(v, "self", -1);
    sq_push(v, -2);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 4);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    EXPECT_EQ(sq_collectgarbage(v), 0);  // reachable from the stack: nothing to free
    EXPECT_EQ(g_released, 0);
    sq_pop(v, 1);
    EXPECT_GE(sq_collectgarbage(v), 2);
    EXPECT_EQ(g_released, 1);
}

TEST_F(Vm, CollectorBringsBackWhatItMeetsLateAndHandsBackTheDead) {
    // Each table is older than the one it alone holds, so the scan meets the inner one first,
    // sets it aside, and must bring it back when it reaches its holder.
    ASSERT_TRUE(Run("::keep <- []; for (local i = 0; i < 100; i++) { local t = {}; ::keep.append(t);"
                    " t.inner <- {n = i}; t.inner.back <- t; }"
                    " collectgarbage(); local s = 0; foreach (t in ::keep) s += t.inner.n + (t.inner.back == t ? 1 : 0);"
                    " print(s);"));
    EXPECT_EQ(g_out, "5050");
    ASSERT_TRUE(Run("::keep = null; local a = {}; a.self <- a;"));
    sq_resurrectunreachable(v);
    EXPECT_EQ(sq_getsize(v, -1), 201);  // the 100 pairs and the script's table, alive again
    sq_pop(v, 1);
    EXPECT_EQ(sq_collectgarbage(v), 201);
    EXPECT_EQ(sq_collectgarbage(v), 0);
}

TEST_F(Vm, RefCountsCountStackSlotsAndContainersButNotWeakRefs) {
    sq_newarray(v, 0);
    EXPECT_EQ(sqx_getobjectrefcount(v, -1), 1);
    sq_push(v, -1);
    EXPECT_EQ(sqx_getobjectrefcount(v, -1), 2);
    sq_pop(v, 1);
    sq_weakref(v, -1);
    EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
    EXPECT_EQ(sqx_getobjectrefcount(v, -2), 1);
    // The target is read without a VM and without a reference.
    HSQOBJECT weak, array, target;
    sq_getstackobj(v, -1, &weak);
    sq_getstackobj(v, -2, &array);
    ASSERT_EQ(sqx_getweakreftarget(&weak, &target), SQ_OK);
    EXPECT_EQ(target._type, OT_ARRAY);
    EXPECT_EQ(target._unVal.pArray, array._unVal.pArray);
    EXPECT_EQ(sqx_getobjectrefcount(v, -2), 1);
    EXPECT_TRUE(SQ_FAILED(sqx_getweakreftarget(&array, &target)));
    EXPECT_EQ(target._type, OT_NULL);
    sq_newtable(v);
    sq_pushinteger(v, 1);
    sq_push(v, -4);
    sq_newslot(v, -3, SQFalse);
    EXPECT_EQ(sqx_getobjectrefcount(v, 1), 2);
    sq_pop(v, 1);  // table gone
    EXPECT_EQ(sqx_getobjectrefcount(v, 1), 1);
    sq_remove(v, 1);  // array gone: the weak reference sees null
    ASSERT_EQ(sqx_getweakreftarget(&weak, &target), SQ_OK);
    EXPECT_EQ(target._type, OT_NULL);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    EXPECT_EQ(sqx_getobjectrefcount(v, -1), -1);
}

TEST_F(Vm, RawReferencesKeepObjectsAlive) {
    HSQOBJECT o;
    sq_newtable(v);
    sq_getstackobj(v, -1, &o);
    sq_addref(v, &o);
    sq_pop(v, 1);
    EXPECT_EQ(sq_getrefcount(v, &o), 1u);
    sq_pushobject(v, o);
    EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
    sq_pop(v, 1);
    EXPECT_TRUE(sq_release(v, &o));
}

int g_tag_base, g_tag_derived;

TEST_F(Vm, TypeTagsAreCheckedThroughBaseClasses) {
    ASSERT_TRUE(Run("class Base {} class Derived extends Base {} class Other {}"));
    auto getclass = [&](const char* name) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_get(v, -2);
        sq_remove(v, -2);
    };
    getclass("Base");
    sq_settypetag(v, -1, &g_tag_base);
    sq_pop(v, 1);
    getclass("Derived");
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    sq_setinstanceup(v, -1, (SQUserPointer)0x42);
    SQUserPointer p = nullptr;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &g_tag_base)));
    EXPECT_EQ(p, (SQUserPointer)0x42);
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &g_tag_derived)));
    EXPECT_EQ(LastError(), "invalid type tag");
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, nullptr)));
    getclass("Other");
    EXPECT_FALSE(sq_instanceof(v));
    sq_pop(v, 1);
    getclass("Base");
    EXPECT_TRUE(sq_instanceof(v));
    sq_settop(v, 0);
}

TEST_F(Vm, ClosureInfoCountsThisDefaultsAndVargv) {
    struct Case {
        const char* src;
        SQUnsignedInteger nparams;
        SQUnsignedInteger nfree;
    } cases[] = {{"return function() {}", 1, 0},
                 {"return function(a, b = 2) {}", 3, 0},
                 {"return function(a, ...) {}", 3, 0},
                 {"local x = 1; return function() { return x; }", 1, 1}};
    for (auto& c : cases) {
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, c.src, (SQInteger)strlen(c.src), "t", SQFalse)));
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
        SQUnsignedInteger np = 0, nf = 0;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &np, &nf)));
        EXPECT_EQ(np, c.nparams) << c.src;
        EXPECT_EQ(nf, c.nfree) << c.src;
        sq_settop(v, 0);
    }
}

SQInteger NativeAdd(HSQUIRRELVM v) {
    SQInteger a, b, bias;
    sq_getinteger(v, 2, &a);
    sq_getinteger(v, 3, &b);
    sq_getinteger(v, 4, &bias);  // the free variable follows the arguments
    sq_pushinteger(v, a + b + bias);
    return 1;
}

SQInteger NativeFail(HSQUIRRELVM v) {
    return sq_throwerror(v, "native says no");
}

TEST_F(Vm, NativeClosuresWithFreeVariablesAndParamChecks) {
    sq_pushroottable(v);
    sq_pushstring(v, "add", -1);
    sq_pushinteger(v, 100);
    sq_newclosure(v, NativeAdd, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, 3, ".nn")));
    sq_setnativeclosurename(v, -1, "add");
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "fail", -1);
    sq_newclosure(v, NativeFail, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(Run("print(add(1, 2));"));
    EXPECT_EQ(g_out, "103");
    ASSERT_TRUE(Run("try { add(1); } catch (e) { print(e); }"));
    EXPECT_EQ(g_out, "103wrong number of parameters");
    g_out.clear();
    ASSERT_TRUE(Run("try { add(1, \"x\"); } catch (e) { print(e); }"));
    EXPECT_EQ(g_out, "parameter 2 has an invalid type 'string' ; expected: 'integer|float'");
    g_out.clear();
    ASSERT_TRUE(Run("try { fail(); } catch (e) { print(e); }"));
    EXPECT_EQ(g_out, "native says no");
    sq_pushroottable(v);
    sq_pushstring(v, "add", -1);
    sq_get(v, -2);
    sq_newclosure(v, NativeAdd, 0);
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "z")));
    sq_settop(v, 0);
}

int g_handler_calls = 0;
SQInteger ErrorHandler(HSQUIRRELVM) {
    g_handler_calls++;
    return 0;
}

TEST_F(Vm, CallRaisesErrorsOnlyWhenAsked) {
    g_handler_calls = 0;
    sq_newclosure(v, ErrorHandler, 0);
    sq_seterrorhandler(v);
    const char* src = "throw \"boom\";";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "t", SQFalse)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_handler_calls, 0);
    EXPECT_EQ(LastError(), "boom");
    EXPECT_EQ(sq_gettop(v), 1);  // the closure stays
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    EXPECT_EQ(g_handler_calls, 1);
    sq_reseterror(v);
    sq_getlasterror(v);
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_settop(v, 0);
}

std::vector<std::string> g_handled;
SQInteger RecordingHandler(HSQUIRRELVM v) {
    const SQChar* s = "(not a string)";
    if (sq_gettype(v, 2) == OT_NULL) s = "(null)";
    sq_getstring(v, 2, &s);
    g_handled.push_back(std::string(s) + (sqx_errorpassedon(v) ? " (passed on)" : ""));
    return 0;
}

// fail(x): raises x anew.
SQInteger Fail(HSQUIRRELVM v) {
    sq_push(v, 2);
    return sq_throwobject(v);
}

// passon(f): calls f on the root VM, as a native holding a function does, and raises its error
// again in the caller.
SQInteger PassOn(HSQUIRRELVM v) {
    HSQUIRRELVM root = sqx_getrootvm(v);
    const SQInteger top = sq_gettop(root);
    sq_move(root, v, 2);
    sq_pushroottable(root);
    const bool ok = SQ_SUCCEEDED(sq_call(root, 1, SQFalse, SQTrue));
    std::string error;
    if (!ok) {
        sq_getlasterror(root);
        const SQChar* s = "";
        sq_getstring(root, -1, &s);
        error = s;
    }
    sq_settop(root, top);
    return ok ? 0 : sq_throwerror(v, error.c_str());
}

// drop(f): calls f without raising, as a host's native may, and drops its failure: returns false.
SQInteger Drop(HSQUIRRELVM v) {
    sq_push(v, 2);
    sq_pushroottable(v);
    const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    sq_pushbool(v, ok ? SQTrue : SQFalse);
    return 1;
}

// The error handler sees an error where it leaves a call from C++ that has no try of its own,
// once: a try in a caller further out does not hide a callback's error. Metamethods, library
// callbacks and pcall do not raise their errors themselves: the handler sees them only when the
// run they return to (or one further out) would, before any try catches them. A slot
// metamethod's "not found" (null) reaches it never; a native raising again what a call it made
// failed with passes it on. "caught": the caught-error hook heard that a try caught an error the
// handler saw.
TEST_F(Vm, TheHandlerSeesErrorsLeavingACallWithoutATryOfItsOwn) {
    ASSERT_TRUE(Run("class C { function _get(k) { if (k == \"bad\") throw \"bad member\"; throw null; }"
                    "          function _set(k, x) { throw null; } }\n"
                    "::c <- C();\n"
                    "::t <- {}; ::t.setdelegate({ _get = function(k) { throw null; } });\n"
                    "class D { function _get(k) { ::passon(function() { throw \"in get\"; }); } }\n"
                    "::d <- D();\n"
                    "class A {\n"
                    "  function _add(o) { throw \"in add\"; }\n"
                    "  function _unm() { throw \"in unm\"; }\n"
                    "  function _cmp(o) { throw \"in cmp\"; }\n"
                    "  function _call(self, x) { throw \"in call\"; }\n"
                    "  function _tostring() { throw \"in tostring\"; }\n"
                    "  function _typeof() { throw \"in typeof\"; }\n"
                    "  function _nexti(i) { throw \"in nexti\"; }\n"
                    "  function _cloned(o) { throw \"in cloned\"; }\n"
                    "}\n"
                    "::a <- A();\n"
                    "function full(...) { throw \"full\"; }"));
    struct Case {
        const char* src;
        bool ok;
        std::vector<std::string> handled;
    } cases[] = {
        {"::c.tostring(); ::c.getclass(); ::c.rawin(\"x\"); ::t.len(); ::t.rawin(\"x\");", true, {}},
        {"return ::c.nothere;", false, {"the index 'nothere' does not exist"}},
        {"::c.nothere = 1;", false, {"the index 'nothere' does not exist"}},
        {"return ::t.nothere;", false, {"the index 'nothere' does not exist"}},
        {"return ::c.bad;", false, {"bad member"}},
        {"try { return ::c.nothere; } catch (e) {}", true, {}},
        {"try { throw \"here\"; } catch (e) {}", true, {}},
        {"function f() { throw \"in f\"; } try { f(); } catch (e) {}", true, {}},
        {"throw null;", false, {"(null)"}},
        // A thread's error leaves its call(): seen in the thread, once, whatever catches it.
        {"newthread(function() { throw \"in\"; }).call();", false, {"in"}},
        {"try { newthread(function() { throw \"in\"; }).call(); } catch (e) {}", true, {"in", "caught"}},
        {"try { newthread(function() { return ::c.nothere; }).call(); } catch (e) {}", true,
         {"the index 'nothere' does not exist", "caught"}},
        {"newthread(function() { try { throw \"in\"; } catch (e) {} }).call();", true, {}},
        // A callback run by a native: seen where it leaves the callback, a try around the native
        // or not; seen again where the native passes it on, unless a try catches it there.
        {"try { passon(function() { throw \"deep\"; }); } catch (e) {}", true, {"deep", "caught"}},
        {"passon(function() { throw \"deep\"; });", false, {"deep", "deep (passed on)"}},
        {"newthread(function() { passon(function() { throw \"deep\"; }); }).call();", false,
         {"deep", "deep (passed on)"}},
        {"newthread(function() { try { passon(function() { throw \"deep\"; }); } catch (e) {} }).call();", true,
         {"deep", "caught"}},
        {"passon(function() { try { throw \"deep\"; } catch (e) {} });", true, {}},
        // A later native raising the same text anew is a new error.
        {"try { passon(function() { throw \"x\"; }); } catch (e) {} fail(\"x\");", false, {"x", "caught", "x"}},
        {"try { passon(function() { throw \"x\"; }); } catch (e) {} passon(function() { fail(\"x\"); });", false,
         {"x", "caught", "x", "x (passed on)"}},
        // A slot metamethod's error keeps the place the handler saw inside it.
        {"try { return ::d.foo; } catch (e) {}", true, {"in get", "caught"}},
        {"return ::d.foo;", false, {"in get", "in get (passed on)"}},
        // Metamethods and library callbacks: a try around the operation hides their errors; without
        // one, the handler sees the error once.
        {"try { ::a + 1; } catch (e) {} try { -::a; } catch (e) {} try { ::a < ::a; } catch (e) {}"
         "try { ::a(1); } catch (e) {} try { ::a.tostring(); } catch (e) {} try { typeof ::a; } catch (e) {}"
         "try { foreach (k in ::a) {} } catch (e) {} try { clone ::a; } catch (e) {}",
         true, {}},
        {"try { [2, 1].sort(full); } catch (e) {} try { [1].map(full); } catch (e) {}"
         "try { [1].apply(full); } catch (e) {} try { [1].filter(full); } catch (e) {}"
         "try { [1, 2].reduce(full); } catch (e) {}",
         true, {}},
        {"return ::a + 1;", false, {"in add"}},
        {"return ::a(1);", false, {"in call"}},
        {"foreach (k in ::a) {}", false, {"in nexti"}},
        {"[2, 1].sort(full);", false, {"full"}},
        {"[1].map(function(x) { return [x].map(full); });", false, {"full"}},
        {"newthread(function() { try { [1].map(full); } catch (e) {} ::a + 1; }).call();", false, {"in add"}},
        // pcall and pacall do not raise: the handler sees the error unless a try there catches it.
        {"full.pcall(this);", false, {"full"}},
        {"full.pacall([this]);", false, {"full"}},
        {"try { full.pcall(this); } catch (e) {}", true, {}},
        {"function f() { return full.pcall(this); } f();", false, {"full"}},
        {"full.call(this);", false, {"full"}},
        {"try { full.call(this); } catch (e) {}", true, {"full", "caught"}},
        // A compile error is a new error, whatever was raised, handled or caught before it.
        {"try { throw \"first\"; } catch (e) {} compilestring(\"(\");", false, {"expression expected"}},
        {"try { full.call(this); } catch (e) {} compilestring(\"(\");", false,
         {"full", "caught", "expression expected"}},
        {"try { compilestring(\"(\"); } catch (e) {}", true, {}},
    };
    sq_pushroottable(v);
    sq_pushstring(v, "passon", -1);
    sq_newclosure(v, PassOn, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "fail", -1);
    sq_newclosure(v, Fail, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    sqx_setcaughterrorhook(v, [](HSQUIRRELVM) { g_handled.push_back("caught"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        g_handled.clear();
        const SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, c.src, (SQInteger)strlen(c.src), "t", SQFalse)));
        sq_pushroottable(v);
        EXPECT_EQ(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)), c.ok);
        sq_settop(v, top);
        EXPECT_EQ(g_handled, c.handled);
    }
}

// message @ function:line of the innermost script frame the handler sees.
std::vector<std::string> g_placed;
SQInteger PlacingHandler(HSQUIRRELVM v) {
    const SQChar* s = "(not a string)";
    if (sq_gettype(v, 2) == OT_NULL) s = "(null)";
    sq_getstring(v, 2, &s);
    std::string where = "?";
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
        if (si.line < 0) continue;
        where = std::string(si.funcname ? si.funcname : "?") + ":" + std::to_string(si.line);
        break;
    }
    g_placed.push_back(std::string(s) + " @ " + where);
    return 0;
}

// Sets `native` as the root table's `name` and PlacingHandler as the error handler; the caught-error
// hook records "caught".
void PlaceErrors(HSQUIRRELVM v, const char* name, SQFUNCTION native) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, native, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    sq_newclosure(v, PlacingHandler, 0);
    sq_seterrorhandler(v);
    sqx_setcaughterrorhook(v, [](HSQUIRRELVM) { g_placed.push_back("caught"); });
}

// Runs src as a host does, raising its errors, with g_placed cleared first; true when it succeeded.
// The stack is left as it was.
bool RunPlaced(HSQUIRRELVM v, const std::string& src) {
    g_placed.clear();
    const SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "t", SQFalse));
    EXPECT_TRUE(ok) << "does not compile";
    if (ok) {
        sq_pushroottable(v);
        ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    }
    sq_settop(v, top);
    return ok;
}

// An error nothing will catch reaches the handler once, where it was raised: inside a comparator,
// a library callback, a metamethod or a function run by pcall, with those frames on the stack. An
// error a try catches reaches it never, unless a call on the way raises it (call, a thread's call),
// and then once, where it was raised. Errors of calls that do not start, of natives reached through
// call and of threads no handler saw go to the run that made the call. An error whose way out
// passes a starter that may keep it (a host's native, `_inherited`, the debug hook) reaches the
// handler only if it leaves that starter; one that sort replaces reaches it once, as sort's.
TEST_F(Vm, TheHandlerRunsWhereAnErrorNothingCatchesWasRaised) {
    ASSERT_TRUE(Run("function by_points(a, b) {\n"
                    "  local d = a.points - b.ponits;\n"
                    "  return d;\n"
                    "}\n"
                    "class Money {\n"
                    "  function _add(o) { return this.amout + o; }\n"
                    "  function _tostring() {\n"
                    "    return \"$\" + this.amout;\n"
                    "  }\n"
                    "}\n"
                    "function twice(x) {\n"
                    "  local y = x * 2;\n"
                    "  return y + undefined_name;\n"
                    "}\n"
                    "function save_slot() {\n"
                    "  throw \"save slot is full\";\n"
                    "}\n"
                    "function two(a, b) { return a + b; }\n"
                    "class Slots {\n"
                    "  function _newslot(k, x) { save_slot.call(this); }\n"
                    "  function _delslot(k) { save_slot.call(this); }\n"
                    "}\n"
                    "function deep(n) {\n"
                    "  newthread(function() {}).call();\n"
                    "  return [n].map(function(x) { return deep(x + 1); })[0];\n"
                    "}\n"
                    "::early <- newthread(function() { throw \"in early\"; });\n"
                    "class Base {\n"
                    "  function _inherited(attrs) { throw \"not inherited\"; }\n"
                    "}\n"
                    "function by_drop(a, b) {\n"
                    "  return drop(save_slot);\n"
                    "}\n"));
    const std::string scores = "[{ points = 1 }, { points = 2 }]";
    struct Case {
        std::string src;
        std::vector<std::string> handled;
    } cases[] = {
        {scores + ".sort(by_points);", {"the index 'ponits' does not exist @ by_points:2"}},
        {"try { " + scores + ".sort(by_points); } catch (e) {}", {}},
        {"Money() + 1;", {"the index 'amout' does not exist @ _add:6"}},
        {"Money().tostring();", {"the index 'amout' does not exist @ _tostring:8"}},
        {"local m = Money();\nreturn \"\" + m;", {"the index 'amout' does not exist @ _tostring:8"}},
        {"[1, 2].map(function(x) {\n  local y = x;\n  return y.nothere;\n});",
         {"the index 'nothere' does not exist @ unknown:3"}},
        {"[1].map(function(x) { return [x].map(twice); });", {"the index 'undefined_name' does not exist @ twice:13"}},
        {"save_slot.pcall(this);", {"save slot is full @ save_slot:16"}},
        {"try { save_slot.pcall(this); } catch (e) {}", {}},
        {"function f() { return save_slot.pcall(this); }\ntry { f(); } catch (e) {}", {}},
        // A call on the way raises it: once, where it was raised, and the try further out hears it.
        {"try { (function() { [1].map(twice); }).call(this); } catch (e) {}",
         {"the index 'undefined_name' does not exist @ twice:13", "caught"}},
        {"function ranked() { " + scores + ".sort(by_points); }\n"
         "try { (function() { return ranked(); }).call(this); } catch (e) {}",
         {"the index 'ponits' does not exist @ by_points:2", "caught"}},
        // A null error may be a slot metamethod's "not found": the run that asked has it.
        {"[1].map(function(x) { throw null; });", {"(null) @ main:1"}},
        {"try { two.call(this); } catch (e) {}", {}},
        {"two.call(this);", {"wrong number of parameters @ main:1"}},
        {"try { compilestring.call(this, \"local = 1\"); } catch (e) {}", {}},
        {"try { compilestring.acall([this, \"local = 1\"]); } catch (e) {}", {}},
        {"compilestring.call(this, \"local = 1\");", {"expected 'IDENTIFIER' @ main:1"}},
        // A thread made before the handler was set, and a thread refused at the native call limit.
        {"::early.call();", {"in early @ main:1"}},
        {"try { ::early.call(); } catch (e) {}", {}},
        {"deep(0);", {"Native stack overflow @ deep:24"}},
        {"try { deep(0); } catch (e) {}", {}},
        // What the handler saw inside _newslot and _delslot is heard caught by a try around them.
        {"try { Slots().x <- 1; } catch (e) {}", {"save slot is full @ save_slot:16", "caught"}},
        {"try { delete Slots().x; } catch (e) {}", {"save slot is full @ save_slot:16", "caught"}},
        {"Slots().x <- 1;", {"save slot is full @ save_slot:16"}},
        // Dropped on the way: by a host's native, by the class made whatever `_inherited` does, by
        // the debug hook; inside a comparator, sort's own error is the one handled.
        {"drop(save_slot);", {}},
        {"[1].map(function(x) { return drop(twice); });", {}},
        {"class Derived extends Base {}", {}},
        {"setdebughook(function(type, src, line, name) { throw \"in hook\"; });\ntwo(1, 2);", {}},
        {"setdebughook(function(type, src, line, name) { throw \"in hook\"; });\nsave_slot.pcall(this);",
         {"save slot is full @ save_slot:16"}},
        {"[3, 1, 2].sort(by_drop);", {"numeric value expected as return value of the compare function @ main:1"}},
        // A value sort replaces reaches the handler once, as sort's error.
        {"[3, 1, 2].sort(function(a, b) { throw 42; });", {"compare func failed @ main:1"}},
        {"[3, 1, 2].sort(function(a, b) { return [a].map(function(x) { throw 42; }); });",
         {"compare func failed @ main:1"}},
    };
    PlaceErrors(v, "drop", Drop);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        RunPlaced(v, c.src);
        EXPECT_EQ(g_placed, c.handled);
        sq_pushnull(v);
        sq_setdebughook(v);
    }
    sqx_setcaughterrorhook(v, nullptr);
}

// host(op, pass, o[, o2]): one API call on o, as a host's native makes it, failing where a
// metamethod raises; the failure is dropped (the native returns null, "no such slot") or, with
// pass, returned as it is.
SQInteger HostApi(HSQUIRRELVM v) {
    const SQChar* op = "";
    sq_getstring(v, 2, &op);
    SQBool pass = SQFalse;
    sq_getbool(v, 3, &pass);
    const std::string name = op;
    const SQInteger top = sq_gettop(v);
    SQRESULT r = SQ_OK;
    if (name == "tostring") {
        r = sq_tostring(v, 4);
    } else if (name == "typeof") {
        r = sq_typeof(v, 4);
    } else if (name == "clone") {
        r = sq_clone(v, 4);
    } else if (name == "cmp") {
        sq_push(v, 4);
        sq_push(v, 5);
        sq_cmp(v);  // 0 on a failure, which the host cannot tell apart
    } else if (name == "next") {
        sq_push(v, 4);
        sq_pushnull(v);
        r = sq_next(v, -2);
    } else {
        sq_push(v, 4);
        sq_pushstring(v, "x", -1);
        if (name == "get") {
            r = sq_get(v, -2);
        } else if (name == "deleteslot") {
            r = sq_deleteslot(v, -2, SQFalse);
        } else {
            sq_pushinteger(v, 1);
            if (name == "set") {
                r = sq_set(v, -3);
            } else if (name == "newslot") {
                r = sq_newslot(v, -3, SQFalse);
            } else {
                sq_pushnull(v);
                r = sq_newmember(v, -4, SQFalse);
            }
        }
    }
    if (SQ_FAILED(r) && pass) return SQ_ERROR;
    sq_settop(v, top);
    sq_pushnull(v);
    return 1;
}

// A metamethod that an API call runs for a host keeps its error for the host, as a host's sq_call
// does: one the host drops reaches no handler, wherever the host's native was called from (the
// top of a run, a library callback, a comparator, another metamethod); one the host returns is
// the script's, given to the handler once where it leaves the native, or caught by a try there.
TEST_F(Vm, AMetamethodAHostsApiCallRunsKeepsItsErrorForTheHost) {
    ASSERT_TRUE(
        Run("class Strict {\n"
            "  function _get(k) { return ::nothere; }\n"
            "  function _set(k, x) { return ::nothere; }\n"
            "  function _newslot(k, x) { return ::nothere; }\n"
            "  function _delslot(k) { return ::nothere; }\n"
            "  function _tostring() { return ::nothere; }\n"
            "  function _typeof() { return ::nothere; }\n"
            "  function _cmp(o) { return ::nothere; }\n"
            "  function _nexti(i) { return ::nothere; }\n"
            "  function _cloned(o) { return ::nothere; }\n"
            "}\n"
            "class Members {\n"
            "  function _newmember(k, x, attrs, isstatic) { return ::nothere; }\n"
            "}\n"
            "::inst <- Strict();\n"
            "::inst2 <- Strict();\n"
            "::strict <- {};\n"
            "::strict.setdelegate({\n"
            "  _get = function(k) { throw \"no member \" + k; },\n"
            "  _set = function(k, x) { throw \"no member \" + k; },\n"
            "  _newslot = function(k, x) { throw \"no member \" + k; },\n"
            "  _delslot = function(k) { throw \"no member \" + k; },\n"
            "});\n"));
    const std::string missing = "the index 'nothere' does not exist";
    const struct {
        const char* op;
        const char* object;
        std::string error;
    } ops[] = {
        {"get", "::inst", missing},
        {"get", "::strict", "no member x"},
        {"set", "::inst", missing},
        {"set", "::strict", "no member x"},
        {"newslot", "::strict", "no member x"},
        {"deleteslot", "::inst", missing},
        {"deleteslot", "::strict", "no member x"},
        {"newmember", "Members", missing},
        {"tostring", "::inst", missing},
        {"typeof", "::inst", missing},
        {"cmp", "::inst, ::inst2", missing},
        {"next", "::inst", missing},
        {"clone", "::inst", missing},
    };
    // CALL is the host's native call; the handled error is the op's, placed where it left the native.
    const struct {
        bool pass;
        const char* src;
        const char* place;  // nullptr: no handler call
    } forms[] = {
        {false, "CALL;", nullptr},
        {false, "[1].map(function(x) {\n  return CALL;\n});", nullptr},
        {false, "[2, 1].sort(function(a, b) {\n  CALL;\n  return a <=> b;\n});", nullptr},
        {false, "local Adder = class { function _add(o) { CALL; return 0; } };\nAdder() + 1;", nullptr},
        {false, "local t = newthread(function() { CALL; });\nt.call();", nullptr},
        {true, "try { CALL; } catch (e) {}", nullptr},
        {true, "CALL;", "main:1"},
        {true, "[1].map(function(x) {\n  return CALL;\n});", "unknown:2"},
        {true, "try { [1].map(function(x) { return CALL; }); } catch (e) {}", nullptr},
    };
    PlaceErrors(v, "host", HostApi);
    for (const auto& op : ops) {
        for (const auto& form : forms) {
            if (form.pass && std::string(op.op) == "cmp") continue;  // sq_cmp cannot return its failure
            std::string src = form.src;
            const std::string call = std::string("host(\"") + op.op + "\", " +
                                     (form.pass ? "true" : "false") + ", " + op.object + ")";
            src.replace(src.find("CALL"), 4, call);
            SCOPED_TRACE(src);
            EXPECT_EQ(RunPlaced(v, src), form.place == nullptr);
            std::vector<std::string> expected;
            if (form.place != nullptr) expected.push_back(op.error + " @ " + form.place);
            EXPECT_EQ(g_placed, expected);
        }
    }
    sqx_setcaughterrorhook(v, nullptr);
}

// Pushes a row's key: an integer when it is one, null for "null", else the string.
void PushKey(HSQUIRRELVM v, const std::string& key) {
    if (key == "null") {
        sq_pushnull(v);
    } else if (std::isdigit(static_cast<unsigned char>(key[0]))) {
        sq_pushinteger(v, std::stoi(key));
    } else {
        sq_pushstring(v, key.c_str(), -1);
    }
}

// Every failure of an API function leaves the stack the same way, whether the function returned it
// (a missing key, a wrong type) or something it ran raised it (a metamethod, a script, memory the VM
// cannot have): the key or value arguments it pops on one it pops on all, nothing is pushed, and
// the error is the one sq_getlasterror reads. Each row pushes its object, then the call's own
// arguments; `left` is how many of those arguments are still above the object afterwards.
TEST_F(Vm, ApiFailuresLeaveTheStackTheSameWayWhetherRaisedOrReturned) {
    ASSERT_TRUE(
        Run("class Guarded {\n"
            "  function _get(k) { throw \"no get \" + k; }\n"
            "  function _set(k, x) { throw \"no set \" + k; }\n"
            "  function _tostring() { throw \"no tostring\"; }\n"
            "  function _typeof() { throw \"no typeof\"; }\n"
            "  function _nexti(i) { throw \"no next\"; }\n"
            "  function _cloned(o) { throw \"no clone\"; }\n"
            "}\n"
            "class Members {\n"
            "  function _newmember(k, x, attrs, isstatic) { throw \"no member \" + k; }\n"
            "}\n"
            "class Tagged {\n"
            "  </ tag = 1 /> x = 1;\n"
            "}\n"
            "::guarded <- Guarded();\n"
            "::strict <- {};\n"
            "::strict.setdelegate({\n"
            "  _get = function(k) { throw \"strict get \" + k; },\n"
            "  _set = function(k, x) { throw \"strict set \" + k; },\n"
            "  _newslot = function(k, x) { throw \"strict newslot \" + k; },\n"
            "  _delslot = function(k) { throw \"strict delete \" + k; },\n"
            "});\n"
            "::plain <- {};\n"
            "::empty <- [];\n"
            "::three <- [1, 2, 3];\n"
            "::failing <- function() { throw \"call failed\"; };\n"
            "::gen <- (function() { throw \"generator failed\"; yield 1; })();\n"));
    // The calls, made after the row's object and key are pushed; those of a key and value push 1.
    using Call = SQRESULT (*)(HSQUIRRELVM);
    const Call get = [](HSQUIRRELVM v) { return sq_get(v, -2); };
    const Call rawget = [](HSQUIRRELVM v) { return sq_rawget(v, -2); };
    const Call set = [](HSQUIRRELVM v) { return sq_pushinteger(v, 1), sq_set(v, -3); };
    const Call rawset = [](HSQUIRRELVM v) { return sq_pushinteger(v, 1), sq_rawset(v, -3); };
    const Call newslot = [](HSQUIRRELVM v) { return sq_pushinteger(v, 1), sq_newslot(v, -3, SQFalse); };
    const Call deleteslot = [](HSQUIRRELVM v) { return sq_deleteslot(v, -2, SQTrue); };
    const Call rawdeleteslot = [](HSQUIRRELVM v) { return sq_rawdeleteslot(v, -2, SQTrue); };
    const Call newmember = [](HSQUIRRELVM v) {
        sq_pushinteger(v, 1);
        sq_pushnull(v);
        return sq_newmember(v, -4, SQFalse);
    };
    const Call append = [](HSQUIRRELVM v) { return sq_arrayappend(v, -2); };  // the key is the value
    const Call insert = [](HSQUIRRELVM v) { return sq_arrayinsert(v, -2, 9); };
    const Call getattributes = [](HSQUIRRELVM v) { return sq_getattributes(v, -2); };
    const Call setattributes = [](HSQUIRRELVM v) { return sq_pushnull(v), sq_setattributes(v, -3); };
    const Call next = [](HSQUIRRELVM v) { return sq_next(v, -2); };  // the key is the iterator
    const struct Row {
        const char* what;
        const char* object;  // a root slot, or "1" for an integer
        const char* key;     // PushKey's; nullptr: none
        Call call;
        SQInteger left;
        const char* error;
    } rows[] = {
        // sq_get and sq_rawget pop the key.
        {"get missing", "plain", "x", get, 0, "the index 'x' does not exist"},
        {"get past the end", "three", "5", get, 0, "the index '5' does not exist"},
        {"get from an integer", "1", "x", get, 0, "the index 'x' does not exist"},
        {"get, _get raises", "guarded", "x", get, 0, "no get x"},
        {"get, delegate's _get raises", "strict", "x", get, 0, "strict get x"},
        {"rawget missing", "plain", "x", rawget, 0, "the index doesn't exist"},
        {"rawget string from array", "three", "x", rawget, 0, "invalid index type for an array"},
        // sq_set keeps key and value; sq_rawset pops them.
        {"set missing", "plain", "x", set, 2, "the index 'x' does not exist"},
        {"set null key", "plain", "null", set, 2, "null key"},
        {"set, _set raises", "guarded", "x", set, 2, "no set x"},
        {"set, delegate's _set raises", "strict", "x", set, 2, "strict set x"},
        {"rawset null key", "plain", "null", rawset, 0, "null key"},
        {"rawset instance missing", "guarded", "x", rawset, 0, "the index doesn't exist"},
        // sq_newslot keeps key and value, sq_deleteslot its key, sq_newmember all three.
        {"newslot null key", "plain", "null", newslot, 2, "null is not a valid key"},
        {"newslot on an integer", "1", "x", newslot, 2, "invalid param type"},
        {"newslot, _newslot raises", "strict", "x", newslot, 2, "strict newslot x"},
        {"deleteslot missing", "plain", "x", deleteslot, 1, "the index 'x' does not exist"},
        {"deleteslot null key", "plain", "null", deleteslot, 1, "null is not a valid key"},
        {"deleteslot, _delslot raises", "strict", "x", deleteslot, 1, "strict delete x"},
        {"rawdeleteslot on an array", "three", "0", rawdeleteslot, 1, "invalid param type"},
        {"newmember on a table", "plain", "x", newmember, 3, "new member only works with classes"},
        {"newmember, _newmember raises", "Members", "x", newmember, 3, "no member x"},
        // The array functions keep the value they were given and change nothing else.
        {"arrayappend to a table", "plain", "1", append, 1, "wrong type"},
        {"arrayinsert past the end", "three", "1", insert, 1, "index out of range"},
        {"arraypop empty", "empty", nullptr, [](HSQUIRRELVM v) { return sq_arraypop(v, -1, SQTrue); }, 0,
         "empty array"},
        {"arrayresize negative", "three", nullptr, [](HSQUIRRELVM v) { return sq_arrayresize(v, -1, -1); }, 0,
         "negative size"},
        {"arrayresize past memory", "three", nullptr,
         [](HSQUIRRELVM v) { return sq_arrayresize(v, -1, 0x7FFFFFFF); }, 0, "out of memory"},
        {"arrayremove past the end", "three", nullptr, [](HSQUIRRELVM v) { return sq_arrayremove(v, -1, 3); },
         0, "index out of range"},
        {"arrayreverse of a table", "plain", nullptr, [](HSQUIRRELVM v) { return sq_arrayreverse(v, -1); }, 0,
         "wrong type"},
        // Attributes: the key (and value) are kept.
        {"getattributes missing", "Tagged", "y", getattributes, 1, "wrong index"},
        {"setattributes missing", "Tagged", "y", setattributes, 2, "wrong index"},
        // What a metamethod or a script run raises: nothing is pushed; sq_next keeps its iterator,
        // sq_call pops the parameters, sq_resume keeps the generator, sq_newclass the base.
        {"tostring, _tostring raises", "guarded", nullptr, [](HSQUIRRELVM v) { return sq_tostring(v, -1); },
         0, "no tostring"},
        {"typeof, _typeof raises", "guarded", nullptr, [](HSQUIRRELVM v) { return sq_typeof(v, -1); }, 0,
         "no typeof"},
        {"clone, _cloned raises", "guarded", nullptr, [](HSQUIRRELVM v) { return sq_clone(v, -1); }, 0,
         "no clone"},
        {"next, _nexti raises", "guarded", "null", next, 1, "no next"},
        {"next on a generator", "gen", "null", next, 1, "cannot iterate a generator"},
        {"call raises", "failing", nullptr,
         [](HSQUIRRELVM v) { return sq_pushroottable(v), sq_call(v, 1, SQTrue, SQFalse); }, 0, "call failed"},
        {"call without its parameters", "failing", nullptr,
         [](HSQUIRRELVM v) { return sq_call(v, 1, SQTrue, SQFalse); }, 0, "not enough params in the stack"},
        {"resume raises", "gen", nullptr, [](HSQUIRRELVM v) { return sq_resume(v, SQTrue, SQFalse); }, 0,
         "generator failed"},
        {"newclass from a table", "plain", nullptr, [](HSQUIRRELVM v) { return sq_newclass(v, SQTrue); }, 0,
         "invalid base type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const SQInteger top = sq_gettop(v);
        if (std::string(row.object) == "1") {
            sq_pushinteger(v, 1);
        } else {
            sq_pushroottable(v);
            sq_pushstring(v, row.object, -1);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
            sq_remove(v, -2);
        }
        // A host calling every frame: the stack stays where it is however often the call fails (a
        // generator that raised is dead the second time: another error, the same stack).
        for (int frame = 0; frame < 3; ++frame) {
            if (row.key != nullptr) PushKey(v, row.key);
            EXPECT_TRUE(SQ_FAILED(row.call(v)));
            EXPECT_EQ(sq_gettop(v), top + 1 + row.left);
            if (frame == 0) {
                EXPECT_EQ(LastError(), row.error);
            }
            sq_settop(v, top + 1);
        }
        sq_settop(v, top);
    }
}

// Wakes the thread it runs on as a host's native would, with a value and with the thread's error
// raised as its arguments ask: passes the wake's failure on, or fails with what the wake changed.
SQInteger WakeSelf(HSQUIRRELVM v) {
    SQBool resumedret = SQFalse, throwerror = SQFalse, raiseerror = SQFalse;
    sq_getbool(v, 2, &resumedret);
    sq_getbool(v, 3, &throwerror);
    sq_getbool(v, 4, &raiseerror);
    const SQInteger top = sq_gettop(v);
    if (resumedret) sq_pushinteger(v, 5);
    if (throwerror) sq_throwerror(v, "cancelled");
    if (SQ_SUCCEEDED(sq_wakeupvm(v, resumedret, SQFalse, raiseerror, throwerror)))
        return sq_throwerror(v, "woken");
    if (sq_gettop(v) != top) return sq_throwerror(v, "stack moved");
    if (sq_getvmstate(v) != SQ_VMSTATE_SUSPENDED) return sq_throwerror(v, "no longer suspended");
    return SQ_ERROR;
}

// Waking a thread: the value given with resumedret is taken on every failure as on success, so a
// host that wakes a thread every frame finds its stack where it was however often the wake fails (a
// thread that is not suspended, a woken run that raises). With throwerror the host's error is
// raised where the script waits: a try around the suspend() catches it and the script goes on
// from the catch; with none the wake fails with it, the script goes no further, and the handler
// sees it once, where the script waits, when the wake raises its errors. A wake from a call the
// host makes on the waiting thread is refused and leaves it waiting for the host's. A thread waits
// in a generator's own body as in any function: the wake goes on inside the generator.
TEST_F(Vm, WakingAThreadLeavesItsStackTheSameForEveryFailure) {
    ASSERT_TRUE(Run("::log <- \"\";\n"
                    "function waits() {\n"
                    "  local x = suspend(\"waiting\");\n"
                    "  ::log += \"woken \" + typeof x;\n"
                    "  return \"done\";\n"
                    "}\n"
                    "function raises() {\n"
                    "  suspend(\"waiting\");\n"
                    "  throw \"woken run failed\";\n"
                    "}\n"
                    "function catches() {\n"
                    "  try {\n"
                    "    suspend(\"waiting\");\n"
                    "    ::log += \"woken\";\n"
                    "  } catch (e) {\n"
                    "    ::log += \"caught \" + e;\n"
                    "  }\n"
                    "  return \"done\";\n"
                    "}\n"
                    "function wakesitself(resumedret, throwerror, raiseerror) {\n"
                    "  return wakeself(resumedret, throwerror, raiseerror);\n"
                    "}\n"
                    "function wakesitselfbyscript(resumedret, throwerror, raiseerror) {\n"
                    "  return resumedret ? ::me.wakeup(5) : ::me.wakeup();\n"
                    "}\n"
                    "function waitsin() {\n"
                    "  local x = suspend(\"waiting\");\n"
                    "  ::log += \"woken \" + typeof x;\n"
                    "  yield x;\n"
                    "}\n"
                    "function catchesin() {\n"
                    "  try {\n"
                    "    suspend(\"waiting\");\n"
                    "    ::log += \"woken\";\n"
                    "  } catch (e) {\n"
                    "    ::log += \"caught \" + e;\n"
                    "  }\n"
                    "  yield 1;\n"
                    "}\n"
                    "function foreachof(g) {\n"
                    "  foreach (x in g) ::log += \", yielded \" + typeof x;\n"
                    "  return \"done\";\n"
                    "}\n"
                    "function resumeof(g) {\n"
                    "  ::log += \", yielded \" + typeof resume g;\n"
                    "  return \"done\";\n"
                    "}\n"
                    "function foreachwaits() { return foreachof(waitsin()); }\n"
                    "function resumewaits() { return resumeof(waitsin()); }\n"
                    "function foreachcatches() { return foreachof(catchesin()); }\n"
                    "function resumecatches() { return resumeof(catchesin()); }\n"
                    // the call's locals outlive a wake another thread asks for
                    "function wakesitselffromanother(resumedret, throwerror, raiseerror) {\n"
                    "  local kept = \"kept\";\n"
                    "  local e = newthread(function(r) {\n"
                    "    try { r ? ::me.wakeup(5) : ::me.wakeup(); } catch (e) { return e; }\n"
                    "  }).call(resumedret);\n"
                    "  throw kept == \"kept\" ? e : \"locals lost\";\n"
                    "}\n"));
    PlaceErrors(v, "unused", [](HSQUIRRELVM) -> SQInteger { return 0; });
    sq_pushroottable(v);
    sq_pushstring(v, "wakeself", -1);
    sq_newclosure(v, WakeSelf, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const struct Row {
        const char* what;
        const char* function;  // run until it suspends; nullptr: the thread is never started
        bool resumedret;
        bool throwerror;  // the host sets "cancelled" as the thread's error first
        bool ok;
        const char* error;     // the first wake's, when it fails
        const char* log;       // what the script logged
        const char* place;     // where the handler sees the error when the wake raises its errors
        // A function the host calls on the waiting thread before its wakes, which wakes the thread
        // it runs on (with resumedret and throwerror as the row's); nullptr: none.
        const char* selfcall = nullptr;
    } rows[] = {
        {"not suspended, with a value", nullptr, true, false, false,
         "cannot resume a vm that is not running any code", "", nullptr},
        {"not suspended, without a value", nullptr, false, false, false,
         "cannot resume a vm that is not running any code", "", nullptr},
        {"not suspended, throwing", nullptr, true, true, false,
         "cannot resume a vm that is not running any code", "", nullptr},
        {"woken with a value", "waits", true, false, true, nullptr, "woken integer", nullptr},
        {"woken without a value", "waits", false, false, true, nullptr, "woken null", nullptr},
        {"woken run raises", "raises", true, false, false, "woken run failed", "",
         "woken run failed @ raises:9"},
        {"throwerror, uncaught", "waits", true, true, false, "cancelled", "", "cancelled @ waits:3"},
        {"throwerror without a value, uncaught", "waits", false, true, false, "cancelled", "",
         "cancelled @ waits:3"},
        {"throwerror, caught", "catches", true, true, true, nullptr, "caught cancelled", nullptr},
        {"throwerror without a value, caught", "catches", false, true, true, nullptr, "caught cancelled",
         nullptr},
        {"woken normally where a try waits", "catches", true, false, true, nullptr, "woken", nullptr},
        // A wake from a call running on the thread: refused, the host's wake then finishes it.
        {"woken by a native of a call on itself", "waits", true, false, true, nullptr, "woken integer",
         nullptr, "wakesitself"},
        {"woken by a native of a call on itself without a value", "waits", false, false, true, nullptr,
         "woken null", nullptr, "wakesitself"},
        {"throwerror by a native of a call on itself", "catches", true, true, true, nullptr,
         "caught cancelled", nullptr, "wakesitself"},
        {"throwerror by a native of a call on itself, uncaught", "waits", false, true, false, "cancelled", "",
         "cancelled @ waits:3", "wakesitself"},
        {"woken by its own wakeup", "waits", true, false, true, nullptr, "woken integer", nullptr,
         "wakesitselfbyscript"},
        {"woken by its own wakeup without a value", "waits", false, false, true, nullptr, "woken null",
         nullptr, "wakesitselfbyscript"},
        {"woken by another thread's wakeup during a call on it", "waits", false, false, true, nullptr,
         "woken null", nullptr, "wakesitselffromanother"},
        // Waiting in a generator's own body: the wake goes on inside the generator.
        {"waits in a generator, foreach", "foreachwaits", true, false, true, nullptr,
         "woken integer, yielded integer", nullptr},
        {"waits in a generator, resume", "resumewaits", true, false, true, nullptr,
         "woken integer, yielded integer", nullptr},
        {"waits in a generator, resume, without a value", "resumewaits", false, false, true, nullptr,
         "woken null, yielded null", nullptr},
        {"waits in a generator, foreach, throwerror, uncaught", "foreachwaits", true, true, false,
         "cancelled", "", "cancelled @ waitsin:27"},
        {"waits in a generator, resume, throwerror, uncaught", "resumewaits", true, true, false, "cancelled",
         "", "cancelled @ waitsin:27"},
        {"waits in a generator, foreach, throwerror, caught", "foreachcatches", true, true, true, nullptr,
         "caught cancelled, yielded integer", nullptr},
        {"waits in a generator, resume, throwerror, caught", "resumecatches", false, true, true, nullptr,
         "caught cancelled, yielded integer", nullptr},
        {"waits in a generator, foreach, woken where a try waits", "foreachcatches", true, false, true,
         nullptr, "woken, yielded integer", nullptr},
        {"waits in a generator, woken by a native of a call on itself", "foreachwaits", true, false, true,
         nullptr, "woken integer, yielded integer", nullptr, "wakesitself"},
    };
    for (const Row& row : rows) {
        for (const bool raiseerror : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (raiseerror ? ", raising" : ", not raising"));
            ASSERT_TRUE(Run("::log = \"\";"));
            g_placed.clear();
            const SQInteger vtop = sq_gettop(v);
            HSQUIRRELVM t = sq_newthread(v, 64);
            sq_pushroottable(v);
            sq_pushstring(v, "me", -1);
            sq_push(v, -3);
            sq_newslot(v, -3, SQFalse);
            sq_pop(v, 1);
            // Where the thread's run, once over, leaves its stack: the function and the parameters
            // of the call that started it (a successful one adds what it returned).
            SQInteger base = 0;
            if (row.function != nullptr) {
                sq_pushroottable(t);
                sq_pushstring(t, row.function, -1);
                ASSERT_TRUE(SQ_SUCCEEDED(sq_get(t, -2)));
                sq_remove(t, -2);
                sq_pushroottable(t);
                base = sq_gettop(t);
                ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 1, SQTrue, SQFalse)));
                ASSERT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
                sq_pop(t, 1);  // what suspend() passed out
            }
            if (row.selfcall != nullptr) {
                // the host calls the thread while it waits, and the call wakes the thread it runs on:
                // refused, the value taken, the thread still waiting
                const SQInteger ttop = sq_gettop(t);
                sq_pushroottable(t);
                sq_pushstring(t, row.selfcall, -1);
                ASSERT_TRUE(SQ_SUCCEEDED(sq_get(t, -2)));
                sq_remove(t, -2);
                sq_pushroottable(t);
                sq_pushbool(t, row.resumedret);
                sq_pushbool(t, row.throwerror);
                sq_pushbool(t, raiseerror);
                EXPECT_TRUE(SQ_FAILED(sq_call(t, 4, SQTrue, SQFalse)));
                EXPECT_EQ(sq_gettop(t), ttop + 1);
                sq_getlasterror(t);
                const SQChar* s = "";
                sq_getstring(t, -1, &s);
                EXPECT_EQ(std::string(s), "cannot resume a vm from a call running on it");
                sq_settop(t, ttop);
                ASSERT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
            }
            // a host waking the thread every frame: the first wake runs it, the others find it not
            // suspended any more
            for (int frame = 0; frame < 3; ++frame) {
                if (row.resumedret) sq_pushinteger(t, 5);
                if (row.throwerror) sq_throwerror(t, "cancelled");
                const SQRESULT r = sq_wakeupvm(t, row.resumedret, SQTrue, raiseerror, row.throwerror);
                if (frame == 0 && row.ok) {
                    ASSERT_TRUE(SQ_SUCCEEDED(r)) << LastError();
                    const SQChar* s = "";
                    sq_getstring(t, -1, &s);
                    EXPECT_EQ(std::string(s), "done");
                    EXPECT_EQ(sq_gettop(t), base + 1);
                    sq_pop(t, 1);
                    continue;
                }
                EXPECT_TRUE(SQ_FAILED(r));
                EXPECT_EQ(sq_gettop(t), base);
                sq_getlasterror(t);
                const SQChar* s = "";
                sq_getstring(t, -1, &s);
                EXPECT_EQ(std::string(s), frame == 0 ? row.error : "cannot resume a vm that is not running any code");
                sq_pop(t, 1);
            }
            EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
            sq_pushroottable(v);
            sq_pushstring(v, "log", -1);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
            const SQChar* log = "";
            sq_getstring(v, -1, &log);
            EXPECT_EQ(std::string(log), row.log);
            std::vector<std::string> placed;
            if (raiseerror && row.place != nullptr) placed.push_back(row.place);
            EXPECT_EQ(g_placed, placed);
            sq_settop(v, vtop);
        }
    }
    sqx_setcaughterrorhook(v, nullptr);
}

// A thread let go while it waits in a generator's own body (released, collected when only its own
// stack holds it, or with its shared state closed) takes the generator's frame with it: the
// generator is dead and nothing is left behind.
TEST_F(Vm, AThreadLetGoWhileItWaitsInAGeneratorLeavesTheGeneratorDead) {
    ASSERT_TRUE(Run("function waitsin(me) { local x = suspend(\"waiting\"); yield x; }\n"
                    "function runs(me) { ::kept = waitsin(me); foreach (x in ::kept) {} return \"done\"; }\n"
                    "::kept <- null;\n"
                    "::held <- null;\n"
                    "::waiter <- null;\n"));
    const struct Row {
        const char* what;
        const char* letgo;  // starts a thread waiting in ::kept and lets it go, weakly held in ::held
    } rows[] = {
        {"released", "local t = newthread(runs);\nprint(t.call(null));\n::held = t.weakref();\nt = null;\n"},
        {"collected", "local t = newthread(runs);\nprint(t.call(t));\n::held = t.weakref();\nt = null;\n"
                      "collectgarbage();\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Output(std::string(row.letgo) +
                         "print(\" \" + (::held == null) + \" \" + ::kept.getstatus());\n"
                         "try { resume ::kept; } catch (e) { print(\" \" + e); }\n"
                         "::kept = null;\n"),
                  "waiting true dead resuming dead generator");
    }
    EXPECT_EQ(Output("::waiter = newthread(runs);\nprint(::waiter.call(::waiter));\n"), "waiting");
    sq_close(v);
    v = nullptr;
}

// A handler that runs script code overflowing the stack again and again uses up the room kept for
// it: it is skipped there, never thrown from, and the room is given back afterwards, so the next
// overflow is met at the limit again, the run whose error it was unwinds its frames and the try that
// catches the error leaves its function's locals alone. Frames of several sizes put the top of the
// stack at several offsets from the end of that room. An overflow the handler meets in a library
// callback of its own is not handed to it again: it runs once per error.
TEST_F(Vm, AHandlerThatUsesUpItsRoomIsSkipped) {
    struct Case {
        const char* again;
        const char* calls;  // what the script prints of ::calls
        const char* output;
    } cases[] = {
        {"deep.call(this, 0);", "(::calls > 0)", "kept stack overflow true\nkept stack overflow true\n"},
        {"[0].map(function(x) { return deep(0); });", "::calls", "kept stack overflow 1\nkept stack overflow 2\n"},
    };
    for (const Case& c : cases) {
        const char* again = c.again;
        for (int locals = 0; locals < 8; ++locals) {
            SCOPED_TRACE(std::string(again) + " " + std::to_string(locals) + " locals");
            std::string decl;
            for (int n = 0; n < locals; ++n) decl += "local l" + std::to_string(n) + " = n; ";
            const std::string src = "function deep(n) { " + decl + "return deep(n + 1) + 1; }\n"
                                    "::calls <- 0;\n"
                                    "seterrorhandler(function(e) { ::calls++; " + again + " });\n"
                                    "function outer() {\n"
                                    "  local keep = \"kept\";\n"
                                    "  try { deep.call(this, 0); } catch (e) { keep += \" \" + e; }\n"
                                    "  return keep;\n"
                                    "}\n"
                                    "print(outer() + \" \" + " + c.calls + " + \"\\n\");\n"
                                    "print(outer() + \" \" + " + c.calls + " + \"\\n\");\n"
                                    "seterrorhandler(null);";
            EXPECT_EQ(Output(src), c.output);
            EXPECT_EQ(sq_gettop(v), 0);
        }
    }
}

// A handler whose own code raises, directly, in a library callback or in a sort comparator it runs,
// is not handed its own error: it runs once for the script's error.
TEST_F(Vm, AHandlerThatRaisesRunsOncePerError) {
    ASSERT_TRUE(Run("function work() { local t = {}; return t.missing; }"));
    for (const char* raise : {"throw \"from the handler\";",
                              "[1].map(function(x) { throw \"from the handler\"; });",
                              "local lines = [\"ab\", \"c\"];\n"
                              "lines.sort(function(x, y) { return x.nolen() - y.nolen(); });",
                              "local m = class { function _add(o) { throw \"from the handler\"; } }();\nm + 1;"}) {
        SCOPED_TRACE(raise);
        const std::string src =
            std::string("seterrorhandler(function(e) { print(\"H: \" + e + \"\\n\"); ") + raise + " });\nwork();";
        const SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "h", SQFalse)));
        sq_pushroottable(v);
        g_out.clear();
        EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
        sq_settop(v, top);
        EXPECT_EQ(g_out, "H: the index 'missing' does not exist\n");
        sq_pushnull(v);
        sq_seterrorhandler(v);
    }
}

std::string g_compile_error;
SQInteger g_compile_line = 0;
void CompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* src, SQInteger line, SQInteger) {
    g_compile_error = std::string(src) + ": " + desc;
    g_compile_line = line;
}

TEST_F(Vm, CompileErrorsReportMessageAndPosition) {
    sq_setcompilererrorhandler(v, CompileError);
    const char* src = "local a = 1;\nlocal b = ;\n";
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "file.nut", SQTrue)));
    EXPECT_EQ(g_compile_error, "file.nut: expression expected");
    EXPECT_EQ(g_compile_line, 2);
    EXPECT_EQ(LastError(), "expression expected");
    EXPECT_EQ(sq_gettop(v), 0);
}

std::vector<std::string> g_compile_errors;
void RecordCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* src, SQInteger line,
                        SQInteger column) {
    g_compile_errors.push_back(std::string(src) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                               ": " + desc);
}

// Compiles made without raiseerror (compilestring's) reach the compiler error handler only with
// sqx_notifyallcompileerrors, and then once each; what the script sees stays the same.
TEST_F(Vm, CompilesWithoutRaiseErrorReachTheHandlerWhenAllAreAskedFor) {
    sq_setcompilererrorhandler(v, RecordCompileError);
    const char* const caught = "try { compilestring(\"local y = ;\", \"cs2.nut\"); } catch (e) { print(e); }";
    const struct {
        bool all;
        const char* src;
        const char* printed;
        std::vector<std::string> heard;
    } cases[] = {
        {false, caught, "expression expected", {}},
        {true, caught, "expression expected", {"cs2.nut:1:11: expression expected"}},
        {true,
         "compilestring(\"(\");",
         "ERR expression expected",
         {"unnamedbuffer:1:1: expression expected"}},
        {true, "compilestring(\"local y = 1;\", \"ok.nut\"); print(\"ok\");", "ok", {}},
        {false, "compilestring(\"(\");", "ERR expression expected", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.src) + (c.all ? " (all)" : ""));
        sqx_notifyallcompileerrors(v, c.all ? SQTrue : SQFalse);
        g_compile_errors.clear();
        EXPECT_EQ(Output(c.src), c.printed);
        EXPECT_EQ(g_compile_errors, c.heard);
    }
    // A compile with raiseerror is heard once either way.
    for (bool all : {false, true}) {
        sqx_notifyallcompileerrors(v, all ? SQTrue : SQFalse);
        g_compile_errors.clear();
        EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "local b = ;", 11, "host.nut", SQTrue)));
        EXPECT_EQ(g_compile_errors, std::vector<std::string>{"host.nut:1:11: expression expected"});
    }
    EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(Vm, DeepRecursionIsAnErrorNotACrash) {
    ASSERT_TRUE(Run("function f(n) { return 1 + f(n + 1); } try { f(0); } catch (e) { print(e); }"));
    EXPECT_EQ(g_out, "stack overflow");
    g_out.clear();
    // recursion through metamethods goes through native frames
    ASSERT_TRUE(
        Run("local d = { _get = function(k) { return this[k]; } }; local t = {}; t.setdelegate(d);"
            "try { t.x; } catch (e) { print(e); }"));
    EXPECT_EQ(g_out, "Native stack overflow");
}

TEST_F(Vm, ThreadsSuspendAndWakeUpFromC) {
    ASSERT_TRUE(Run("function gen(a) { local b = suspend(a + 1); return b * 2; }"));
    HSQUIRRELVM t = sq_newthread(v, 64);
    EXPECT_EQ(sqx_getrootvm(t), v);
    sq_pushroottable(t);
    sq_pushstring(t, "gen", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(t, -2)));
    sq_pushroottable(t);
    sq_pushinteger(t, 4);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 2, SQTrue, SQFalse)));
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
    SQInteger i;
    sq_getinteger(t, -1, &i);
    EXPECT_EQ(i, 5);
    sq_pop(t, 1);
    sq_pushinteger(t, 21);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQTrue, SQTrue, SQFalse, SQFalse)));
    sq_getinteger(t, -1, &i);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(t, SQFalse, SQFalse, SQFalse, SQFalse)));
    sq_settop(v, 0);
}

TEST_F(Vm, ClassesThroughTheApi) {
    sq_newclass(v, SQFalse);
    sq_pushstring(v, "x", -1);
    sq_pushinteger(v, 7);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "x", -1);
    sq_newtable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setattributes(v, -3)));
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 32)));
    sq_createinstance(v, -1);
    EXPECT_EQ(sq_getsize(v, -1), 32);
    SQUserPointer up = nullptr;
    sq_getinstanceup(v, -1, &up, nullptr);
    EXPECT_NE(up, nullptr);                               // the user-data buffer
    EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -2, 8)));  // locked once instantiated
    sq_pushstring(v, "x", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger i;
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 7);
    sq_settop(v, 0);
}

}  // namespace

namespace {
std::string g_hooklog;
void NativeHook(HSQUIRRELVM, SQInteger type, const SQChar*, SQInteger line, const SQChar* fn) {
    g_hooklog += (char)type;
    g_hooklog += std::to_string(line) + (fn ? fn : "?") + " ";
}

TEST_F(Vm, DebugHookSeesCallsLinesAndReturns) {
    g_hooklog.clear();
    sq_enabledebuginfo(v, SQTrue);
    const char* src = "function f() {\n  return 1;\n}\nf();\n";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "h", SQFalse)));
    sq_setnativedebughook(v, NativeHook);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_NE(g_hooklog.find("l4main"), std::string::npos) << g_hooklog;
    EXPECT_NE(g_hooklog.find("l2f"), std::string::npos) << g_hooklog;
    EXPECT_NE(g_hooklog.find("r2f"), std::string::npos) << g_hooklog;
    sq_setnativedebughook(v, nullptr);
    sq_settop(v, 0);
}
}  // namespace

namespace {
SQInteger GetRefCount(HSQUIRRELVM v) {
    SQInteger n = sqx_getobjectrefcount(v, 2);
    sq_pushinteger(v, n < 0 ? 0 : n - 1);
    return 1;
}

TEST_F(Vm, ScriptRefCountsCountLocalsSlotsAndDelegates) {
    sq_pushroottable(v);
    sq_pushstring(v, "GetRefCount", -1);
    sq_newclosure(v, GetRefCount, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(
        Run("local t = {}; print(GetRefCount(t) + \" \");"
            "local a = [t, t]; print(GetRefCount(t) + \" \");"
            "local w = t.weakref(); local f = function() {}.bindenv(t); print(GetRefCount(t) + \" \");"
            "local d = {}; d.setdelegate(t); print(GetRefCount(t) + \" \");"
            "print(GetRefCount(5) + \" \" + GetRefCount([]));"));
    EXPECT_EQ(g_out, "1 3 3 4 0 0");
}
}  // namespace

namespace {
// Corners where a careless VM would read garbage or crash give a defined result or error.
TEST_F(Vm, UndefinedCornersAreDefined) {
    struct Case {
        const char* expr;
        const char* out;
    } cases[] = {
        {"\"abc\"[-1]", "index out of range"},
        {"\"abc\".slice(-10)", "slice out of range"},
        {"5 % 0", "division by zero"},
        {"5 / 0", "division by zero"},
        {"(-2147483647 - 1) / -1", "-2147483648"},
        {"(-2147483647 - 1) % -1", "0"},
        {"1 << 33", "2"},
        {"0xFFFFFFFF", "-1"},
    };
    for (auto& c : cases) {
        g_out.clear();
        std::string src = std::string("try { print(") + c.expr + "); } catch (e) { print(e); }";
        ASSERT_TRUE(Run(src)) << c.expr;
        EXPECT_EQ(g_out, c.out) << c.expr;
    }
}
}  // namespace
