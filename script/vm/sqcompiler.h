// Single-pass compiler from source text to a function prototype.
#pragma once

#include "sqobject.h"

struct SQVM;

// Compiles the source read through rd into a closure prototype (OT_FUNCPROTO in out).
// On error fills err with the message and returns false.
bool sq_compilesource(SQVM* v, SQLEXREADFUNC rd, SQUserPointer up, const SQChar* sourcename, SQObjectPtr& out,
                      bool raiseerror, bool lineinfo);
