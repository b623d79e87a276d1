// Single-pass compiler from source text to a function prototype.
#pragma once

#include "sqobject.h"

struct SQVM;

// Deepest nesting of statements, expressions and prefix operators the compiler accepts (deep
// levels continue on a helper thread's stack, so any thread can compile this deep).
constexpr int kSQMaxNesting = 5000;
// Deepest nesting of function literals the compiler makes and the closure reader accepts.
constexpr int kSQMaxFunctionNesting = 200;

// Compiles the source read through rd into a closure prototype (OT_FUNCPROTO in out).
// On error fills err with the message and returns false.
bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const SQChar* sourcename, SQObjectPtr& out,
                      bool raiseerror, bool lineinfo);
