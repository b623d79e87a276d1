// What scripts see where Squirrel 3.0 has its own rules: comparisons, lookups through delegates,
// class slots, operator precedence, string conversions and the texts of values and errors.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/vm_fixture.h"

#include <string>

namespace {

struct Case {
    const char* src;  // prints what it checks
    const char* out;
};

class Semantics : public Vm {
protected:
    void Check(const Case* begin, const Case* end) {
        for (const Case* c = begin; c != end; ++c) EXPECT_EQ(Output(c->src), c->out) << c->src;
    }
    template <size_t N>
    void Check(const Case (&cases)[N]) {
        Check(cases, cases + N);
    }
};

TEST_F(Semantics, ComparisonsOrderEveryPairTheWay30Does) {
    const Case cases[] = {
        // null is below everything and never reaches _cmp
        {"print((null < 1) + \" \" + (1 <=> null) + \" \" + (null <=> 1) + \" \" + (null <=> null));", "true 1 -1 0"},
        {"print((null < {}) + \" \" + (true < null) + \" \" + (null > \"a\"));", "true false false"},
        {"class C { function _cmp(o) { throw \"called\"; } } print((C() > null) + \" \" + (null < C()));", "true true"},
        // reference values without _cmp are ordered by identity
        {"local a = [], b = []; print((a <=> b) + (b <=> a) + \" \" + (a <=> a));", "0 0"},
        {"local f = function() {}, g = function() {}; print((f < g) != (g < f));", "true"},
        {"local a = [{}, {}, {}]; a.sort(); local b = [[], [], []]; b.sort(); print(a.len() + b.len());", "6"},
        // the same object is equal to itself without asking _cmp
        {"::calls <- 0; class C { function _cmp(o) { ::calls++; return -1; } } local c = C();"
         "print((c <= c) + \" \" + (c <=> c) + \" \" + ::calls + \" \" + (c < C()) + \" \" + ::calls);",
         "true 0 0 true 1"},
        {"class D { function _cmp(o) { return 1.5; } } print(D() < D());", "ERR _cmp must return an integer"},
        // NaN is above every number, and equal to its own bits
        {"local n = 0.0 / 0.0; print((n > 1) + \" \" + (1 > n) + \" \" + (n < 1) + \" \" + (n >= 1) + \" \" + (n <= 1));",
         "true true false true false"},
        {"local n = 0.0 / 0.0; print((n <=> 1.0) + \" \" + (1 <=> n) + \" \" + (n <=> n) + \" \" + [3, n, 1].find(n));",
         "1 1 0 1"},
        {"local n = 0.0 / 0.0, c = \"\"; if (n > 1) c += \"a\"; if (1 >= n) c += \"b\"; if (n < 2) c += \"x\"; print(c);",
         "ab"},
        // equal bits or equal values: -0.0 and 0.0 are neither equal nor less
        {"print((0.0 <=> -0.0) + \" \" + (-0.0 <=> 0.0) + \" \" + (16777217 <=> 16777216.0) + \" \" + (2 <=> 2.5));",
         "1 1 0 -1"},
        // strings compare as C strings
        {"print((\"a\\0b\" <=> \"a\\0c\") + \" \" + (\"b\" <=> \"abc\") + \" \" + (\"\" <=> \"a\"));", "0 1 -1"},
        {"print(true <=> 1);", "ERR comparison between 'bool' and '1'"},
        {"print(0.1 < {});", "ERR comparison between '0.10000000149012' and 'table'"},
        {"print(1234567.0 < []);", "ERR comparison between '1234567' and 'array'"},
        {"print(\"abc\" > 2);", "ERR comparison between 'abc' and '2'"},
    };
    Check(cases);
}

TEST_F(Semantics, DelegatesAnswerBeforeAnyGet) {
    const Case cases[] = {
        // the delegate's own lookup ends in the table default delegate, before _get runs
        {"local t = {}; t.setdelegate({ function _get(k) { return \"m\"; } });"
         "print(t.len() + \" \" + typeof t.rawget + \" \" + t.zz);",
         "0 function m"},
        {"local t = {}.setdelegate({ q = 5, function _get(k) { return \"miss:\" + k; } });"
         "print(t.q + \" \" + t.zz); t.rawget(\"q\");",
         "5 miss:zzERR the index doesn't exist"},
        // _get from the innermost delegate first, each on the object that delegates to it
        {"::inner <- { function _get(k) { return \"inner:\" + (this == ::mid); } };"
         "::mid <- {}.setdelegate(::inner); ::mid._get <- function(k) { return \"mid\"; };"
         "print({}.setdelegate(::mid).x);",
         "inner:true"},
        {"::inner <- { function _get(k) { throw null; } };"
         "::mid <- {}.setdelegate(::inner); ::mid._get <- function(k) { return \"mid:\" + (this == ::mid); };"
         "print({}.setdelegate(::mid).x);",
         "mid:false"},
        // a set writes into the delegate that has the key, else goes to _set
        {"local d = { a = 1 }; local t = {}.setdelegate(d); t.a = 5; print(d.a + \" \" + t.rawin(\"a\"));", "5 false"},
        {"local t = {}.setdelegate({ function _set(k, v) { ::log <- k + \"=\" + v; } }); t.q = 3; print(::log);",
         "q=3"},
        {"local t = {}.setdelegate({}); t.q = 3;", "ERR the index 'q' does not exist"},
        // an instance's _get comes before the instance default delegate
        {"class G { function _get(k) { return \"g\"; } } print(typeof G().getclass);", "string"},
        // an unqualified name through a table `this` finds the default delegate before the root
        {"::len <- function() { return \"root\"; }; local t = { function f() { return len(); } }; print(t.f());", "1"},
    };
    Check(cases);
}

TEST_F(Semantics, ClassSlotsFollowTheirOwnRules) {
    const char* kA =
        "class A { x = 1; static s = 2; function m() { return \"m\"; } function _delslot(k) { return 0; } }"
        "class B { x = 1; } local a = A(), b = B();";
    const Case cases[] = {
        {"class P {} print(typeof P(1, 2));", "instance"},
        {"class N { function _newslot(k, v) { ::log <- k + \"=\" + v; } } N().foo <- 1; print(::log);", "foo=1"},
        {"class M { x = 1; } M().x <- 2;", "ERR class instances do not support the new slot operator"},
    };
    Check(cases);
    const Case after[] = {
        {"A.g <- function() { return \"g\"; }; print(a.g());", "g"},
        {"A.z <- 1;", "ERR trying to modify a class that has already been instantiated"},
        {"A.s <- 11;", "ERR trying to modify a class that has already been instantiated"},
        {"A.m <- 11;", "ERR trying to modify a class that has already been instantiated"},
        {"A.x = 7;", "ERR trying to set 'class'"},
        {"class U { x = 1; } U.x = 7;", "ERR trying to set 'class'"},
        // a field stays a field when its default becomes a function
        {"A.x <- function() {}; local c = A(); c.x = 3; print(typeof A.x + \" \" + c.x + \" \" + typeof a.x);",
         "function 3 integer"},
        {"B.rawset(\"x\", 10); B.rawset(\"y\", 1); print(B.x + \" \" + (\"y\" in B));", "1 false"},
        {"b.rawset(\"x\", 42); print(b.x); b.rawset(\"zz\", 1);", "42ERR the index 'zz' does not exist"},
        {"delete A.x;", "ERR attempt to delete a slot from a class"},
        {"delete b.x;", "ERR cannot delete a slot from instance"},
        {"print(delete a.x);", "0"},
    };
    for (const Case& c : after) {
        // a fresh pair of classes for every case
        EXPECT_EQ(Output(std::string(kA) + c.src), c.out) << c.src;
    }
    // before any instance, `<-` adds fields and turns methods into fields
    EXPECT_EQ(Output("class E { function m() {} } E.y <- 5; E.m <- 6; local e = E(); e.m = 7; print(e.y + \" \" + e.m);"),
              "5 7");
}

// A class with a base stores a script closure as a copy bound to that base; a class without one
// stores it as it is. Each row prints what `base` gives where it runs, then what `base.name()` calls
// ("-" for no base). The rows are laid out as the scripts read.
// clang-format off
#define BASE_SEEN "::who(base) + \":\" + (base == null ? \"-\" : base.name())"
TEST_F(Semantics, BaseInAMethodIsTheBaseOfTheClassThatStoresIt) {
    const std::string kClasses =
        "class A { function name() { return \"A\"; } }\n"
        "class B { function name() { return \"B\"; } }\n"
        "class DA extends A {}\n"
        "class DB extends B {}\n"
        "class E {}\n"
        "class C { function p() { return " BASE_SEEN "; } }\n"
        "::who <- function(c) {\n"
        "  return c == null ? \"null\" : c == A ? \"A\" : c == B ? \"B\" : c == DA ? \"DA\" : \"?\";\n"
        "};\n"
        "local probe = function() { return " BASE_SEEN "; };\n";
    const Case cases[] = {
        // one function shared by derived classes of different bases
        {"DA.p <- probe; DB.p <- probe; print(DA().p() + \" \" + DB().p());", "A:A B:B"},
        // a method of a class without a base, added to a derived class
        {"DA.p <- C.p; print(C().p() + \" \" + DA().p());", "null:- A:A"},
        // added to a class without a base first (stored as it is), then to a derived class
        {"E.p <- probe; DA.p <- E.p; print(E().p() + \" \" + DA().p() + \" \" + (E.p == probe));",
         "null:- A:A true"},
        // a derived class's copy: kept as it is by a class without a base, bound anew by another
        {"DA.p <- probe; E.p <- DA.p; DB.p <- DA.p;"
         " print(E().p() + \" \" + DB().p() + \" \" + (E.p == DA.p) + \" \" + (DB.p == DA.p));",
         "A:A B:B true false"},
        // a derived class inherits its base's copies as they are; its own methods see its base
        {"DA.p <- probe; class DDA extends DA { function q() { return " BASE_SEEN "; } }"
         " print(DDA().p() + \" \" + DDA().q() + \" \" + (DDA.p == DA.p));",
         "A:A DA:A true"},
        {"DA.p <- probe; print((DA.p == probe) + \" \" + (DA.p == DA.p) + \" \" + (DA().p == DA.p));",
         "false true true"},
        {"class S extends B { static p = probe; static function q() { return " BASE_SEEN "; } }"
         " print(S.p() + \" \" + S.q());",
         "B:B B:B"},
        {"::got <- \"\"; local ctor = function() { ::got += " BASE_SEEN " + \" \"; };"
         " class K1 extends A {} class K2 extends B {} K1.constructor <- ctor; K2.constructor <- ctor;"
         " class K3 extends B { constructor() { ::got += " BASE_SEEN "; } }"
         " K1(); K2(); K3(); print(::got);",
         "A:A B:B B:B"},
        // metamethods follow the same rule
        {"local ts = function() { return " BASE_SEEN "; };"
         " class T0 {} class T1 extends A {} class T2 extends B {}"
         " T0._tostring <- ts; T1._tostring <- ts; T2._tostring <- ts;"
         " class T3 extends B { function _tostring() { return " BASE_SEEN "; } }"
         " print(T0() + \" \" + T1() + \" \" + T2() + \" \" + T3());",
         "null:- A:A B:B B:B"},
        // a closure made in a method belongs to no class
        {"class M extends A {"
         " function p() { local f = function() { return " BASE_SEEN "; }; return f() + \" \" + " BASE_SEEN "; }"
         "} print(M().p());",
         "null:- A:A"},
        {"DA.p <- probe; local b = DA.p.bindenv(DA()); print(b() + \" \" + (b == DA.p));", "A:A false"},
        {"DA.newmember(\"p\", probe); DB.rawnewmember(\"p\", probe);"
         " class DC extends A {} DC.rawset(\"p\", probe);"
         " print(DA().p() + \" \" + DB().p() + \" \" + DC().p() + \" \" + (DA.p == probe));",
         "A:A B:B A:A false"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(Output(kClasses + c.src), c.out) << c.src;

    // the host's new slot
    ASSERT_TRUE(
        Run("class B { function name() { return \"B\"; } }\n"
            "class DB extends B {}\n"
            "::probe <- function() { return base.name(); };\n"));
    sq_pushroottable(v);
    sq_pushstring(v, "DB", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushstring(v, "p", -1);
    sq_pushstring(v, "probe", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -4)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pop(v, 2);
    EXPECT_EQ(Output("print(DB().p() + \" \" + (DB.p == ::probe));"), "B false");
}
#undef BASE_SEEN

TEST_F(Semantics, InAndInstanceofBindJustAboveAnd) {
    const Case cases[] = {
        {"print(1 in [5, 6] == true);", "false"},  // 1 in ([5, 6] == true)
        {"print(1 + 1 in [0, 1, 2]);", "true"},
        {"local t = { a = 1 }; print(\"a\" in t && \"b\" in t);", "false"},
        {"print(2 in [1, 2, 3] || false);", "true"},
        {"print(0 in [5] | 0);", "ERR bitwise op between 'array' and 'integer'"},
        {"class C {} local c = C(); print(c instanceof C == false);",
         "ERR cannot apply instanceof between a bool and a instance"},
        {"class C {} local c = C(); print(c instanceof C && !(c instanceof C));", "false"},
    };
    Check(cases);
}

TEST_F(Semantics, StringsConvertTheirLongestNumericPrefix) {
    struct Conversion {
        const char* text;
        const char* integer;
        const char* number;
    } cases[] = {
        {" 12", "12", "12"},
        {"12abc", "12", "12"},
        {"+5", "5", "5"},
        {"0012", "12", "12"},
        {"1,5", "1", "1"},
        {"0x10", "0", "0"},  // no hexadecimal
        {"0x1p3", "0", "0"},
        {"3 bees", "3", "3"},  // an 'e' anywhere: read as a float
        {"1e", "1", "1"},
        {".5", "0", "0.5"},
        {"00.5e1", "5", "5"},
        {"5.", "5", "5"},
        {"-0", "0", "0"},
        {"2147483648", "-2147483648", "-2.14748e+09"},  // integers wrap at 32 bits
        {"1e10", "-2147483648", "1e+10"},
        {"", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"e", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"abc", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"--1", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"inf", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"nan", "ERR cannot convert the string", "ERR cannot convert the string"},
        {"-.e5", "ERR cannot convert the string", "ERR cannot convert the string"},
    };
    for (const auto& c : cases) {
        std::string s = std::string("\"") + c.text + "\"";
        EXPECT_EQ(Output("print(" + s + ".tointeger());"), c.integer) << c.text;
        EXPECT_EQ(Output("print(" + s + ".tofloat());"), c.number) << c.text;
    }
}

TEST_F(Semantics, FindNeedsAStartInsideTheString) {
    const Case cases[] = {
        {"print((\"\".find(\"\") == null) + \" \" + (\"abc\".find(\"\", 3) == null));", "true true"},
        {"print(\"abc\".find(\"\") + \" \" + \"abc\".find(\"c\", 2) + \" \" + (\"abc\".find(\"c\", 3) == null));",
         "0 2 true"},
        {"print((\"abc\".find(\"a\", -1) == null) + \" \" + (\"a\\0bc\".find(\"bc\") == null));", "true true"},
    };
    Check(cases);
}

TEST_F(Semantics, TextsOfValuesAndErrors) {
    const Case cases[] = {
        {"[1].map(5);", "ERR parameter 1 has an invalid type 'integer' ; expected: 'function|function'"},
        {"class C { x = 1; } foreach (k, v in C()) {}", "ERR _nexti failed"},
        {"print({}[0.1]);", "ERR the index '0.10000000149012' does not exist"},
        {"print({}[1e20]);", "ERR the index '1.0000000200409e+20' does not exist"},
        {"print(\"x\" + null);", "x(null : 0x00000000)"},
        {"print(null);", "(null : 0x00000000)"},
        {"local s = \"\" + {}; print(s.slice(0, 11) + s.slice(-1));", "(table : 0x)"},
    };
    Check(cases);
}

// Concatenation writes long results straight into a new string and interns it there: a result is
// the one string of its content (table keys compare by identity), whatever its length and
// wherever two long strings differ.
TEST_F(Semantics, ConcatenatedStringsAreTheOneStringOfTheirContent) {
    const Case cases[] = {
        {"local b = \"\"; for (local i = 0; i < 30; i++) b += \"0123456789\";"
         "local t = {}; local n = 0, found = 0;"
         "for (local i = 0; i < b.len(); i++) { t[b.slice(0, i) + \"#\" + b.slice(i + 1)] <- i; n++; }"
         "for (local i = 0; i < b.len(); i++) if (t[b.slice(0, i) + \"#\" + b.slice(i + 1)] == i) found++;"
         "print(t.len() + \" \" + n + \" \" + found + \" \" + (b in t));",
         "300 300 300 false"},
        {"local z = \"\"; for (local i = 0; i < 300; i++) z += \"0\"; local k = {};"
         "foreach (n in [63, 64, 65, 200]) { k[(z.slice(0, n - 1) + \"7x\").slice(0, n)] <- n;"
         "print(k[z.slice(0, n - 1) + \"7\"] + \" \"); }"
         "print((z.slice(0, 69) + \"1\" == z.slice(1, 70) + 1) + \"\");",
         "63 64 65 200 true"},
    };
    Check(cases);
}

// Weak references live apart from their targets: one per object, taken again after being
// dropped, cleared when the target dies, also at reused addresses and in collected cycles.
TEST_F(Semantics, WeakReferencesAreOnePerObjectAndDieWithTheirTarget) {
    const Case cases[] = {
        {"local t = {}, a = []; print((t.weakref() == t.weakref()) + \" \" + (a.weakref() == t.weakref()));", "true false"},
        {"local t = { x = 1 }; local w = t.weakref(); w = null; w = t.weakref(); print(w.ref().x + \" \");"
         "t = null; print(w.ref() == null);",
         "1 true"},
        {"local a = {}; a.self <- a; local w = a.weakref(); a = null; print((w.ref() == null) + \" \");"
         "collectgarbage(); print(w.ref() == null);",
         "false true"},
        {"local n = 0; for (local i = 0; i < 1000; i++) { local t = [i]; local w = t.weakref(); if (i % 2) w = null;"
         "t = null; if (w != null && w.ref() == null) n++; } print(n);",
         "500"},
    };
    Check(cases);
}

// Compound assignments and ++/-- on fields and slots give what the arithmetic gives, numbers
// updated in place or not: int/float mixes, wrapping, division by zero, INT_MIN / -1, strings,
// delegates.
TEST_F(Semantics, CompoundAssignmentsOnSlotsFollowTheArithmetic) {
    const Case cases[] = {
        {
         "class P { i = 7; f = 0.5; s = \"s\"; constructor() {} }"
         "local p = P();"
         "p.i += 2; p.i *= 3; p.i -= 1; p.i /= 4; p.i %= 5; print(p.i + \" \");"
         "p.i += 0.25; print(p.i + \" \"); p.f *= 4; p.f -= 1; print(p.f + \" \"); p.f /= 0; print(p.f + \" \");"
         "p.s += 1; print(p.s + \" \");"
         "local t = { a = 0x7FFFFFFF, b = 1.5, c = \"x\" };"
         "t.a += 1; print(t.a + \" \"); t.b %= 1; print(t.b + \" \"); t.a -= t.b; print(t.a + \" \"); t.c += 2; print(t.c + \" \");"
         "try { t.b = 3; t.b /= 0; print(t.b + \" \"); t.a = 3; t.a %= 0; } catch (e) { print(e + \" \"); }"
         "try { local x = -2147483648; t.a = x; t.a /= -1; print(t.a + \" \"); t.a %= -1; print(t.a + \" \"); } catch (e) { print(e + \" \"); }"
         "local d = { x = 1 }; d.setdelegate({ function _get(k) { return 10; } function _set(k, v) { ::print(\"set \" + v + \" \"); } });"
         "d.x += 1; d.y += 1; print(d.x + \" \");"
         "local w = { r = 5 }.weakref(); local h = { v = w }; try { h.v += 1; } catch (e) { print(e); }",
         "1 1.25 1 inf s1 -2147483648 0.5 -2.14748e+09 x2 division by zero -2147483648 0 set 11 2 "
         "arith op + on between 'null' and 'integer'"},
        {
         "class P { i = 2147483647; f = 0.5; s = \"s\"; constructor() {} }"
         "local p = P();"
         "print((p.i++) + \" \" + p.i + \" \" + (++p.i) + \" \" + (p.f++) + \" \" + (--p.f) + \" \" + p.f + \" \");"
         "try { p.s++; } catch (e) { print(e + \" \"); }"
         "local t = { a = -2147483648, b = 1.5, n = null };"
         "print((t.a--) + \" \" + t.a + \" \" + (++t.b) + \" \" + (t.b--) + \" \");"
         "try { t.n++; } catch (e) { print(e + \" \"); }"
         "local d = { x = 1 }; d.setdelegate({ function _get(k) { return 10; } function _set(k, v) { ::print(\"set \" + v + \" \"); } });"
         "print((d.x++) + \" \" + (d.y++) + \" \" + d.x + \" \");"
         "local arr = [1]; arr[0]++; print(arr[0] + \"\");",
         "2147483647 -2147483648 -2147483647 0.5 0.5 0.5 -2147483648 2147483647 2.5 2.5 "
         "arith op + on between 'null' and 'integer' set 11 1 10 2 2"},
    };
    Check(cases);
}

// A built-in method taken from one value and called on another: only a table or a userdata has a
// delegate to set or get, any other receiver raises.
TEST_F(Semantics, DelegateMethodsRaiseForAReceiverWithoutADelegate) {
    Check({
        {"print({}.setdelegate.call(1, {}))", "ERR wrong type"},
        {"print({}.setdelegate.call(\"ab\", {}))", "ERR wrong type"},
        {"print({}.setdelegate.call([1], null))", "ERR wrong type"},
        {"print({}.getdelegate.call(1))", "ERR wrong type"},
        {"print({}.getdelegate.call([]))", "ERR wrong type"},
        {"local d = { x = 1 }, t = {}; print(t.setdelegate(d) == t); print(t.x); print(t.getdelegate() == d)",
         "true1true"},
        {"local t = {}; t.setdelegate(t)", "ERR delagate cycle"},
    });
}

// Every method of every type's default delegate, called on a receiver of every kind with a range
// of argument lists: each returns or raises, and what it raises a try catches.
TEST_F(Semantics, EveryBuiltInMethodTakesAnyReceiver) {
    const SQObjectType types[] = {OT_TABLE,   OT_ARRAY,         OT_STRING, OT_INTEGER,  OT_FLOAT,
                                  OT_BOOL,    OT_CLOSURE,       OT_NATIVECLOSURE,       OT_GENERATOR,
                                  OT_THREAD,  OT_CLASS,         OT_INSTANCE,            OT_WEAKREF,
                                  OT_USERDATA, OT_NULL};
    sq_pushroottable(v);
    sq_pushstring(v, "delegates", -1);
    sq_newarray(v, 0);
    for (SQObjectType t : types)
        if (SQ_SUCCEEDED(sq_getdefaultdelegate(v, t))) sq_arrayappend(v, -2);  // a type may have none
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 16);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const char* walk = R"(
function gen() { yield 1; yield 2; }
local keep = {};
local sleeper = newthread(function() { suspend(1); return 2; });
local receivers = [
  function() { return null; }, function() { return 7; }, function() { return 2.5; },
  function() { return true; }, function() { return "ab"; }, function() { return { k = 1 }; },
  function() { return [3, 1, 2]; }, function() { return function(...) { return vargv.len(); }; },
  function() { return ::type; }, function() { return gen(); }, function() { return ::ud; },
  function() { return class { x = 1; }; }, function() { return (class { x = 1; })(); },
  function() { return keep.weakref(); }, function() { return newthread(function(...) { return 0; }); },
  function() { sleeper = newthread(function() { suspend(1); return 2; }); sleeper.call(); return sleeper; },
];
local arglists = [
  function() { return []; }, function() { return [null]; }, function() { return [-1]; },
  function() { return ["ab"]; }, function() { return [{}, []]; },
  function() { return [function(...) { return 0; }, 1]; }, function() { return [2, "x", 1.5]; },
];
local calls = 0, raised = 0;
foreach (d in ::delegates)
  foreach (name, m in d)
    foreach (make in receivers)
      foreach (args in arglists) {
        local a = [make()];
        a.extend(args());
        calls++;
        try { m.acall(a); } catch (e) { raised++; }
      }
print(calls + " " + (raised > 0 && raised < calls));
)";
    g_out.clear();
    ASSERT_TRUE(Run(walk)) << LastError();
    EXPECT_NE(g_out.find(" true"), std::string::npos) << g_out;
}

}  // namespace
