// Compiled-closure streams (placeholder until the format lands).
#include "sqvm.h"

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC, SQUserPointer) { return sq_throwerror(v, "cannot serialize a closure"); }
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC, SQUserPointer) { return sq_throwerror(v, "invalid stream"); }
