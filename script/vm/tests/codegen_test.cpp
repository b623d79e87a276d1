// Code generation: loops, conditions, immediates and moves into locals run as written, on the
// values and types where the shortcuts do not apply (floats, NaN, strings, errors, wrap-around).
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/print_capture.h"

#include <cstdarg>
#include <string>

namespace {

// Runs src as a fresh script and returns what it printed through g_out. Compile failure returns
// "<compile error>". A runtime failure keeps the text printed before it and appends "<error>", so
// a row can check both its partial output and that it failed.
std::string RunScript(const std::string& src) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, Print, Print);
    // g_out carries text from the previous run until it is cleared here.
    g_out.clear();
    // The final SQFalse means a compile error is reported only through the return value, not
    // through the VM's error printing.
    if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "test", SQFalse))) {
        // The VM is closed on this path too, so a script that fails to compile does not leak its
        // VM.
        sq_close(v);
        return "<compile error>";
    }
    // The root table becomes the script's `this`, the one argument that sq_call's count of 1
    // includes.
    sq_pushroottable(v);
    // raiseerror is SQFalse, so no error handler runs and nothing extra is printed. The failure
    // shows only as the "<error>" marker.
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) g_out += "<error>";
    sq_close(v);
    return g_out;
}

// One table row: a label for failure messages, the script, and the exact text it must print.
struct Case {
    const char* name;
    const char* src;
    const char* out;
};

// Each row runs in its own VM, so globals a script creates, such as `log`, do not reach the next
// row.
const Case kCases[] = {
    {"float counter stepped by ++", "for (local f = 0.5; f < 3; f++) print(f + \",\");", "0.5,1.5,2.5,"},
    {"float counter stepped by --", "for (local f = 2.5; f > 0; f--) print(f + \",\");", "2.5,1.5,0.5,"},
    {"integer countdown", "for (local i = 3; i > 0; i--) print(i);", "321"},
    {"limit in a local", "local n = 3; for (local i = 0; i < n; i++) print(i);", "012"},
    {"limit changed by the body", "local n = 2; for (local i = 0; i < n; i++) { print(i); if (n < 4) n++; }", "0123"},
    {"counter changed by the body", "for (local i = 0; i < 10; i++) { i += 2; print(i + \",\"); }", "2,5,8,11,"},
    {"continue and break", "for (local i = 0; i < 10; i++) { if (i % 2) continue; if (i > 6) break; print(i); }",
     "0246"},
    {"no condition", "local i = 0; for (;; i++) { if (i == 3) break; } print(i);", "3"},
    {"counter wraps at 32 bits", "local c = 0; for (local i = 2147483646; i > 0; i++) c++; print(c);", "2"},
    {"float limit", "local s = 0; for (local i = 0; i <= 2.5; i++) s++; print(s);", "3"},
    {"NaN is above every number",
     "local n = 0.0 / 0.0; local c = 0; if (n < 1) c++; while (n <= 1) { c++; break; }"
     "for (local k = n; k < 3; k++) c++; do { c++; } while (n <= 0); if (n > 1) c += 10; if (1 > n) c += 100;"
     "for (local k = 0; n > k; k++) { c += 1000; break; } print(c);",
     "1111"},
    {"while with && and continue",
     "local i = 0, j = 0, s = 0; while (i < 5 && j < 3) { i++; j++; if (i == 2) continue; s += i; } print(i + \" \" + j + \" \" + s);",
     "3 3 4"},
    {"do-while", "local k = 0; do { k++; } while (k < 5); print(k);", "5"},
    {"&& and || in conditions evaluate left to right and stop early",
     "log <- \"\"; function f(x, r) { ::log += x; return r; }"
     "if (f(\"a\", false) || f(\"b\", true)) log += \"T\"; else log += \"F\";"
     "if (f(\"c\", true) && f(\"d\", false)) log += \"T\"; else log += \"F\";"
     "if (f(\"e\", false) && f(\"x\", true)) log += \"T\"; else log += \"F\";"
     "if (f(\"g\", true) || f(\"x\", false)) log += \"T\";"
     "if (f(\"h\", true) && f(\"i\", false) || f(\"j\", true)) log += \"T\";"
     "if (!(f(\"k\", false) || f(\"l\", false))) log += \"N\";"
     "print(log);",
     "abTcdFeFgThijTklN"},
    {"&& and || in loop conditions",
     "local i = 0; while (i < 3 || i == 5) { i++; if (i == 3) i = 5; else if (i == 6) break; }"
     "local k = 0; do { k++; } while (k < 10 && k != 4);"
     "local s = 0; for (local x = 0.0; x < 5 && s < 3; x++) s++;"
     "local n = 0; for (local j = 0; j < 2 || n < 5; j++) n++;"
     "print(i + \" \" + k + \" \" + s + \" \" + n);",
     "6 4 3 5"},
    {"named locals in conditions",
     "local a = false, b = true; if (a || b) print(\"y\"); if (a && b) print(\"n\"); while (b && !a) { b = false; print(\"w\"); }",
     "yw"},
    {"loop counter captured by closures",
     "local fs = []; for (local i = 0; i < 3; i++) fs.append(function() { return i; }); foreach (f in fs) print(f());",
     "333"},
    {"comparison error in a loop condition", "try { for (local i = 0; i < \"x\"; i++) {} } catch (e) print(e);",
     "comparison between '0' and 'x'"},
    {"ternary and || into locals",
     "local x = 1; x = x > 0 ? x + 1 : x - 1; local a = null; local b = a || 5; local c = x && a; print(x + \" \" + b + \" \" + (c == null));",
     "2 5 true"},
    {"operands read before the local is written", "local t = [4, 5]; local x = 1; x = t[x]; local y = 2; y = y * y + y; print(x + \" \" + y);",
     "5 6"},
    {"arithmetic with literals on other types",
     "print(7 / 2 + \" \" + (-7 % 3) + \" \" + 7.5 / 2 + \" \" + (\"a\" + 1) + \" \" + (1 - 2.5) + \" \" + (5 % -1) + \" \" + (6 & 3) + \" \" + (1 << 33));",
     "3 -1 3.75 a1 -1.5 0 2 2"},
    {"division by a literal zero", "try { local z = 1; z = z / 0; } catch (e) print(e);", "division by zero"},
    {"literal operand of a metamethod",
     "class V { v = 0; constructor(x) { v = x; } function _add(o) { return V(v + o); } } print((V(2) + 3).v);", "5"},
    {"constructor result is the instance", "class A { x = 0; constructor(v) { x = v; return 5; } } print(A(3).x);", "3"},
    {"constructor errors",
     "class A { constructor(v) { if (v) throw \"no\"; } } try { A(1); } catch (e) print(e); try { A(); } catch (e) print(\",\" + e);",
     "no,wrong number of parameters"},
    {"compound assignment to members and outers",
     "class C { n = 1; function f(y) { n += y; local r = (n *= 2); return r + \" \" + n + \" \" + y; } }"
     "local k = 5; local g = function(y) { k -= y; return (k += 1) + \" \" + y; };"
     "print(C().f(3) + \" \" + g(2) + \" \" + k);",
     "8 8 3 4 2 4"},
    {"x++ as a statement and as a value", "local i = 5; i++; local j = i++; print(i + \" \" + j);", "7 6"},
};

TEST(Codegen, ScriptsRunAsWritten) {
    // Streaming the row name labels any mismatch. EXPECT_EQ does not stop the loop, so every row
    // runs even after one fails.
    for (const Case& c : kCases) EXPECT_EQ(RunScript(c.src), c.out) << c.name;
}

// Loop headers are tested again after the body; an error there still names the header's line,
// on every pass, with or without debug info. Each script fails (uncaught); `line` is where.
SQInteger g_errline = 0;
// Runs as the VM's error handler. It walks the stack from level 0 until sq_stackinfos fails and
// keeps the first frame whose line is not negative. Frames with no line number, such as this
// native handler's own, are skipped. It returns 0 because it pushes no value.
SQInteger RecordErrorLine(HSQUIRRELVM v) {
    SQStackInfos si;
    for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        if (si.line >= 0) {
            g_errline = si.line;
            break;
        }
    }
    return 0;
}

// Returns -1 when src does not compile, 0 when it runs without error, and otherwise the line the
// handler recorded. Each case is written to fail, so 0 means the expected error never happened.
SQInteger ErrorLine(const std::string& src, bool debuginfo) {
    HSQUIRRELVM v = sq_open(1024);
    // Debug info is set before compiling because it changes the code the compiler emits. Comparing
    // both settings shows that the header line is right in each.
    sq_enabledebuginfo(v, debuginfo ? SQTrue : SQFalse);
    sq_setprintfunc(v, Print, Print);
    // Reset so a run that never reaches the handler cannot report the line from the previous call.
    g_errline = 0;
    sq_newclosure(v, RecordErrorLine, 0);
    // sq_seterrorhandler takes the closure just pushed, so nothing is left for the later sq_call
    // to mistake for an argument.
    sq_seterrorhandler(v);
    SQInteger line = -1;
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "test", SQFalse))) {
        sq_pushroottable(v);
        // raiseerror is SQTrue here, unlike in RunScript, so the handler runs before sq_call
        // returns.
        line = SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)) ? g_errline : 0;
    }
    sq_close(v);
    return line;
}

TEST(Codegen, ErrorsInLoopHeadersNameTheHeaderLine) {
    const struct {
        const char* name;
        const char* src;
        SQInteger line;
    } cases[] = {
        {"while", "local i = 0, n = 2\nwhile (i < n) {\n  i++\n  if (i == 2) n = \"x\"\n}\n", 2},
        {"while, one-statement body", "local i = 0, n = 2\nwhile (i < n)\n  if (++i == 2) n = \"x\"\n", 2},
        {"while, && over two lines",
         "local i = 0, t = [1, 1, \"x\"]\nwhile (i < 3 &&\n       t[i] > 0) {\n  i++\n}\n", 2},
        {"while, || over two lines", "local i = 0, t = [1, 2, null]\nwhile (i > 5 ||\n       t[i] < 3)\n{\n  i++\n}\n",
         2},
        {"for, counter against a limit", "local n = 2\nfor (local i = 0; i < n; i++) {\n  if (i == 1) n = \"x\"\n}\n",
         2},
        {"for, other step", "local n = 2\nfor (local i = 0; i < n; i += 1) {\n  if (i == 1) n = \"x\"\n}\n", 2},
        {"for, header over three lines",
         "local n = 2\nfor (local i = 0;\n     i < n;\n     i++) {\n  if (i == 1) n = \"x\"\n  n = n\n}\n", 2},
        {"for, error in the increment",
         "local d = 1\nfor (local i = 0; i < 5; i += d) {\n  if (i == 1)\n    d = null\n}\n", 2},
        {"for, body ends with a nested loop",
         "local n = 2\nfor (local i = 0; i < n; i++) {\n  if (i == 1) n = \"x\"\n  for (local j = 0; j < 1; j++)\n    n = n\n}\n",
         2},
        {"do-while", "local k = 0, n = 2\ndo {\n  k++\n  if (k == 2) n = \"x\"\n} while (k < n)\n", 5},
        {"do-while, condition on its own line", "local k = 0\ndo {\n  k++\n}\nwhile (k < \"x\")\n", 5},
        {"statement after the loop", "local i = 0\nwhile (i < 2) {\n  i++\n}\ni = i + null\n", 5},
        {"statement on the loop's last line", "local i = 0\nwhile (i < 2) {\n  i++ } i = i + null\n", 3},
        {"&& in a condition, error on the right", "local a = 1\nif (a &&\n    a < \"x\") a = 2\n", 2},
        {"error in a returned ternary arm",
         "function f(c) {\n  if (c > 0)\n    return c ? c + null : 0\n  return 1\n}\nf(1)\n", 3},
    };
    for (const auto& c : cases) {
        // Each case runs twice, once without and once with debug info, and both runs must name the
        // same line.
        EXPECT_EQ(ErrorLine(c.src, false), c.line) << c.name;
        EXPECT_EQ(ErrorLine(c.src, true), c.line) << c.name << " (with debug info)";
    }
}

// A jump to a return is replaced by the return; the return hook still sees the return's line.
std::string g_returns;
// Records only 'r' (return) events as line followed by function name, using "?" when there is no
// name. Calls and line events are ignored.
void ReturnHook(HSQUIRRELVM, SQInteger type, const SQChar*, SQInteger line, const SQChar* fn) {
    if (type == 'r') g_returns += std::to_string(line) + (fn ? fn : "?") + " ";
}

TEST(Codegen, FoldedReturnsKeepTheirLine) {
    HSQUIRRELVM v = sq_open(1024);
    const std::string src =
        "function f(x) {\n  if (x)\n    x = 1\n  else\n    x = 2\n  return x\n}\n"
        "function g(x) {\n  if (x)\n    x = 1\n  else\n    x = 2\n}\nf(true); f(false); g(true)\n";
    g_returns.clear();
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "test", SQFalse)));
    // The hook is set after compiling, so it sees only the run that follows.
    sq_setnativedebughook(v, ReturnHook);
    sq_pushroottable(v);
    // raiseerror is SQFalse and no print function is set. The script must simply succeed, and the
    // hook's record is the only output checked.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    sq_setnativedebughook(v, nullptr);
    sq_close(v);
    // One entry per return, in the order the returns happened. Each entry ends with a space,
    // including the last.
    EXPECT_EQ(g_returns, "6f 6f 12g 14main ");
}

// array.sort permutes values without counting them; a failing or meddling compare function must
// leave every value counted once (ASan sees a double release or a leak otherwise).
TEST(Codegen, SortSurvivesCompareFunctionsThatFailOrChangeTheArray) {
    // In "error part way", the compare function throws as soon as it meets a table. Afterwards the
    // array must still hold 6 values, with t at index 1. In "array cleared by the compare
    // function", the array ends with 5 values, with "a" first and "e" last, even though the
    // compare function cleared it on every call.
    const Case cases[] = {
        {"compare function", "local a = [3, 1, 2, 1]; a.sort(function(x, y) { return y <=> x; }); foreach (x in a) print(x);",
         "3211"},
        {"default order", "local a = [\"b\", \"c\", \"a\"]; a.sort(); foreach (x in a) print(x);", "abc"},
        {"error part way",
         "local t = {}; local a = [4, t, 3, 1, {}, 2]; try { a.sort(function(x, y) { if (typeof x == \"table\" || typeof y == \"table\") throw \"bad\"; return x <=> y; }); }"
         " catch (e) print(e); print(a.len() + \" \" + (a[1] == t));",
         "bad6 true"},
        {"array cleared by the compare function",
         "local a = [\"e\", \"d\", \"c\", \"b\", \"a\"]; a.sort(function(x, y) { a.clear(); return x <=> y; }); print(a.len() + a[0] + a[4]);",
         "5ae"},
        {"non-numeric result", "try { [2, 1].sort(function(x, y) { return \"x\"; }); } catch (e) print(e);",
         "numeric value expected as return value of the compare function"},
    };
    // These rows reuse RunScript and Case, so a script that leaves the VM in a broken state fails
    // only its own row.
    for (const Case& c : cases) EXPECT_EQ(RunScript(c.src), c.out) << c.name;
}

}  // namespace
