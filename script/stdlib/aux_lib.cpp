// The aux library: error handlers that print through the VM's print functions, and the
// call-stack dump they use.
#include "sqstdaux.h"

namespace {

// Error output prefers the VM's error function and falls back to its print function. A null result
// makes every caller below print nothing.
SQPRINTFUNCTION ErrorPrinter(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    return pf ? pf : sq_getprintfunc(v);
}

// Prints the value on top of the stack as the local called name. Only null, integer, float, string
// and bool show their value; every other type shows just its type name. The value stays on the
// stack for the caller to remove.
void PrintLocal(HSQUIRRELVM v, SQPRINTFUNCTION pf, const SQChar* name) {
    switch (sq_gettype(v, -1)) {
        case OT_NULL:
            pf(v, "[%s] NULL\n", name);
            break;
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, -1, &i);
            // Cast to int so the argument matches the %d conversion.
            pf(v, "[%s] %d\n", name, static_cast<int>(i));
            break;
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, -1, &f);
            pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
            break;
        }
        case OT_USERPOINTER:
            pf(v, "[%s] USERPOINTER\n", name);
            break;
        case OT_STRING: {
            const SQChar* s = nullptr;
            sq_getstring(v, -1, &s);
            // A failed read leaves s null, which prints as an empty string.
            pf(v, "[%s] \"%s\"\n", name, s ? s : "");
            break;
        }
        case OT_TABLE:
            pf(v, "[%s] TABLE\n", name);
            break;
        case OT_ARRAY:
            pf(v, "[%s] ARRAY\n", name);
            break;
        case OT_CLOSURE:
            pf(v, "[%s] CLOSURE\n", name);
            break;
        case OT_NATIVECLOSURE:
            pf(v, "[%s] NATIVECLOSURE\n", name);
            break;
        case OT_GENERATOR:
            pf(v, "[%s] GENERATOR\n", name);
            break;
        case OT_USERDATA:
            pf(v, "[%s] USERDATA\n", name);
            break;
        case OT_THREAD:
            pf(v, "[%s] THREAD\n", name);
            break;
        case OT_CLASS:
            pf(v, "[%s] CLASS\n", name);
            break;
        case OT_INSTANCE:
            pf(v, "[%s] INSTANCE\n", name);
            break;
        case OT_WEAKREF:
            pf(v, "[%s] WEAKREF\n", name);
            break;
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v, -1, &b);
            pf(v, "[%s] %s\n", name, b ? "true" : "false");
            break;
        }
        default:
            pf(v, "[%s] ?\n", name);
            break;
    }
}

// Installed as the VM's error handler. Argument 2 is the thrown error and is printed only when it
// is a string; any other value, or none, prints as unknown. Returning 0 pushes no result.
SQInteger PrintError(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = ErrorPrinter(v);
    if (!pf) return 0;
    const SQChar* err = nullptr;
    if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &err)) && err) {
        pf(v, "\nAN ERROR HAS OCCURED [%s]\n", err);
    } else {
        pf(v, "\nAN ERROR HAS OCCURED [unknown]\n");
    }
    sqstd_printcallstack(v);
    return 0;
}

// The compiler error callback. A null source or description prints as an empty string, so the
// format never receives null.
void CompilerError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                   SQInteger column) {
    SQPRINTFUNCTION pf = ErrorPrinter(v);
    if (pf)
        pf(v, "%s line = (%d) column = (%d) : error %s\n", source ? source : "", static_cast<int>(line),
           static_cast<int>(column), desc ? desc : "");
}

}  // namespace

// Level 0 is the caller of this function (the error handler itself when reporting an error).
extern "C" void sqstd_printcallstack(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = ErrorPrinter(v);
    if (!pf) return;
    SQStackInfos si;
    pf(v, "\nCALLSTACK\n");
    // Frames are listed from level 1 upward until sq_stackinfos fails. level ends one past the
    // last listed frame, and the locals dump below uses it as its bound.
    SQInteger level = 1;
    while (SQ_SUCCEEDED(sq_stackinfos(v, level, &si))) {
        const SQChar* fn = si.funcname ? si.funcname : "unknown";
        const SQChar* src = si.source ? si.source : "unknown";
        pf(v, "*FUNCTION [%s()] %s line [%d]\n", fn, src, static_cast<int>(si.line));
        ++level;
    }
    pf(v, "\nLOCALS\n");
    // Locals are shown for at most the first 10 levels. sq_getlocal pushes each local's value, so
    // the top is saved before and restored after every lookup, leaving the stack height unchanged
    // however the loop ends.
    for (SQInteger lv = 0; lv < level && lv < 10; ++lv) {
        for (SQUnsignedInteger seq = 0;; ++seq) {
            SQInteger top = sq_gettop(v);
            const SQChar* name = sq_getlocal(v, static_cast<SQUnsignedInteger>(lv), seq);
            if (!name) {
                sq_settop(v, top);
                break;
            }
            PrintLocal(v, pf, name);
            sq_settop(v, top);
        }
    }
}

// sq_seterrorhandler takes the PrintError closure pushed just before it from the top of the stack,
// so these two calls must stay in this order.
extern "C" void sqstd_seterrorhandlers(HSQUIRRELVM v) {
    sq_setcompilererrorhandler(v, CompilerError);
    sq_newclosure(v, PrintError, 0);
    sq_seterrorhandler(v);
}
