// Native functions bound with the templates: argument counts, conversions under both policies,
// exceptions turned into script errors, and calls from native code into scripts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "script/sqrat/sqrat.h"
#include "script/sqrat/tests/vm_fixture.h"

namespace Sqrat {
namespace {

using testing::VmFixture;

int TakeInt(int x) {
    return x;
}
float TakeFloat(float x) {
    return x;
}
bool TakeBool(bool b) {
    return b;
}
std::string TakeString(std::string s) {
    return "<" + s + ">";
}
std::string TakeChars(const char* s) {
    return std::string("[") + s + "]";
}
// Each argument lands in its own decimal digit, so argument order and conversions show in the
// result: Add3(1, 2.7, true) = 100 + 20 + 1 = 121.
int Add3(int a, int b, int c) {
    return a * 100 + b * 10 + c;
}

// Registers strict and Lenient bindings of the same functions, so the two policies can be compared
// on the same input.
class Bindings : public ::testing::Test, public VmFixture {
protected:
    Bindings() {
        RootTable(v)
            .Func("TakeInt", &TakeInt)
            .Func("TakeFloat", &TakeFloat)
            .Func("TakeBool", &TakeBool)
            .Func("TakeString", &TakeString)
            .Func("TakeChars", &TakeChars)
            .Func("Add3", &Add3)
            .Func<Lenient>("LInt", &TakeInt)
            .Func<Lenient>("LFloat", &TakeFloat)
            .Func<Lenient>("LBool", &TakeBool)
            .Func<Lenient>("LString", &TakeString)
            .Func("Throws", [](int code) -> int {
                if (code == 1) throw std::runtime_error("native failure");
                // A thrown value that is not a std::exception has no message of its own; the test
                // below expects the text "native error".
                if (code == 2) throw 42;
                return code;
            });
    }
};

struct Case {
    const char* expr;
    const char* expected;
};

// Under Strict, integers accept floats (truncated toward zero, -7.9 gives -7) and bools. Floats
// accept integers but not bools. Bools take any value by truthiness, so null is false and "" and
// {} are true. Strings take any scalar, with null read as "null".
TEST_F(Bindings, ConversionsUnderTheStrictPolicy) {
    const Case cases[] = {
        {"TakeInt(7)", "7"},
        {"TakeInt(-7.9)", "-7"},  // truncated
        {"TakeInt(true)", "1"},
        {"TakeInt(false)", "0"},
        {"TakeInt(\"5\")", "error: wrong type (integer expected, got string)"},
        {"TakeInt(null)", "error: wrong type (integer expected, got null)"},
        {"TakeInt([])", "error: wrong type (integer expected, got array)"},
        {"TakeInt({})", "error: wrong type (integer expected, got table)"},
        {"TakeInt(TakeInt)", "error: wrong type (integer expected, got function)"},
        {"TakeFloat(2)", "2"},
        {"TakeFloat(1.5)", "1.5"},
        {"TakeFloat(true)", "error: wrong type (float expected, got bool)"},
        {"TakeFloat(\"1\")", "error: wrong type (float expected, got string)"},
        {"TakeBool(0)", "false"},
        {"TakeBool(3)", "true"},
        {"TakeBool(null)", "false"},
        {"TakeBool(\"\")", "true"},
        {"TakeBool({})", "true"},
        {"TakeString(\"ab\")", "<ab>"},
        {"TakeString(null)", "<null>"},
        {"TakeString(12)", "<12>"},
        {"TakeString(true)", "<true>"},
        {"TakeString(1.5)", "<1.5>"},
        {"TakeChars(null)", "[null]"},
        {"TakeChars(\"x\")", "[x]"},
        {"Add3(1, 2.7, true)", "121"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

// Under Lenient, a wrong type reads as 0, false or an empty string instead of failing. Some
// conversions still apply: 2.5 gives 2, and true gives 1 as a float. An integer passed as a string
// gives "<>", unlike TakeString(12).
TEST_F(Bindings, LenientPolicyReadsWrongTypesAsEmptyValues) {
    const Case cases[] = {
        {"LInt(\"5\")", "0"},      {"LInt(null)", "0"},     {"LInt(2.5)", "2"},   {"LInt(true)", "1"},
        {"LFloat(\"x\")", "0"},    {"LFloat(true)", "1"},   {"LFloat(3)", "3"},   {"LBool(\"x\")", "false"},
        {"LBool(1)", "true"},      {"LBool(true)", "true"}, {"LString(5)", "<>"}, {"LString(null)", "<>"},
        {"LString(\"s\")", "<s>"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    // The count is checked under both policies.
    EXPECT_EQ(Eval("LInt()"), "error: wrong number of parameters");
}

TEST_F(Bindings, WrongArgumentCountIsACatchableScriptError) {
    EXPECT_EQ(Eval("TakeInt()"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("TakeInt(1, 2)"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("Add3(1, 2)"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("Add3(1, 2, 3)"), "123");
}

// Overloads are chosen by argument count only. Pick("x") reaches the one-argument int overload and
// fails there on type. A later Func replaces the whole set, and an Overload after that starts a
// new set that lacks the three-argument form.
TEST_F(Bindings, OverloadsByArgumentCount) {
    RootTable root(v);
    root.Overload("Pick", [] { return std::string("none"); })
        .Overload("Pick", [](int a) { return a; })
        .Overload("Pick", [](int a, int b) { return a + b; });
    EXPECT_EQ(Eval("Pick()"), "none");
    EXPECT_EQ(Eval("Pick(4)"), "4");
    EXPECT_EQ(Eval("Pick(4, 5)"), "9");
    EXPECT_EQ(Eval("Pick(1, 2, 3)"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("Pick(\"x\")"), "error: wrong type (integer expected, got string)");
    root.Func("Pick", [](int a, int b, int c) { return a * b * c; });  // Func replaces the set
    EXPECT_EQ(Eval("Pick(2, 3, 4)"), "24");
    EXPECT_EQ(Eval("Pick(2)"), "error: wrong number of parameters");
    root.Overload("Pick", [](int a) { return -a; });  // a new set
    EXPECT_EQ(Eval("Pick(2)"), "-2");
    EXPECT_EQ(Eval("Pick(2, 3, 4)"), "error: wrong number of parameters");
}

TEST_F(Bindings, NativeExceptionsBecomeScriptErrors) {
    EXPECT_EQ(Eval("Throws(1)"), "error: native failure");
    // The value 42 thrown by Throws(2) is not a std::exception and surfaces as "native error".
    EXPECT_EQ(Eval("Throws(2)"), "error: native error");
    EXPECT_EQ(Eval("Throws(3)"), "3");
    // Uncaught, it fails the run with the same text.
    EXPECT_EQ(Exec("Throws(1)"), "native failure");
}

// A raw SQFUNCTION gets the same exception shielding. nparams 2 counts `this` plus one argument,
// so Raw() fails the count check before the body runs.
TEST_F(Bindings, RawSquirrelFunctionsAreShieldedToo) {
    RootTable(v).SquirrelFunc(
        "Raw",
        [](HSQUIRRELVM vm) -> SQInteger {
            SQInteger n = 0;
            sq_getinteger(vm, 2, &n);
            if (n < 0) throw std::runtime_error("negative");
            sq_pushinteger(vm, n * 2);
            return 1;
        },
        2);
    EXPECT_EQ(Eval("Raw(21)"), "42");
    EXPECT_EQ(Eval("Raw(-1)"), "error: negative");
    EXPECT_EQ(Eval("Raw()"), "error: wrong number of parameters");
}

TEST_F(Bindings, FunctionCallsScriptClosures) {
    ASSERT_EQ(Exec("function Sum(a, b) { return a + b; }\n"
                   "function Fail() { throw \"script failure\"; }\n"
                   "function Bad() { local t = {}; return t.missing; }\n"
                   "::counter <- 0; function Bump(n) { ::counter = ::counter + n; }"),
              "");
    RootTable root(v);
    // The stack top recorded here is compared at the end, so every call through Function,
    // including the ones that throw, must leave the VM stack as it found it.
    const SQInteger top = sq_gettop(v);
    Function sum = root.GetFunction("Sum");
    EXPECT_EQ(sum.Evaluate<int>(2, 3), 5);
    EXPECT_EQ(sum.Evaluate<std::string>("a", "b"), "ab");
    try {
        // Calling a script closure with too few arguments throws Sqrat::Exception carrying the
        // VM's message.
        sum.Evaluate<int>(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "wrong number of parameters");
    }
    try {
        root.GetFunction("Fail").Execute();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "script failure");
    }
    try {
        root.GetFunction("Bad").Execute();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "the index 'missing' does not exist");
    }
    root.GetFunction("Bump")(5);
    int counter = 0;
    EXPECT_TRUE(root.GetValue("counter", counter));
    EXPECT_EQ(counter, 5);
    // A missing name gives a null Function rather than throwing.
    EXPECT_TRUE(root.GetFunction("Nothing").IsNull());
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(Bindings, NativeFunctionsTakeFunctionsTablesAndArrays) {
    RootTable(v)
        .Func("Apply", [](Function f, int x) { return f.Evaluate<int>(x); })
        .Func("Count", [](Table t) { return t.GetSize(); })
        .Func("Second",
              [](Array a) {
                  int x = -1;
                  a.GetValue(1, x);
                  return x;
              })
        .Func("Make", [](HSQOBJECT) { return 0; });
    EXPECT_EQ(Eval("Apply(function(x) { return x * 3; }, 4)"), "12");
    // The closure takes no parameters, so calling it with x fails inside Apply's Evaluate, and
    // that error reaches the script.
    EXPECT_EQ(Eval("Apply(function() { return 1; }, 4)"), "error: wrong number of parameters");
    EXPECT_EQ(Eval("Apply(5, 4)"), "error: wrong type (function expected, got integer)");
    EXPECT_EQ(Eval("Count({a = 1, b = 2})"), "2");
    EXPECT_EQ(Eval("Count([1])"), "error: wrong type (table expected, got array)");
    EXPECT_EQ(Eval("Second([5, 6, 7])"), "6");
}

TEST_F(Bindings, TablesAndArraysFromNativeCode) {
    Table t(v);
    t.SetValue("n", 3).SetValue("s", std::string("text")).SetValue("f", 0.5f).SetValue("b", true);
    RootTable(v).Bind("cfg", t);
    EXPECT_EQ(Eval("cfg.n + \",\" + cfg.s + \",\" + cfg.f + \",\" + cfg.b"), "3,text,0.5,true");
    int n = 0;
    EXPECT_TRUE(t.GetValue("n", n));
    EXPECT_EQ(n, 3);
    // A failed GetValue, whether for a wrong type or a missing key, leaves n at 3.
    EXPECT_FALSE(t.GetValue("s", n));  // wrong type: untouched
    EXPECT_FALSE(t.GetValue("missing", n));
    EXPECT_EQ(n, 3);

    Array a(v);
    a.Append(1).Append("two").Append(3.5f);
    EXPECT_EQ(a.GetSize(), 3);
    std::string s;
    EXPECT_TRUE(a.GetValue(1, s));
    EXPECT_EQ(s, "two");
    EXPECT_TRUE(a.SetValue(0, 10));
    // Index 7 is past the end of a three-element array, so the set is refused.
    EXPECT_FALSE(a.SetValue(7, 10));
    RootTable(v).Bind("arr", a);
    // arr[0] is 10 after SetValue(0, 10) and len() is 3, giving 13.
    EXPECT_EQ(Eval("arr[0] + arr.len()"), "13");

    Table base(v);
    base.SetValue("inherited", 9);
    Table derived(v);
    EXPECT_TRUE(derived.SetDelegate(base));
    RootTable(v).Bind("derived", derived);
    // `derived` has no slot `inherited` itself; the lookup goes on to its delegate `base`.
    EXPECT_EQ(Eval("derived.inherited"), "9");

    Object slot = RootTable(v).GetSlot("cfg");
    EXPECT_EQ(slot.GetType(), OT_TABLE);
    EXPECT_EQ(slot.GetSlot("n").Cast<int>(), 3);
    EXPECT_TRUE(RootTable(v).GetSlot("nothing").IsNull());
}

// A copy adds a VM reference (count 2). A move transfers that reference and nulls the source.
// Leaving the scope releases it, bringing the count back to 1.
TEST(ObjectHandles, CopiesShareOneValueAndReleaseIt) {
    VmFixture vm;
    Table t(vm.v);
    const HSQOBJECT raw = t.GetObject();
    {
        Object copy = t;
        Object moved = std::move(copy);
        EXPECT_TRUE(copy.IsNull());
        EXPECT_EQ(moved.GetObject()._unVal.pTable, raw._unVal.pTable);
        EXPECT_EQ(sq_getrefcount(vm.v, &t.GetObject()), 2u);
    }
    EXPECT_EQ(sq_getrefcount(vm.v, &t.GetObject()), 1u);
    t.Release();
    EXPECT_TRUE(t.IsNull());
}

// Global so that the capture-less Keep lambda can store into the test's local Function.
Function* g_keptFunction = nullptr;

// Handles made while a script thread runs keep the root VM: they are used and released after the
// thread is freed (under the address sanitizer a handle that kept the thread reads freed memory).
TEST(ObjectHandles, HandlesMadeOnAThreadOutliveIt) {
    VmFixture vm;
    HSQUIRRELVM v = vm.v;
    ASSERT_EQ(vm.Exec("::n <- 7;"), "");
    // Runs make with a new thread, then frees the thread.
    auto onThread = [v](const std::function<Object(HSQUIRRELVM)>& make) {
        HSQUIRRELVM t = sq_newthread(v, 64);
        Object made = make(t);
        sq_poptop(v);
        sq_collectgarbage(v);
        return made;
    };
    struct Row {
        const char* name;
        std::function<Object(HSQUIRRELVM)> make;
    };
    const Row rows[] = {
        {"a value on the thread's stack",
         [](HSQUIRRELVM t) {
             sq_newtable(t);
             sq_pushstring(t, "n", -1);
             sq_pushinteger(t, 7);
             sq_newslot(t, -3, SQFalse);
             Object o = Object::FromStack(t, -1);
             sq_poptop(t);
             return o;
         }},
        {"a table made on the thread",
         [](HSQUIRRELVM t) {
             Table table(t);
             table.SetValue("n", 7);
             return Object(table);
         }},
        {"the thread's root table", [](HSQUIRRELVM t) { return Object(RootTable(t)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Object held = onThread(row.make);
        // Each handle must report the root VM v, not the freed thread, and still read slot n.
        EXPECT_EQ(held.GetVM(), v);
        EXPECT_EQ(held.GetSlot("n").Cast<int>(), 7);
        held.Release();
    }

    std::unique_ptr<Script> script;
    onThread([&script](HSQUIRRELVM t) {
        // A Script built on the thread stores the root VM, so Run after the thread is freed works
        // on v.
        script = std::make_unique<Script>(t);
        script->CompileString("::m <- ::n + 1;");
        return Object();
    });
    EXPECT_EQ(script->GetVM(), v);
    script->Run();
    script.reset();
    EXPECT_EQ(vm.Eval("::m"), "8");

    // A function a native keeps from a call made inside a thread, called after the thread is gone.
    Function kept;
    g_keptFunction = &kept;
    RootTable(v).Func("Keep", [](Function f) { *g_keptFunction = f; });
    // The closure is passed to Keep from inside a script thread that is a local of this snippet;
    // it becomes unreachable once Exec returns.
    ASSERT_EQ(vm.Exec("local th = newthread(function() { Keep(function() { return ::n * 2; }); });\n"
                      "th.call();"),
              "");
    // Collects the finished thread so the kept Function must stand on the root VM alone.
    sq_collectgarbage(v);
    EXPECT_EQ(kept.GetVM(), v);
    // ::n is 7, so the kept closure returns 7 * 2 = 14.
    EXPECT_EQ(kept.Evaluate<int>(), 14);
    kept.Release();
    g_keptFunction = nullptr;
}

}  // namespace
}  // namespace Sqrat
