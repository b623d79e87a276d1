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

SQTable::Entry* NewNodes(int32_t n) {
    auto* nodes = static_cast<SQTable::Entry*>(malloc(sizeof(SQTable::Entry) * (size_t)n));
    if (!nodes) throw std::bad_alloc();
    for (int32_t i = 0; i < n; i++) {
        new (&nodes[i].val) SQObjectPtr();
        nodes[i].key.raw = 0;
        nodes[i].keytype = SQTable::kNoKey;
        nodes[i].next = -1;
    }
    return nodes;
}

// Frees a node array whose keys and values were moved out or released.
void FreeNodes(SQTable::Entry* nodes) {
    free(nodes);
}
}  // namespace

SQTable::SQTable(SQInteger initial) {
    int32_t n = 4;
    if (initial > kMaxInitialNodes) initial = kMaxInitialNodes;
    while (n < initial) n *= 2;
    _nodes = nullptr;
    AllocNodes(n);
}

SQTable::~SQTable() {
    for (int32_t i = 0; i < _numnodes; i++) {
        Entry& n = _nodes[i];
        if (n.keytype != kNoKey) sq_release_raw(n.Key());
        n.val.~SQObjectPtr();
    }
    FreeNodes(_nodes);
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
    for (int32_t i = 0; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (n.keytype == kNoKey) continue;
        v.Visit(n.Key());
        v.Visit(n.val);
    }
}

// Drops every key and value in place (breaking a dead cycle: no allocation).
void SQTable::Clear() {
    for (int32_t i = 0; i < _numnodes; i++) {
        Entry& n = _nodes[i];
        if (n.keytype == kNoKey) continue;
        SQObject k = n.Key();
        SQObjectPtr v = std::move(n.val);
        n.keytype = kNoKey;
        n.key.raw = 0;
        _usednodes--;
        sq_release_raw(k);
    }
    SetDelegate(nullptr);
}

// Writes key (uncounted) into its node as Squirrel 3.0 places it. Returns the node, or null
// when no free node is left: the key is then in the table with a null value, uncounted.
SQTable::Entry* SQTable::Place(const SQObject& key, SQHash h) {
    Entry* mp = &_nodes[h & (SQHash)(_numnodes - 1)];
    if (mp->keytype != kNoKey) {
        Entry* f = &_nodes[_firstfree];
        Entry* othern = MainPosition(mp->Key());
        if (mp > f && othern != mp) {
            // The occupant is not at home: it moves to the free node, the new key takes mp.
            while (&_nodes[othern->next] != mp) othern = &_nodes[othern->next];
            othern->next = _firstfree;
            f->val = std::move(mp->val);
            f->key = mp->key;
            f->keytype = mp->keytype;
            f->next = mp->next;
            mp->keytype = kNoKey;
            mp->key.raw = 0;
            mp->next = -1;
        } else {
            f->next = mp->next;
            mp->next = _firstfree;
            mp = f;
        }
    }
    mp->key = key._unVal;
    mp->keytype = key._type;
    for (;;) {
        const Entry& f = _nodes[_firstfree];
        if (f.keytype == kNoKey && f.next < 0) return mp;
        if (_firstfree == 0) return nullptr;
        _firstfree--;
    }
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    SQHash h = sq_hashkey(key);
    Entry* n = Find(key, h);
    if (n) {
        n->val = val;
        return;
    }
    // val may be held by a node that moves or by an array that a rehash frees.
    SQObjectPtr v(val);
    SQObject k = key;
    n = Place(k, h);
    sq_addref_raw(k);
    if (n) {
        n->val = std::move(v);
        _usednodes++;
        return;
    }
    // Full: rebuild (the key is re-inserted at its place in node order, and counted), then
    // store the value.
    try {
        Rehash(true);
    } catch (...) {
        n = Find(k, h);
        n->keytype = kNoKey;
        n->key.raw = 0;
        sq_release_raw(k);
        throw;
    }
    Find(k, h)->val = std::move(v);
}

void SQTable::Rehash(bool force) {
    int32_t oldsize = _numnodes;
    int32_t used = _usednodes;
    Entry* old = _nodes;
    if (used >= oldsize - oldsize / 4) {
        if (oldsize > (1 << 28)) throw std::bad_alloc();
        AllocNodes(oldsize * 2);
    } else if (used <= oldsize / 4 && oldsize > 4) {
        AllocNodes(oldsize / 2);
    } else if (force) {
        AllocNodes(oldsize);
    } else {
        return;
    }
    for (int32_t i = 0; i < oldsize; i++) {
        Entry& o = old[i];
        if (o.keytype == kNoKey) continue;
        SQObject k = o.Key();
        Entry* n = Place(k, sq_hashkey(k));
        n->val = std::move(o.val);
        _usednodes++;
    }
    FreeNodes(old);
}

bool SQTable::Remove(const SQObject& key, SQObjectPtr* old) {
    Entry* n = Find(key);
    if (!n) return false;
    SQObjectPtr v = std::move(n->val);
    SQObject k = n->Key();
    n->keytype = kNoKey;
    n->key.raw = 0;
    _usednodes--;
    try {
        Rehash(false);  // resizes as 3.0 does; the table is sound without it
    } catch (const std::bad_alloc&) {
    }
    // Released once the table is consistent: a release may run scripts.
    sq_release_raw(k);
    if (old) *old = std::move(v);
    return true;
}

// Empties the table and rebuilds it with no keys, which halves the node count once.
void SQTable::ClearAll() {
    Entry* old = _nodes;
    int32_t oldsize = _numnodes;
    AllocNodes(oldsize > 4 ? oldsize / 2 : 4);
    for (int32_t i = 0; i < oldsize; i++) {
        Entry& n = old[i];
        if (n.keytype != kNoKey) sq_release_raw(n.Key());
        n.val.~SQObjectPtr();
    }
    FreeNodes(old);
}

SQInteger SQTable::Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const {
    for (int32_t i = pos < 0 ? 0 : pos; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (n.keytype == kNoKey) continue;
        key = n.Key();
        val = n.val;
        return (SQInteger)i + 1;
    }
    return -1;
}

void SQTable::CopyInto(SQTable* t) const {
    for (int32_t i = 0; i < _numnodes; i++) {
        const Entry& n = _nodes[i];
        if (n.keytype != kNoKey) t->NewSlot(n.Key(), n.val);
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
