// Orders scripts see, as Squirrel 3.0 gives them: foreach over tables (its hashes, node sizes,
// collision placement, growth and shrinking) and over class members, and array.sort's heap sort.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/vm_fixture.h"

#include <string>

namespace {

class Order : public Vm {
protected:
    // What src prints, with the helpers below in scope; an escaping error prints "ERR " + text.
    std::string Run(const std::string& src) {
        static const char* const kHelpers =
            "function keys(t) { local s = \"\"; foreach (k, v in t) s += k + \" \"; return s; }\n"
            "function show(a) { local s = \"\"; foreach (x in a) s += (typeof x == \"array\" ? x[0] + \"\" + x[1] : x) + \" \"; return s; }\n";
        return Output(kHelpers + src);
    }
};

struct Case {
    const char* script;
    const char* printed;
};

TEST_F(Order, ForeachOverTablesVisitsNodesInOrder) {
    const Case cases[] = {
        {"local t = {}; for (local i = 0; i < 64; i += 7) t[i] <- i; print(keys(t));",
         "0 49 35 21 7 56 42 28 14 63 "},
        {"local t = {}; foreach (k in [\"alpha\", \"beta\", \"gamma\", \"delta\", \"x\"]) t[k] <- 1; print(keys(t));",
         "x beta alpha gamma delta "},
        {"foreach (n in [3, 4, 7, 8, 16, 18]) { local t = {}; for (local i = 1; i <= n; i++) t[\"k\" + i] <- 1;"
         " print(keys(t) + \"| \"); }",
         "k3 k2 k1 | k1 k3 k2 k4 | k7 k6 k1 k3 k2 k5 k4 | k1 k3 k2 k5 k4 k7 k6 k8 | "
         "k7 k6 k9 k16 k11 k10 k1 k3 k2 k5 k4 k12 k13 k14 k15 k8 | "
         "k7 k6 k9 k16 k11 k10 k1 k3 k2 k5 k4 k18 k17 k12 k13 k14 k15 k8 | "},
        // A literal is made with room for its entries; the same keys by <- grow the table.
        {"print(keys({[0] = 1, [1] = 1, [3] = 1, [11] = 1, [2] = 1}));", "0 1 2 3 11 "},
        {"local t = {}; foreach (k in [0, 1, 3, 11, 2]) t[k] <- 1; print(keys(t));", "0 1 2 11 3 "},
        // Deleting keeps a node's link, and may shrink the table (or grow it).
        {"local t = {}; for (local i = 0; i < 12; i++) t[i * 5] <- i; print(keys(t) + \"| \");"
         " foreach (k in [0, 10, 20]) delete t[k]; t[100] <- 1; foreach (k in [5, 15, 25, 30, 35]) delete t[k];"
         " print(keys(t) + \"| \"); delete t[40]; print(keys(t));",
         "0 50 35 20 5 55 40 25 10 45 30 15 | 50 100 55 40 45 | 50 100 45 55 "},
        {"local t = {}; foreach (k in [3, 8, 17, 10, 4, 9, 30]) t[k] <- 1; print(keys(t) + \"| \"); delete t[4];"
         " print(keys(t));",
         "8 17 10 3 4 30 9 | 17 3 8 9 10 30 "},
        // Integers, floats (truncated) and booleans are different keys with their own hashes.
        {"local t = {}; t[1] <- 1; t[1.0] <- 1; t[1.5] <- 1; t[true] <- 1; t[0.0] <- 1; t[-0.0] <- 1; t[-1] <- 1;"
         " foreach (k, v in t) print(typeof k + \":\" + k + \" \");",
         "float:0 bool:true integer:1 float:-0 float:1 float:1.5 integer:-1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.printed) << c.script;
}

TEST_F(Order, ClassMembersInMemberTableOrderWithoutMetamethods) {
    const char* classes =
        "class A { a = 1; b = 2; function foo() {} static s = 3; constructor() {} function _get(k) {} c = 4;"
        " function bar() {} }\n"
        "class B extends A { d = 5; function baz() {} a = 10 }\n"
        "class E { function _add(o) {} function _tostring() { return \"e\"; } }\n";
    EXPECT_EQ(Run(std::string(classes) + "print(keys(A) + \"| \" + keys(B) + \"| \" + keys(E));"),
              "a constructor s b foo bar c | a s b d baz constructor c bar foo | ");
    // Kept apart, a metamethod still works.
    EXPECT_EQ(Run(std::string(classes) + "print(E() + \"\");"), "e");
}

TEST_F(Order, SortIsAHeapSort) {
    const Case cases[] = {
        {"local c = @(x, y) x[0] <=> y[0];"
         " foreach (a in [[[0, \"a\"], [0, \"b\"], [0, \"c\"]], [[0, \"a\"], [0, \"b\"], [0, \"c\"], [0, \"d\"]],"
         " [[1, \"a\"], [1, \"b\"], [1, \"c\"], [0, \"d\"], [1, \"e\"]],"
         " [[2, \"a\"], [1, \"b\"], [2, \"c\"], [1, \"d\"], [2, \"e\"], [1, \"f\"]]]) { a.sort(c); print(show(a) + \"| \"); }",
         "0b 0c 0a | 0b 0c 0d 0a | 0d 1c 1b 1e 1a | 1b 1f 1d 2e 2c 2a | "},
        {"local a = [1, 2, 3]; a.sort(@(x, y) 1); print(show(a)); a = [1, 2, 3]; a.sort(@(x, y) 0); print(show(a));",
         "2 3 1 2 3 1 "},
        {"local a = [\"b\", \"B\", \"a\", \"A\", \"\"]; a.sort(); print(show(a));", " A B a b "},
        {"local a = [3, 1, 2]; a.sort(@(x, y) (x - y) * 0.9); print(show(a) + typeof [2, 1].sort());", "1 2 3 null"},
        // The root table is `this` of the compare function.
        {"::mark <- \"r\"; local a = [2, 1]; a.sort(function(x, y) { return mark == \"r\" ? x <=> y : 0; });"
         " print(show(a));",
         "1 2 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.printed) << c.script;
}

TEST_F(Order, SortErrors) {
    const Case cases[] = {
        {"[5, 3, \"x\", 1].sort();", "ERR comparison between 'x' and '1'"},
        {"[1, 2].sort(@(x, y) -1);", "ERR inconsistent compare function"},
        {"[1, 2].sort(@(x, y) x <= y ? -1 : 1);", "ERR inconsistent compare function"},
        {"[1, 2].sort(function(x, y) { throw 5; });", "ERR compare func failed"},
        {"[1, 2].sort(function(x, y) { throw \"mine\"; });", "ERR mine"},
        {"[1, 2].sort(@(x, y) true);", "ERR numeric value expected as return value of the compare function"},
        // A failing compare leaves the array as far as the sort got.
        {"local a = [1, 2, 3, 4], n = 0; try { a.sort(function(x, y) { if (++n == 3) throw \"stop\"; return x <=> y; }); }"
         " catch (e) print(show(a));",
         "1 4 3 2 "},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.printed) << c.script;
}

}  // namespace
