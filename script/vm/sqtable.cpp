// Tables.
#include "sqtable.h"

#include "sqstate.h"

bool SQDelegable::SetDelegate(SQTable* t) {
    for (SQTable* d = t; d; d = d->_delegate) {
        if (d == (SQRefCounted*)this) return false;
    }
    if (t) t->_uiRef++;
    SQTable* old = _delegate;
    _delegate = t;
    if (old) sq_release_raw(SQObjectPtr(OT_TABLE, old));
    return true;
}

SQDelegable::~SQDelegable() {
    if (_delegate) {
        SQObject o;
        o._type = OT_TABLE;
        o._unVal.pTable = _delegate;
        _delegate = nullptr;
        sq_release_raw(o);
    }
}

namespace {
// A size hint larger than this (a hostile stream, a huge sq_newtableex) starts at this size.
constexpr SQInteger kMaxInitialNodes = 1 << 20;

constexpr SQObjectType kKeyTypes[] = {
    (SQObjectType)0, OT_NULL,     OT_INTEGER, OT_FLOAT,    OT_BOOL,   OT_STRING, OT_TABLE,
    OT_ARRAY,        OT_USERDATA, OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR, OT_USERPOINTER, OT_THREAD,
    OT_FUNCPROTO,    OT_CLASS,    OT_INSTANCE, OT_WEAKREF, OT_OUTER};

SQTable::Entry* NewNodes(int32_t n) {
    auto* nodes = static_cast<SQTable::Entry*>(sq_vmalloc(sizeof(SQTable::Entry) * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        nodes[i].v.raw = 0;
        nodes[i].key.raw = 0;
        nodes[i].vtype = OT_NULL;
        nodes[i].next = 0;
        nodes[i].keycode = 0;
    }
    return nodes;
}

// Releases what the nodes still hold, then frees them.
void FreeNodes(SQTable::Entry* nodes, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        if (nodes[i].HasKey()) sq_release_raw(nodes[i].Key());
        sq_release_raw(nodes[i].Val());
    }
    sq_vmfree(nodes, sizeof(SQTable::Entry) * (size_t)n);
}

void ClearNode(SQTable::Entry& n) {
    n.keycode = 0;
    n.key.raw = 0;
    n.vtype = OT_NULL;
    n.v.raw = 0;
}
}  // namespace

static_assert(sizeof(SQTable::Entry) == 24, "a node is 24 bytes");
static_assert(sizeof(kKeyTypes) / sizeof(kKeyTypes[0]) == 19, "a code for each raw type bit");

SQObjectType SQTable::KeyType(uint32_t code) {
    return kKeyTypes[code];
}

int32_t SQTable::NodesFor(SQInteger initial) {
    int32_t n = 4;
    if (initial > kMaxInitialNodes) initial = kMaxInitialNodes;
    while (n < initial) n *= 2;
    return n;
}

SQTable::SQTable(SQInteger initial) {
    _nodes = nullptr;
    AllocNodes(NodesFor(initial));
}

SQTable::~SQTable() {
    FreeNodes(_nodes, _numnodes);
}

void SQTable::AllocNodes(int32_t n) {
    _nodes = NewNodes(n);
    _numnodes = n;
    _firstfree = n - 1;
    _usednodes = 0;
}

void SQTable::Traverse(SQGCVisitor& v) {
    if (_delegate) {
        SQObject o;
        o._type = OT_TABLE;
        o._unVal.pTable = _delegate;
        v.Visit(o);
    }
    v.passed += _numnodes - _usednodes;
    for (int32_t i = 0; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (!n.HasKey()) continue;
        v.Visit(n.Key());
        v.Visit(n.Val());
    }
}

// Drops every key and value in place (breaking a dead cycle: no allocation).
void SQTable::Clear() {
    for (int32_t i = 0; i < _numnodes; i++) {
        Entry& n = _nodes[i];
        if (!n.HasKey()) continue;
        SQObject k = n.Key(), v = n.Val();
        ClearNode(n);
        _usednodes--;
        sq_release_raw(k);
        sq_release_raw(v);
    }
    SetDelegate(nullptr);
}

// Writes key (uncounted) into its node as Squirrel 3.0 places it. Returns the node, or null
// when no free node is left: the key is then in the table with a null value, uncounted.
SQTable::Entry* SQTable::Place(const SQObject& key, SQHash h) {
    Entry* mp = &_nodes[h & (SQHash)(_numnodes - 1)];
    if (mp->HasKey()) {
        Entry* f = &_nodes[_firstfree];
        Entry* othern = MainPosition(mp->Key());
        if (mp > f && othern != mp) {
            // The occupant is not at home: it moves to the free node, the new key takes mp.
            while (&_nodes[othern->next - 1] != mp) othern = &_nodes[othern->next - 1];
            othern->next = (uint32_t)_firstfree + 1;
            *f = *mp;
            ClearNode(*mp);
            mp->next = 0;
        } else {
            f->next = mp->next;
            mp->next = (uint32_t)_firstfree + 1;
            mp = f;
        }
    }
    mp->key = key._unVal;
    mp->keycode = KeyCode(key._type);
    for (;;) {
        const Entry& f = _nodes[_firstfree];
        if (!f.HasKey() && !f.next) return mp;
        if (_firstfree == 0) return nullptr;
        _firstfree--;
    }
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    SQHash h = sq_hashkey(key);
    Entry* n = Find(key, h);
    if (n) {
        n->SetVal(val);
        return;
    }
    // val may be held by a node that moves or by an array that a rehash frees.
    SQObjectPtr v(val);
    SQObject k = key;
    n = Place(k, h);
    sq_addref_raw(k);
    if (n) {
        n->vtype = v._type;  // the node's count moves from v
        n->v = v._unVal;
        v._type = OT_NULL;
        _usednodes++;
        return;
    }
    // Full: rebuild (the key is re-inserted at its place in node order, and counted), then
    // store the value.
    try {
        Rehash(true);
    } catch (...) {
        n = Find(k, h);
        n->keycode = 0;
        n->key.raw = 0;
        sq_release_raw(k);
        throw;
    }
    Find(k, h)->SetVal(v);
}

void SQTable::Rehash(bool force) {
    int32_t oldsize = _numnodes;
    int32_t used = _usednodes;
    Entry* old = _nodes;
    if (used >= oldsize - oldsize / 4) {
        if (oldsize >= kMaxNodes) throw std::bad_alloc();
        AllocNodes(oldsize * 2);
    } else if (used <= oldsize / 4 && oldsize > 4) {
        AllocNodes(oldsize / 2);
    } else if (force) {
        AllocNodes(oldsize);
    } else {
        return;
    }
    // Keys and values move with their counts.
    for (int32_t i = 0; i < oldsize; i++) {
        Entry& o = old[i];
        if (!o.HasKey()) continue;
        SQObject k = o.Key();
        Entry* n = Place(k, sq_hashkey(k));
        n->vtype = o.vtype;
        n->v = o.v;
        _usednodes++;
    }
    sq_vmfree(old, sizeof(Entry) * (size_t)oldsize);
}

bool SQTable::Remove(const SQObject& key, SQObjectPtr* old) {
    Entry* n = Find(key);
    if (!n) return false;
    SQObject k = n->Key(), v = n->Val();
    n->keycode = 0;
    n->key.raw = 0;
    n->vtype = OT_NULL;
    n->v.raw = 0;
    _usednodes--;
    try {
        Rehash(false);  // resizes as 3.0 does; the table is sound without it
    } catch (const std::bad_alloc&) {
    }
    // Released once the table is consistent: a release may run scripts.
    if (old) *old = v;
    sq_release_raw(k);
    sq_release_raw(v);
    return true;
}

// Empties the table and rebuilds it with no keys, which halves the node count once.
void SQTable::ClearAll() {
    Entry* old = _nodes;
    int32_t oldsize = _numnodes;
    AllocNodes(oldsize > 4 ? oldsize / 2 : 4);
    FreeNodes(old, oldsize);
}

SQInteger SQTable::Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const {
    for (int32_t i = pos < 0 ? 0 : pos; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (!n.HasKey()) continue;
        key = n.Key();
        val = n.Val();
        return (SQInteger)i + 1;
    }
    return -1;
}

void SQTable::CopyInto(SQTable* t) const {
    for (int32_t i = 0; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (n.HasKey()) t->NewSlot(n.Key(), n.Val());
    }
}

SQTable* SQTable::Clone(SQSharedState* ss) const {
    SQTable* t = sq_newtable_obj(ss, _numnodes);
    SQObjectPtr hold(OT_TABLE, t);  // frees the copy if an insertion fails
    CopyInto(t);
    if (_delegate) t->SetDelegate(_delegate);
    hold._type = OT_NULL;  // the caller takes the table uncounted
    t->_uiRef--;
    return t;
}

SQTable* sq_newtable_obj(SQSharedState* ss, SQInteger initial) {
    return sq_new_gc(ss, new SQTable(initial));
}
