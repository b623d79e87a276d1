// Object base: destruction queue, weak references, type names.
#include "sqobject.h"

#include "sqstate.h"

namespace {
// Objects whose count reached zero while another object was being destroyed.
thread_local std::vector<SQRefCounted*>* t_pending = nullptr;
}  // namespace

static void sq_freeone(SQRefCounted* o) {
    if (o->_weakref) {
        o->_weakref->_obj._type = OT_NULL;
        o->_weakref->_obj._unVal.raw = 0;
        o->_weakref = nullptr;
    }
    if (o->_gcstate) o->_gcstate->Unlink(o);
    o->Free();
}

void sq_destroyobject(SQRefCounted* o) {
    if (t_pending) {
        t_pending->push_back(o);
        return;
    }
    std::vector<SQRefCounted*> pending;
    t_pending = &pending;
    sq_freeone(o);
    while (!pending.empty()) {
        SQRefCounted* p = pending.back();
        pending.pop_back();
        sq_freeone(p);
    }
    t_pending = nullptr;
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
