// Values and the reference-counted object base shared by every part of the VM.
#pragma once

#include <squirrel.h>

#include "sqalloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

struct SQSharedState;
struct SQWeakRef;
struct SQGCVisitor;

#define sq_rawtype(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _generator(o) ((o)._unVal.pGenerator)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _thread(o) ((o)._unVal.pThread)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _class(o) ((o)._unVal.pClass)
#define _instance(o) ((o)._unVal.pInstance)
#define _delegable(o) ((o)._unVal.pDelegable)
#define _weakref(o) ((o)._unVal.pWeakRef)
#define _outer(o) ((o)._unVal.pOuter)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _rawval(o) ((o)._unVal.raw)

// Links of the shared state's ring of collectable objects; both null when the object is on no
// ring (strings, weak references, an object being destroyed).
struct SQGCLink {
    SQGCLink* _gcnext = nullptr;
    SQGCLink* _gcprev = nullptr;
    bool OnRing() const { return _gcnext != nullptr; }
    // Inserts this after pos.
    void LinkAfter(SQGCLink* pos) {
        _gcprev = pos;
        _gcnext = pos->_gcnext;
        pos->_gcnext->_gcprev = this;
        pos->_gcnext = this;
    }
    void Unlink() {
        if (!_gcnext) return;
        _gcprev->_gcnext = _gcnext;
        _gcnext->_gcprev = _gcprev;
        _gcnext = _gcprev = nullptr;
    }
};

// Every heap object (32 bytes: vtable, ring links, count, collector scratch and a flag).
// Objects that can hold references to other objects (containers) are on their shared state's
// ring so the cycle collector can find unreachable cycles. Few objects have a weak reference, so
// it is kept in a side table and the object only knows whether it has one.
struct SQRefCounted : SQGCLink {
    SQUnsignedInteger _uiRef = 0;
    static constexpr SQUnsignedInteger kGCStale = 0x7FFFFFFEu;  // no count taken yet
    uint32_t _gcrefs : 31 = kGCStale;  // scratch for the cycle collector (counts stay far below)
    uint32_t _hasweakref : 1 = 0;
    virtual ~SQRefCounted();
    // Objects live in the small-object lists (sized delete: the destructor passes the size).
    static void* operator new(size_t n) { return sq_vmalloc(n); }
    static void operator delete(void* p, size_t n) { sq_vmfree(p, n); }
    static void* operator new(size_t, void* at) noexcept { return at; }
    static void operator delete(void*, void*) noexcept {}
    // Reports every counted reference this object holds (cycle collector).
    virtual void Traverse(SQGCVisitor&) {}
    // Drops every reference this object holds (breaking a dead cycle); must not allocate.
    virtual void Clear() {}
    virtual SQObjectType GetType() const = 0;
    // Frees the memory (objects allocated with a trailing buffer override it).
    virtual void Free() { delete this; }
    SQWeakRef* GetWeakRef(SQObjectType type);
};

// Destroys an object whose count reached zero; nested releases are queued so that long chains
// of objects do not recurse deeply.
void sq_destroyobject(SQRefCounted* o);

inline void sq_addref_raw(const SQObject& o) {
    if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
}
inline void sq_release_raw(const SQObject& o) {
    if (ISREFCOUNTED(o._type)) {
        SQRefCounted* r = o._unVal.pRefCounted;
        if (--r->_uiRef == 0) sq_destroyobject(r);
    }
}

// A counted value: the internal form of HSQOBJECT.
struct SQObjectPtr : public SQObject {
    SQObjectPtr() {
        _type = OT_NULL;
        _unVal.raw = 0;
    }
    SQObjectPtr(const SQObjectPtr& o) {
        _type = o._type;
        _unVal = o._unVal;
        sq_addref_raw(*this);
    }
    SQObjectPtr(SQObjectPtr&& o) noexcept {
        _type = o._type;
        _unVal = o._unVal;
        o._type = OT_NULL;
        o._unVal.raw = 0;
    }
    SQObjectPtr(const SQObject& o) {
        _type = o._type;
        _unVal = o._unVal;
        sq_addref_raw(*this);
    }
    SQObjectPtr(SQObjectType t, SQRefCounted* p) {
        _unVal.raw = 0;
        _type = t;
        _unVal.pRefCounted = p;
        p->_uiRef++;
    }
    explicit SQObjectPtr(SQInteger n) {
        _unVal.raw = 0;
        _type = OT_INTEGER;
        _unVal.nInteger = n;
    }
    explicit SQObjectPtr(SQFloat f) {
        _unVal.raw = 0;
        _type = OT_FLOAT;
        _unVal.fFloat = f;
    }
    static SQObjectPtr Bool(bool b) {
        SQObjectPtr r;
        r._type = OT_BOOL;
        r._unVal.nInteger = b ? 1 : 0;
        return r;
    }
    static SQObjectPtr UserPointer(SQUserPointer p) {
        SQObjectPtr r;
        r._type = OT_USERPOINTER;
        r._unVal.pUserPointer = p;
        return r;
    }
    ~SQObjectPtr() { sq_release_raw(*this); }
    SQObjectPtr& operator=(const SQObjectPtr& o) {
        SQObject old = *this;
        _type = o._type;
        _unVal = o._unVal;
        sq_addref_raw(*this);
        sq_release_raw(old);
        return *this;
    }
    SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) {
            SQObject old = *this;
            _type = o._type;
            _unVal = o._unVal;
            o._type = OT_NULL;
            o._unVal.raw = 0;
            sq_release_raw(old);
        }
        return *this;
    }
    SQObjectPtr& operator=(const SQObject& o) {
        SQObject old = *this;
        _type = o._type;
        _unVal = o._unVal;
        sq_addref_raw(*this);
        sq_release_raw(old);
        return *this;
    }
    void Null() {
        SQObject old = *this;
        _type = OT_NULL;
        _unVal.raw = 0;
        sq_release_raw(old);
    }
    void SetInt(SQInteger n) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_INTEGER;
        _unVal.raw = 0;
        _unVal.nInteger = n;
    }
    void SetFloat(SQFloat f) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_FLOAT;
        _unVal.raw = 0;
        _unVal.fFloat = f;
    }
    void SetBool(bool b) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_BOOL;
        _unVal.raw = 0;
        _unVal.nInteger = b ? 1 : 0;
    }
};

__attribute__((noinline)) void sq_scrubafter(SQRefCounted* dead, SQObjectPtr* r, SQObjectPtr* e);

// Nulls the slots [r, e) (a frame being left), releasing what they held. Out of line: inlined in
// the interpreter loop the pointers would live in spilled stack slots. A slot is nulled by one
// 16-byte store and only a counted value's payload is read; a value whose count reaches zero is
// destroyed by sq_scrubafter, which then goes on with the rest, so this loop saves no registers.
__attribute__((noinline)) inline void sq_scrub(SQObjectPtr* r, SQObjectPtr* e) {
    static_assert(sizeof(SQObject) == 16);
#if defined(__SSE2__)
    const __m128i null = _mm_set_epi32(0, 0, 0, (int)OT_NULL);
#define SQ_NULLSLOT(p) _mm_storeu_si128(reinterpret_cast<__m128i*>(static_cast<SQObject*>(p)), null)
#else
#define SQ_NULLSLOT(p) ((p)->_type = OT_NULL, (p)->_unVal.raw = 0)
#endif
    for (; r < e; ++r) {
        if (ISREFCOUNTED(r->_type)) {
            SQRefCounted* o = r->_unVal.pRefCounted;
            SQ_NULLSLOT(r);
            if (--o->_uiRef == 0) {
                sq_scrubafter(o, r + 1, e);
                return;
            }
        } else {
            SQ_NULLSLOT(r);
        }
    }
#undef SQ_NULLSLOT
}

inline bool sq_isfalse(const SQObject& o) {
    switch (o._type) {
        case OT_NULL:
            return true;
        case OT_INTEGER:
        case OT_BOOL:
            return o._unVal.nInteger == 0;
        case OT_FLOAT:
            return o._unVal.fFloat == 0.0f;
        default:
            return false;
    }
}

// Identity of two values as table keys and for ==: same type and same raw payload.
inline bool sq_rawequal(const SQObject& a, const SQObject& b) {
    return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

inline SQFloat sq_tofloat(const SQObject& o) {
    return o._type == OT_INTEGER ? (SQFloat)o._unVal.nInteger : o._unVal.fFloat;
}
// A float out of the integer range (or NaN) becomes INT_MIN, as the x86 conversion gives it.
inline SQInteger sq_floattoint(SQFloat f) {
    return f >= -2147483648.0f && f < 2147483648.0f ? (SQInteger)f : INT32_MIN;
}
inline SQInteger sq_toint(const SQObject& o) {
    return o._type == OT_FLOAT ? sq_floattoint(o._unVal.fFloat) : o._unVal.nInteger;
}

const char* sq_typename(SQObjectType t);

// Weak reference: does not count; the target clears it when it dies.
struct SQWeakRef : SQRefCounted {
    SQObject _obj;
    SQObjectType GetType() const override { return OT_WEAKREF; }
    ~SQWeakRef() override;
};

// Cycle-collector visitor: told about each counted reference an object holds.
struct SQGCVisitor {
    virtual void Visit(const SQObject& o) = 0;
    // Empty slots an object's walk passed without a visit (a table's free nodes): with the visits,
    // the work a collection pays for.
    int64_t passed = 0;
    virtual ~SQGCVisitor() = default;
};

template <class T>
inline T* sq_new_gc(SQSharedState* ss, T* o);
