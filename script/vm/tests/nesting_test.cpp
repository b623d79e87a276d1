// Nesting limits: every recursive form of the compiler refuses a deep chain with an error instead
// of exhausting the C stack, still accepts ordinary depths, and the closure reader takes back
// whatever the compiler can produce.
#include <gtest/gtest.h>
#include <squirrel.h>

#include "script/vm/tests/mem_stream.h"
#include "script/vm/tests/print_capture.h"

#include <pthread.h>

#include <cstdarg>
#include <cstring>
#include <string>

namespace {

const char* const kTooDeep = "expression too deeply nested";
// Forms that hold registers at every level run out of them first (a frame has 256).
const char* const kTooManyLocals = "internal compiler error: too many locals";

// source = head + open * depth + atom + close * depth
struct Chain {
    const char* name;
    const char* head;
    const char* open;
    const char* atom;
    const char* close;
    int shallow;  // a depth that compiles
    const char* error = kTooDeep;
};

const Chain kChains[] = {
    {"!", "local r = ", "!", "x", "", 30},
    {"unary minus", "local r = ", "- ", "x", "", 30},
    {"~", "local r = ", "~", "x", "", 30},
    {"typeof", "local r = ", "typeof ", "x", "", 30},
    {"clone", "local r = ", "clone ", "x", "", 30},
    {"resume", "local r = ", "resume ", "x", "", 30},
    {"delete", "local r = ", "delete ", "x.y", "", 1},
    {"prefix ++", "local r = ", "++", "x", "", 1},
    {"prefix --", "local r = ", "--", "x", "", 1},
    {"parentheses", "local r = ", "(", "x", ")", 30},
    {"array literals", "local r = ", "[", "x", "]", 30, kTooManyLocals},
    {"table literals", "local r = ", "{a = ", "x", "}", 30, kTooManyLocals},
    {"function literals", "local r = ", "function() { return ", "x", "; }", 30},
    {"lambdas", "local r = ", "@() ", "x", "", 30},
    {"class literals", "local r = ", "class { a = ", "x", " }", 30, kTooManyLocals},
    {"class statements in methods", "", "class C { function f() { ", "x;", " } }", 30},
    {"ternaries", "local r = ", "x ? x : ", "x", "", 30, kTooManyLocals},
    {"nested ternaries", "local r = ", "x ? ", "x", " : x", 30, kTooManyLocals},
    {"assignments", "", "x = ", "x", "", 30},
    {"||", "local r = ", "x || ", "x", "", 30, kTooManyLocals},
    {"&&", "local r = ", "x && ", "x", "", 30, kTooManyLocals},
    {"calls", "local r = ", "f(", "x", ")", 30, kTooManyLocals},
    {"indexing", "local r = ", "a[", "x", "]", 30, kTooManyLocals},
    {"default parameters", "local r = ", "function(p = ", "x", ") {}", 30},
    {"blocks", "", "{ ", "x;", " }", 30},
    {"if", "", "if (x) ", "x;", "", 30},
    {"else if", "", "if (x) x; else ", "x;", "", 30},
    {"while", "", "while (x) ", "x;", "", 30},
    {"do while", "", "do ", "x;", " while (x);", 30},
    {"for", "", "for (;;) ", "x;", "", 30},
    {"foreach", "", "foreach (k in x) ", "x;", "", 30, kTooManyLocals},
    {"switch", "", "switch (x) { case 1: ", "x;", " }", 30, kTooManyLocals},
    {"try", "", "try ", "{ x; }", " catch (e) {}", 30},
    {"catch", "", "try {} catch (e) ", "x;", "", 30, kTooManyLocals},
};

std::string Repeat(const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

std::string Source(const Chain& c, int depth) {
    return c.head + Repeat(c.open, depth) + c.atom + Repeat(c.close, depth) + "\n";
}

class Nesting : public PrintingVm {
public:
    // The compile error, or "" when the source compiles (its closure is popped).
    std::string CompileError(const std::string& src) {
        if (SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "deep", SQFalse))) {
            sq_pop(v, 1);
            return "";
        }
        sq_getlasterror(v);
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        std::string err = s;
        sq_pop(v, 1);
        return err;
    }
};

TEST_F(Nesting, DeepChainsOfEveryFormAreCompileErrors) {
    for (const Chain& c : kChains) {
        EXPECT_EQ(CompileError(Source(c, 20000)), c.error) << c.name;
        EXPECT_EQ(CompileError(Source(c, c.shallow)), "") << c.name;
        EXPECT_EQ(sq_gettop(v), 0) << c.name;
    }
}

// Generated and hand-written scripts nest far less than this; the deep levels run on a helper
// thread's stack, so a thread with a small stack compiles them too and refuses deeper input.
const Chain kDeepForms[] = {
    {"parentheses", "local r = ", "(", "x", ")", 4000},
    {"blocks", "", "{ ", "x;", " }", 4000},
    {"if", "", "if (x) ", "x;", "", 4000},
    {"else if", "", "if (x) x; else ", "x;", "", 4000},
    {"while", "", "while (x) ", "x;", "", 4000},
    {"!", "local r = ", "!", "x", "", 4000},
    {"array literals", "local r = ", "[", "x", "]", 200},
};

TEST_F(Nesting, DeepNestingCompiles) {
    for (const Chain& c : kDeepForms) EXPECT_EQ(CompileError(Source(c, c.shallow)), "") << c.name;
}

TEST_F(Nesting, DeepNestingOnASmallStackCompilesOrIsRefused) {
    struct Job {
        Nesting* t;
        std::string deep, refused;
        static void* Run(void* p) {
            auto* job = static_cast<Job*>(p);
            job->deep = job->t->CompileError(Source(kDeepForms[0], 4000));
            job->refused = job->t->CompileError(Source(kDeepForms[0], 20000));
            return nullptr;
        }
    } job{this, "?", "?"};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, &Job::Run, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.deep, "");
    EXPECT_EQ(job.refused, kTooDeep);
}

TEST_F(Nesting, DeepChainInsideCompilestringIsACatchableError) {
    std::string deep = Repeat("!", 20000) + "1";
    std::string src = "try { compilestring(\"" + deep + "\"); } catch (e) { print(e); }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "t", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(g_out, kTooDeep);
    sq_settop(v, 0);
}

// Lambdas nest one level per function, so the compiler makes functions nested far deeper than
// statement forms allow; the reader must take back what was written.
TEST_F(Nesting, DeepestCompiledFunctionsRoundTrip) {
    int depth = 1;
    while (CompileError("return " + Repeat("@() ", depth * 2) + "7") == "") depth *= 2;
    for (int step = depth / 2; step > 0; step /= 2) {
        if (CompileError("return " + Repeat("@() ", depth + step) + "7") == "") depth += step;
    }
    ASSERT_GT(depth, 150);
    std::string src = "return " + Repeat("@() ", depth) + "7";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "t", SQFalse)));
    Buffer b;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &b)));
    sq_settop(v, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &b)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    for (int i = 0; i < depth; i++) {
        ASSERT_EQ(sq_gettype(v, -1), OT_CLOSURE) << i;
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << i;
        sq_remove(v, -2);
    }
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 7);
    sq_settop(v, 0);
}

}  // namespace
