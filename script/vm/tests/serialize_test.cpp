// Compiled-closure streams: round trips and refusal of damaged streams.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/find_op.h"
#include "script/vm/tests/mem_stream.h"
#include "script/vm/tests/print_capture.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* kScript = R"(
class Animal {
  name = null;
  constructor(n) { name = n; }
  function speak() { return name + " makes a sound"; }
}
class Dog extends Animal {
  function speak() { return name + " barks"; }
}
function counter(n) { for (local i = 0; i < n; i++) yield i * i; }
local make = function(b0) { return function(x) { return b0 + x; }; };
local out = [];
foreach (v in counter(4)) out.append(v);
local add5 = make(5);
function down(n) { if (n == 0) return "t"; return down(n - 1); }  // deeper than frames allow: tail calls
try { throw "caught"; } catch (e) { out.append(e); }
print(Dog("rex").speak() + " " + add5(10) + " " + out.len() + " " + out[3] + " " + out[4] + " " + 1.5 + " " + down(300000) + "\n");
)";

class Stream : public PrintingVm {
protected:
    Buffer Compiled(const char* src) {
        Buffer b;
        EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "stream.nut", SQFalse)));
        EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &b)));
        sq_pop(v, 1);
        return b;
    }
};

TEST_F(Stream, RoundTripRunsTheSameScript) {
    Buffer b = Compiled(kScript);
    ASSERT_GE(b.data.size(), 2u);
    EXPECT_EQ(b.data[0], 0xFA);
    EXPECT_EQ(b.data[1], 0xFA);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &b)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_out, "rex barks 15 5 9 caught 1.5 t\n");
    // writing the read closure gives the same bytes
    Buffer again;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &again)));
    EXPECT_EQ(again.data, b.data);
    sq_settop(v, 0);
}

TEST_F(Stream, ClosuresWithFreeVariablesAreRefused) {
    const char* src = "local x = 1; return function() { return x; }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "t", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    Buffer b;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, WriteBuf, &b)));
    sq_settop(v, 0);
}

TEST_F(Stream, TruncatedStreamsFailAndLeaveTheStack) {
    Buffer full = Compiled(kScript);
    for (size_t len = 0; len < full.data.size(); len++) {
        Buffer b;
        b.data.assign(full.data.begin(), full.data.begin() + (long)len);
        sq_pushinteger(v, 7);
        EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &b))) << len;
        ASSERT_EQ(sq_gettop(v), 1) << len;
        sq_pop(v, 1);
    }
}

TEST_F(Stream, CorruptedStreamsAreRefusedOrChecked) {
    Buffer full = Compiled(kScript);
    // Flip each byte in turn: the reader accepts only what passes its checks and never reads
    // past the stream (a flipped jump may make a valid endless loop, so nothing is run here).
    size_t refused = 0;
    for (size_t at = 0; at < full.data.size(); at++) {
        Buffer b = full;
        b.data[at] ^= 0x5A;
        if (SQ_FAILED(sq_readclosure(v, ReadBuf, &b))) refused++;
        sq_settop(v, 0);
    }
    EXPECT_GT(refused, full.data.size() / 4);
    Buffer bad;
    bad.data = {0xFA, 0xFB, 'Q', 'V'};
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &bad)));
}

// Every kind of loop the compiler makes, with break and continue, and a try.
const char* kLoops = R"(
function gen(n) { for (local i = 0; i < n; i++) yield i; }
local out = "";
foreach (x in [1, 2, 3]) { if (x == 2) continue; out += x; }
foreach (k, v in { a = 1 }) out += k + v;
foreach (c in "ab") out += c.tochar();
foreach (g in gen(3)) { if (g == 2) break; out += g; }
foreach (row in [[1, 2], [3, 4]]) foreach (y in row) { if (y == 2) continue; if (y == 4) break; out += y; }
out += ";";
local i = 0, no = false;
while (i < 5) { i++; if (i == 2) continue; if (i == 4) break; out += i; }
while (i > 0 || no) i--;
do { i++; if (i == 1) continue; out += i; } while (i < 3 && !no);
for (local j = 0; j < 3; j++) { if (j == 1) continue; out += j; }
for (local j = 3; j > 0; j--) out += j;
for (local j = 0; ; j += 2) { if (j > 4) break; out += j; }
if (no) out += "no";
try { throw "t"; } catch (e) { out += e; }
print(out + "\n");
)";

TEST_F(Stream, EveryLoopLoadsAndRuns) {
    Buffer b = Compiled(kLoops);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &b)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_out, "13a1ab0113;132302321024t\n");
    sq_settop(v, 0);
}

// The compiler jumps back only at a loop's bottom; a stream that jumps any other way (a loop's
// exit or a try's catch backwards, which would loop for ever, or a loop's bottom forwards) is
// damaged and refused like any other damage, the stack left as it was.
TEST_F(Stream, JumpsTheCompilerNeverMakesAreRefused) {
    const struct Row {
        const char* what;
        uint8_t op;
        int iftrue;  // compare-and-jumps: 1 taken when true, 0 when false; -1 any
        int32_t offset;
    } rows[] = {
        {"foreach's exit to itself", OP_FOREACH, -1, -1},
        {"foreach's exit back past its start", OP_FOREACH, -1, -3},
        {"postforeach's exit back to its foreach", OP_POSTFOREACH, -1, -2},
        {"a try's catch back to the try", OP_PUSHTRAP, -1, -1},
        {"jump-if-false backwards", OP_JZ, -1, -1},
        {"&& backwards", OP_AND, -1, -1},
        {"compare-and-jump on false backwards", OP_JCMPK, 0, -1},
        {"loop bottom's jump-if-true forwards", OP_JNZ, -1, 0},
        {"loop bottom's compare-and-jump forwards", OP_JCMPK, 1, 1},
        {"for loop's bottom forwards", OP_FORLOOP, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(
            SQ_SUCCEEDED(sq_compilebuffer(v, kLoops, (SQInteger)strlen(kLoops), "loops.nut", SQFalse)));
        SQInstruction* i = FindOp(_closure(v->Top())->Proto(), row.op, row.iftrue);
        ASSERT_NE(i, nullptr);
        i->a1 = row.offset;
        Buffer b;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &b)));
        sq_pop(v, 1);
        sq_pushinteger(v, 7);
        EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &b)));
        EXPECT_EQ(sq_gettop(v), 1);
        sq_getlasterror(v);
        const SQChar* e = "";
        sq_getstring(v, -1, &e);
        EXPECT_STREQ(e, "invalid or corrupted closure stream");
        sq_settop(v, 0);
    }
}

// With the loops above, every other instruction kind the compiler makes.
const char* kOtherKinds = R"(
class Base {
  x = 1;
  </ tag = "b" />
  function f() { return x; }
  static s = 2;
  constructor() { x = 3; }
}
class Sub extends Base {
  constructor() { base.constructor(); }
  function f() { return base.f() + 1; }
}
out = "";
local up = 5;
local function add(a, b = 2) { up += a; return up + b; }
local function va(...) { return vargv.len(); }
function tail(n) { if (n <= 0) return "t"; return tail(n - 1); }
local a, b, c;
local t = { k = 1, arr = [1, 2, up] };
local s = 0, f = 1.5;
s += t.k; t.k += 2; t.k++; ++t.k; s++; ++s; local p = s++; local q = ++s; t.arr[0] *= 2;
t.arr[1] = up;
out += t.k + s + p + q;
delete t.k;
out += "" + ("arr" in t) + (Sub() instanceof Base) + typeof s + (clone t.arr).len();
out += "" + -s + ~s + !s + (s << 2) + (s & up) + (s | 3) + s * f + s / up + s % up + (s - up) + (s <=> 2);
out += "" + (s == 2) + (s != 3) + (s > up) + (::print == print);
out += add(1) + add(1, 2) + va(1, 2) + Sub().f() + Base.s + tail(3);
local g = gen(3); out += resume g;
local fns = [];
foreach (x in [1, 2, 3]) { if (x == 2) continue; fns.append(function() { return x; }); }
switch (i) { case 3: out += "three"; break; default: out += "other"; }
local ok = no || i > 2, both = no && i;
out += ok + "" + both + fns[0]() + fns[1]();
print(out + "\n");
)";

// Every instruction of the file, in the main function and in the functions, methods and generators
// inside it, each with one operand set to an extreme (a register or flag byte to 0, 1, 254 or 255;
// the wide operand to a sign, byte, word or integer limit): the reader refuses the stream as
// damaged, or what it accepts runs without harm (under a step budget, as a damaged operand may
// loop). A count check that overflowed let a register run past the frame; a foreach whose key
// register was its container's freed the generator it was about to run.
TEST_F(Stream, OperandsAtTheirExtremesAreRefusedOrRunSafely) {
    // Compiled with line instructions; the one kind the compiler does not make, a double move,
    // is made from its first move (the same move twice).
    const std::string every = std::string(kLoops) + kOtherKinds;
    sq_enabledebuginfo(v, SQTrue);
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, every.c_str(), (SQInteger)every.size(), "every.nut", SQFalse)));
    sq_enabledebuginfo(v, SQFalse);
    HSQOBJECT closure;
    sq_getstackobj(v, -1, &closure);
    sq_addref(v, &closure);
    SQFunctionProto* main = _closure(v->Top())->Proto();
    SQInstruction* m = FindOp(main, OP_MOVE);
    ASSERT_NE(m, nullptr);
    *m = SQInstruction{OP_DMOVE, m->a0, m->a0, (uint8_t)m->a1, m->a1};
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_out, "13a1ab0113;132302321024t\n18truetrueinteger3-5-6false20577.51001falsetruefalsetrue25t0three"
                     "truefalse33\n");
    for (int op = 0; op < OP_COUNT; op++) EXPECT_NE(FindOp(main, (uint8_t)op), nullptr) << "no instruction " << op;
    sq_settop(v, 0);

    std::vector<SQInstruction*> all;
    std::vector<SQFunctionProto*> protos{main};
    for (size_t f = 0; f < protos.size(); f++) {
        for (SQInstruction& i : protos[f]->_instructions) all.push_back(&i);
        for (SQObjectPtr& inner : protos[f]->_functions) protos.push_back(_funcproto(inner));
    }
    const uint8_t bytes[] = {0, 1, 254, 255};
    const int32_t wides[] = {-1, 255, 256, 65535, -256, INT32_MAX, INT32_MIN};
    int accepted = 0;
    for (size_t n = 0; n < all.size(); n++) {
        const SQInstruction kept = *all[n];
        for (int field = 0; field < 4; field++) {
            const size_t nvalues = field == 1 ? std::size(wides) : std::size(bytes);
            for (size_t k = 0; k < nvalues; k++) {
                SCOPED_TRACE(testing::Message() << "instruction " << n << " (op " << (int)kept.op << ") a" << field
                                                << " value #" << k);
                SQInstruction& i = *all[n];
                switch (field) {
                    case 0: i.a0 = bytes[k]; break;
                    case 1: i.a1 = wides[k]; break;
                    case 2: i.a2 = bytes[k]; break;
                    default: i.a3 = bytes[k]; break;
                }
                sq_pushobject(v, closure);
                Buffer b;
                ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &b)));
                i = kept;
                sq_settop(v, 0);
                sq_pushinteger(v, 7);
                if (SQ_FAILED(sq_readclosure(v, ReadBuf, &b))) {
                    EXPECT_EQ(sq_gettop(v), 1);
                    sq_getlasterror(v);
                    const SQChar* e = "";
                    sq_getstring(v, -1, &e);
                    EXPECT_STREQ(e, "invalid or corrupted closure stream");
                } else {
                    accepted++;
                    sqx_setstepbudget(v, 20000);
                    sq_pushroottable(v);
                    sq_call(v, 1, SQFalse, SQFalse);
                    sqx_setstepbudget(v, 0);
                }
                sq_settop(v, 0);
            }
        }
    }
    sq_release(v, &closure);
    // Operands the interpreter does not read, and values that stay in range, still load.
    EXPECT_GT(accepted, 0);
}

}  // namespace
