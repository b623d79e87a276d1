// Object base: destruction queue, weak references, type names.
#include "sqobject.h"

#include "sqstate.h"

#include <mutex>
#include <unordered_map>

namespace {
// Objects whose count reached zero while another object was being destroyed, chained through
// their (then unused) ring link, so long chains of objects neither recurse nor allocate.
thread_local SQGCLink* t_pending = nullptr;
// Set while the outermost sq_destroyobject is draining its queue; any destruction that starts
// during that time is only pushed onto t_pending.
thread_local bool t_destroying = false;
}  // namespace

namespace {
// Weak references by target, for the few objects that have one (any thread's objects).
struct WeakTable {
    std::mutex lock;
    std::unordered_map<const SQRefCounted*, SQWeakRef*> refs;
};
WeakTable& Weak() {
    static auto* w = new WeakTable;  // never destroyed: objects may die during exit
    return *w;
}

// The weak reference to o, taken out of the table.
SQWeakRef* TakeWeakRef(const SQRefCounted* o) {
    WeakTable& w = Weak();
    std::lock_guard<std::mutex> g(w.lock);
    auto it = w.refs.find(o);
    if (it == w.refs.end()) return nullptr;
    SQWeakRef* r = it->second;
    w.refs.erase(it);
    return r;
}
}  // namespace

static void sq_freeone(SQRefCounted* o) {
    // A dying target nulls its weak reference so holders then read null rather than a freed
    // pointer. The entry is taken out first, and with _obj nulled, a later ~SQWeakRef touches
    // neither the table nor this object.
    if (o->_hasweakref) {
        o->_hasweakref = 0;
        if (SQWeakRef* r = TakeWeakRef(o)) {
            r->_obj._type = OT_NULL;
            r->_obj._unVal.raw = 0;
        }
    }
    o->Free();
}

void sq_scrubafter(SQRefCounted* dead, SQObjectPtr* r, SQObjectPtr* e) {
    sq_destroyobject(dead);
    sq_scrub(r, e);
}

void sq_destroyobject(SQRefCounted* o) {
    // Leaves the ring first, so _gcnext is free to serve as the pending-queue link and the cycle
    // collector no longer sees an object that is being freed.
    o->Unlink();
    // Reached from inside another object's Free, when a member's count hit zero: queue it and
    // return, so the stack depth stays at one. The queue is last in, first out.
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
static_assert(sizeof(SQRefCounted) == 32, "an object header is 32 bytes");

SQWeakRef* SQRefCounted::GetWeakRef(SQObjectType type) {
    WeakTable& w = Weak();
    std::lock_guard<std::mutex> g(w.lock);
    // An object keeps at most one weak reference; a repeated request returns the same one, found
    // under the lock.
    if (_hasweakref) return w.refs.at(this);
    auto* r = new SQWeakRef;
    r->_obj._type = type;
    r->_obj._unVal.raw = 0;
    r->_obj._unVal.pRefCounted = this;
    try {
        w.refs.emplace(this, r);
    } catch (...) {
        // Nulled before delete so that ~SQWeakRef skips TakeWeakRef, which would try to lock
        // w.lock while it is already held here.
        r->_obj._type = OT_NULL;
        delete r;
        throw;
    }
    _hasweakref = 1;
    return r;
}

SQWeakRef::~SQWeakRef() {
    // The target is still alive: clear its flag and drop its entry, so the target's later death
    // does not reach this freed reference.
    if (ISREFCOUNTED(_obj._type) && _obj._unVal.pRefCounted) {
        SQRefCounted* o = _obj._unVal.pRefCounted;
        o->_hasweakref = 0;
        TakeWeakRef(o);
    }
}

const char* sq_typename(SQObjectType t) {
    // Function prototypes and both closure kinds share the name "function"; a value outside the
    // enum gets "unknown".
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
    // Returns the index of the highest set bit of the raw type: raw 32 shifts five times and gives
    // 5; raw 0 or 1 gives 0.
    SQUnsignedInteger raw = _RAW_TYPE((SQUnsignedInteger)t);
    SQInteger i = 0;
    while (raw > 1) {
        raw >>= 1;
        i++;
    }
    return i;
}
