// Registration helpers of the standard libraries.
#include "script/stdlib/reg.h"

namespace sqstd {

namespace {
// Only its address is used, as the regex class's type tag, one per process.
char rex_tag;
}

SQUserPointer RexTag() {
    return &rex_tag;
}

// Makes a negative index absolute so it stays valid while values are pushed: with top 3, -1
// becomes 3.
static SQInteger Absolute(HSQUIRRELVM v, SQInteger idx) {
    return idx < 0 ? sq_gettop(v) + idx + 1 : idx;
}

void RegisterFunctions(HSQUIRRELVM v, SQInteger idx, const Function* fns, size_t count) {
    idx = Absolute(v, idx);
    for (size_t i = 0; i < count; ++i) {
        const Function& f = fns[i];
        sq_pushstring(v, f.name, -1);
        sq_newclosure(v, f.f, 0);
        // The parameter check is skipped only when both nparams and typemask are unset.
        if (f.nparams != 0 || f.typemask) sq_setparamscheck(v, f.nparams, f.typemask);
        sq_setnativeclosurename(v, -1, f.name);
        // Pops the name and closure, leaving the stack as it was.
        sq_newslot(v, idx, SQFalse);
    }
}

bool PushRegistryValue(HSQUIRRELVM v, const char* key) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, key, -1);
    if (SQ_FAILED(sq_rawget(v, -2))) {
        sq_settop(v, top);
        return false;
    }
    // Drops the registry table so only the value stays above the old top.
    sq_remove(v, -2);
    return true;
}

SQRESULT DeclareClass(HSQUIRRELVM v, SQInteger table_idx, const char* name, const char* key,
                      const char* base_key, SQUserPointer tag, const Function* methods, size_t count) {
    table_idx = Absolute(v, table_idx);
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, key, -1);
    if (base_key) {
        if (!PushRegistryValue(v, base_key)) {
            sq_settop(v, top);
            return sq_throwerror(v, "invalid base type");
        }
        // Pops the base pushed just above and derives from it; the stack is now registry, key,
        // class.
        sq_newclass(v, SQTrue);
    } else {
        sq_newclass(v, SQFalse);
    }
    sq_settypetag(v, -1, tag);
    RegisterFunctions(v, -1, methods, count);
    if (name) {
        sq_pushstring(v, name, -1);
        // Pushes a copy so the class stays on the stack for the registry slot below.
        sq_push(v, -2);
        sq_newslot(v, table_idx, SQFalse);
    }
    // Stores registry[key] = class; settop then drops the registry table.
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, top);
    return SQ_OK;
}

}  // namespace sqstd
