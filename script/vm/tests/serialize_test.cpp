// Compiled-closure streams: round trips and refusal of damaged streams.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/mem_stream.h"
#include "script/vm/tests/print_capture.h"

#include <cstdarg>
#include <cstring>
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

}  // namespace
