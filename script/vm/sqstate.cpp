// Shared state and the cycle collector.
#include "sqstate.h"

#include "sqvm.h"

static const char* const kMetaNames[MT_LAST] = {
    "_add",   "_sub", "_mul",  "_div",    "_unm",     "_modulo",  "_set",      "_get",       "_typeof",
    "_nexti", "_cmp", "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};

SQSharedState::SQSharedState() : _strings(this) {
    _gcring._gcnext = _gcring._gcprev = &_gcring;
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
    for (SQGCLink* l = _gcring._gcnext; l != &_gcring; l = l->_gcnext) {
        auto* o = static_cast<SQRefCounted*>(l);
        hold.emplace_back(o->GetType(), o);
    }
    for (auto& h : hold) {
        if (h._type == OT_INSTANCE) _instance(h)->RunHook();
        if (h._type == OT_USERDATA) _userdata(h)->RunHook();
        _refcounted(h)->Clear();
    }
    hold.clear();
    while (_gcring._gcnext != &_gcring) _gcring._gcnext->Unlink();
    for (auto& m : _metamethodnames) m.Null();
    _constructorname.Null();
    _thisname.Null();
    _vargvname.Null();
}

SQTable* SQSharedState::DefaultDelegate(SQObjectType t) {
    const SQObjectPtr& d = _defaultdelegates[sq_typebit(t)];
    return d._type == OT_TABLE ? _table(d) : nullptr;
}

namespace {
constexpr SQUnsignedInteger kStale = SQRefCounted::kGCStale;
constexpr SQUnsignedInteger kUnreachable = 0x7FFFFFFFu;

// Takes the references collectable objects hold to each other off their scratch counts, taking
// each object's count the first time it is met.
struct SubtractInternal : SQGCVisitor {
    int64_t visits = 0;
    void Visit(const SQObject& o) override {
        visits++;
        if (!ISREFCOUNTED(o._type)) return;
        SQRefCounted* r = o._unVal.pRefCounted;
        if (!r->OnRing()) return;
        if (r->_gcrefs == kStale) r->_gcrefs = r->_uiRef;
        r->_gcrefs--;
    }
};

// Called for each reference of an object known to be reachable: what it refers to is reachable
// too. An object already set aside (and held) goes back to the tail of the ring, where the scan
// meets it.
struct MarkReachable : SQGCVisitor {
    SQGCLink* ring;
    SQInteger aside = 0;
    void Visit(const SQObject& o) override {
        if (!ISREFCOUNTED(o._type)) return;
        SQRefCounted* r = o._unVal.pRefCounted;
        if (!r->OnRing()) return;
        if (r->_gcrefs == kUnreachable) {
            r->Unlink();
            r->LinkAfter(ring->_gcprev);
            r->_gcrefs = 1;
            r->_uiRef--;
            aside--;
        } else if (r->_gcrefs == 0) {
            r->_gcrefs = 1;  // still ahead of the scan
        }
    }
};

void MoveAll(SQGCLink* from, SQGCLink* to) {
    while (from->_gcnext != from) {
        auto* o = static_cast<SQRefCounted*>(from->_gcnext);
        o->Unlink();
        o->LinkAfter(to);
        o->_gcrefs = kStale;
    }
}
}  // namespace

// Trial deletion: an object whose count is not explained by references from other collectable
// objects is held from outside (a stack, the C side, the state) and is a root. One scan of the
// ring sets aside (and holds) objects with no such count and brings back those a reachable
// object refers to; what stays aside is garbage in cycles and is broken up. The passes touch
// each object as few times as they can (a pass over a large heap costs a cache miss per object),
// and nothing here allocates, so a collection also works when memory is short.
SQInteger SQSharedState::CollectGarbage(SQObjectPtr* resurrected) {
    if (_gccollecting) return 0;
    _gccollecting++;
    SQGCLink* ring = &_gcring;
    SubtractInternal sub;
    int64_t walked = 0;
    for (SQGCLink* l = ring->_gcnext; l != ring; l = l->_gcnext) {
        auto* o = static_cast<SQRefCounted*>(l);
        if (o->_gcrefs == kStale) o->_gcrefs = o->_uiRef;
        o->Traverse(sub);
        walked++;
    }
    // due at the next step (no thread to raise on here)
    if (_budgeted)
        _stepbudget -= walked / kBudgetObjectsPerStep + (sub.visits + sub.passed) / kBudgetWalkedPerStep;
    SQGCLink dead;
    dead._gcnext = dead._gcprev = &dead;
    MarkReachable mark;
    mark.ring = ring;
    for (SQGCLink* l = ring->_gcnext; l != ring;) {
        auto* o = static_cast<SQRefCounted*>(l);
        if (o->_gcrefs > 0) {
            o->Traverse(mark);
            o->_gcrefs = kStale;
            l = l->_gcnext;
        } else {
            SQGCLink* next = l->_gcnext;
            l->Unlink();
            l->LinkAfter(dead._gcprev);
            o->_gcrefs = kUnreachable;
            o->_uiRef++;
            mark.aside++;
            l = next;
        }
    }
    SQInteger n = mark.aside;
    if (resurrected) {
        // Hand the unreachable objects back instead of freeing them.
        try {
            if (n > 0) {
                SQArray* a = sq_newarray_obj(this, 0);
                *resurrected = SQObjectPtr(OT_ARRAY, a);
                a->_values.reserve((size_t)n);
                for (SQGCLink* l = dead._gcnext; l != &dead; l = l->_gcnext) {
                    auto* o = static_cast<SQRefCounted*>(l);
                    a->Append(SQObjectPtr(o->GetType(), o));
                }
            }
        } catch (...) {
            for (SQGCLink* l = dead._gcnext; l != &dead; l = l->_gcnext) static_cast<SQRefCounted*>(l)->_uiRef--;
            MoveAll(&dead, ring);
            _gccollecting--;
            throw;
        }
        for (SQGCLink* l = dead._gcnext; l != &dead; l = l->_gcnext) static_cast<SQRefCounted*>(l)->_uiRef--;
        MoveAll(&dead, ring);
        _gccollecting--;
        return n;
    }
    // The dead objects are held while their references are dropped, then released one by one
    // from the ring (a release hook may run scripts).
    for (SQGCLink* l = dead._gcnext; l != &dead; l = l->_gcnext) static_cast<SQRefCounted*>(l)->Clear();
    while (dead._gcnext != &dead) {
        auto* o = static_cast<SQRefCounted*>(dead._gcnext);
        o->Unlink();
        o->LinkAfter(ring);
        o->_gcrefs = kStale;
        if (--o->_uiRef == 0) sq_destroyobject(o);
    }
    _gccollecting--;
    return n;
}
