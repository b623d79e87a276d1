// Single-pass compiler from source text to a function prototype.
#pragma once

#include "sqobject.h"

struct SQVM;

// Deepest nesting of statements, expressions and prefix operators the compiler accepts. A function
// literal nests one level at least, so the closure reader accepts functions nested this deep.
constexpr int kSQMaxNesting = 200;

// Compiles the source read through rd into a closure prototype (OT_FUNCPROTO in out).
// On error fills err with the message and returns false.
bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const SQChar* sourcename, SQObjectPtr& out,
                      bool raiseerror, bool lineinfo);
