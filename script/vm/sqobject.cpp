// Object base: destruction queue, weak references, type names.
#include "sqobject.h"

#include "sqstate.h"

namespace {
// Objects whose count reached zero while another object was being destroyed, chained through
// their (then unused) ring link, so long chains of objects neither recurse nor allocate.
thread_local SQGCLink* t_pending = nullptr;
thread_local bool t_destroying = false;
}  // namespace

static void sq_freeone(SQRefCounted* o) {
    if (o->_weakref) {
        o->_weakref->_obj._type = OT_NULL;
        o->_weakref->_obj._unVal.raw = 0;
        o->_weakref = nullptr;
    }
    o->Free();
}

void sq_scrubafter(SQRefCounted* dead, SQObjectPtr* r, SQObjectPtr* e) {
    sq_destroyobject(dead);
    sq_scrub(r, e);
}

void sq_destroyobject(SQRefCounted* o) {
    o->Unlink();
    if (t_destroying) {
        o->_gcnext = t_pending;
        t_pending = o;
        return;
    }
    t_destroying = true;
    sq_freeone(o);
    while (t_pending) {
        auto* p = static_cast<SQRefCounted*>(t_pending);
        t_pending = p->_gcnext;
        p->_gcnext = nullptr;
        sq_freeone(p);
    }
    t_destroying = false;
}

SQRefCounted::~SQRefCounted() = default;

SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
    if (!_weakref) {
        _weakref = new SQWeakRef;
        _weakref->_obj._type = type;
        _weakref->_obj._unVal.raw = 0;
        _weakref->_obj._unVal.pRefCounted = this;
    }
    return _weakref;
}

SQWeakRef::~SQWeakRef() {
    if (ISREFCOUNTED(_obj._type) && _obj._unVal.pRefCounted) _obj._unVal.pRefCounted->_weakref = nullptr;
}

const char* sq_typename(SQObjectType t) {
    switch (t) {
        case OT_NULL:
            return "null";
        case OT_INTEGER:
            return "integer";
        case OT_FLOAT:
            return "float";
        case OT_BOOL:
            return "bool";
        case OT_STRING:
            return "string";
        case OT_TABLE:
            return "table";
        case OT_ARRAY:
            return "array";
        case OT_USERDATA:
            return "userdata";
        case OT_CLOSURE:
            return "function";
        case OT_NATIVECLOSURE:
            return "function";
        case OT_GENERATOR:
            return "generator";
        case OT_USERPOINTER:
            return "userpointer";
        case OT_THREAD:
            return "thread";
        case OT_FUNCPROTO:
            return "function";
        case OT_CLASS:
            return "class";
        case OT_INSTANCE:
            return "instance";
        case OT_WEAKREF:
            return "weakref";
        case OT_OUTER:
            return "outer";
    }
    return "unknown";
}

SQInteger sq_typebit(SQObjectType t) {
    SQUnsignedInteger raw = _RAW_TYPE((SQUnsignedInteger)t);
    SQInteger i = 0;
    while (raw > 1) {
        raw >>= 1;
        i++;
    }
    return i;
}
