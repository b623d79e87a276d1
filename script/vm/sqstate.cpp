// Shared state and the cycle collector.
#include "sqstate.h"

#include "sqvm.h"

static const char* const kMetaNames[MT_LAST] = {
    "_add",   "_sub", "_mul",  "_div",    "_unm",     "_modulo",  "_set",      "_get",       "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() : _strings(this) {
    for (int i = 0; i < MT_LAST; i++) _metamethodnames[i] = Str(kMetaNames[i]);
    _constructorname = Str("constructor");
    _thisname = Str("this");
    _vargvname = Str("vargv");
    _registry = SQObjectPtr(OT_TABLE, sq_newtable_obj(this));
    _consts = SQObjectPtr(OT_TABLE, sq_newtable_obj(this));
}

SQSharedState::~SQSharedState() {
    _closing = true;
    _registry.Null();
    _consts.Null();
    for (auto& d : _defaultdelegates) d.Null();
    CollectGarbage();
    // Whatever is left is only held from outside (references never released): break it up so
    // every release hook runs, then detach it from this state.
    std::vector<SQObjectPtr> hold;
    for (SQRefCounted* o = _gcfirst; o; o = o->_gcnext) hold.emplace_back(o->GetType(), o);
    for (auto& h : hold) {
        if (h._type == OT_INSTANCE) _instance(h)->RunHook();
        if (h._type == OT_USERDATA) _userdata(h)->RunHook();
        _refcounted(h)->Clear();
    }
    hold.clear();
    while (_gcfirst) Unlink(_gcfirst);
    for (auto& m : _metamethodnames) m.Null();
    _constructorname.Null();
    _thisname.Null();
    _vargvname.Null();
}

void SQSharedState::Link(SQRefCounted* o) {
    o->_gcstate = this;
    o->_gcprev = nullptr;
    o->_gcnext = _gcfirst;
    if (_gcfirst) _gcfirst->_gcprev = o;
    _gcfirst = o;
}

void SQSharedState::Unlink(SQRefCounted* o) {
    if (o->_gcprev)
        o->_gcprev->_gcnext = o->_gcnext;
    else
        _gcfirst = o->_gcnext;
    if (o->_gcnext) o->_gcnext->_gcprev = o->_gcprev;
    o->_gcnext = o->_gcprev = nullptr;
    o->_gcstate = nullptr;
}

SQTable* SQSharedState::DefaultDelegate(SQObjectType t) {
    const SQObjectPtr& d = _defaultdelegates[sq_typebit(t)];
    return d._type == OT_TABLE ? _table(d) : nullptr;
}

namespace {
constexpr SQUnsignedInteger kReachable = 0x80000000u;

// Counts the references collectable objects hold to each other.
struct SubtractInternal : SQGCVisitor {
    void Visit(const SQObject& o) override {
        if (ISREFCOUNTED(o._type) && o._unVal.pRefCounted->_gcstate) o._unVal.pRefCounted->_gcrefs--;
    }
};

struct MarkReachable : SQGCVisitor {
    std::vector<SQRefCounted*>* work;
    void Visit(const SQObject& o) override {
        if (!ISREFCOUNTED(o._type)) return;
        SQRefCounted* r = o._unVal.pRefCounted;
        if (r->_gcstate && !(r->_gcrefs & kReachable)) {
            r->_gcrefs = kReachable;
            work->push_back(r);
        }
    }
};
}  // namespace

// Trial deletion: an object whose count is not explained by references from other collectable
// objects is held from outside (a stack, the C side, the state) and is a root; everything not
// reachable from the roots is garbage in a cycle and is broken up.
SQInteger SQSharedState::CollectGarbage(SQObjectPtr* resurrected) {
    if (_gccollecting) return 0;
    _gccollecting++;
    for (SQRefCounted* o = _gcfirst; o; o = o->_gcnext) o->_gcrefs = o->_uiRef;
    SubtractInternal sub;
    for (SQRefCounted* o = _gcfirst; o; o = o->_gcnext) o->Traverse(sub);
    std::vector<SQRefCounted*> work;
    for (SQRefCounted* o = _gcfirst; o; o = o->_gcnext) {
        if (o->_gcrefs != 0) {
            o->_gcrefs = kReachable;
            work.push_back(o);
        }
    }
    MarkReachable mark;
    mark.work = &work;
    while (!work.empty()) {
        SQRefCounted* o = work.back();
        work.pop_back();
        o->Traverse(mark);
    }
    std::vector<SQObjectPtr> dead;
    for (SQRefCounted* o = _gcfirst; o; o = o->_gcnext) {
        if (!(o->_gcrefs & kReachable)) dead.emplace_back(o->GetType(), o);
    }
    SQInteger n = (SQInteger)dead.size();
    if (resurrected) {
        // Hand the unreachable objects back instead of freeing them.
        if (n > 0) {
            SQArray* a = sq_newarray_obj(this, 0);
            *resurrected = SQObjectPtr(OT_ARRAY, a);
            for (auto& d : dead) a->Append(d);
        }
        dead.clear();
        _gccollecting--;
        return n;
    }
    for (auto& d : dead) _refcounted(d)->Clear();
    dead.clear();
    _gccollecting--;
    return n;
}
