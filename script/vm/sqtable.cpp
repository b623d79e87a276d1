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

SQTable::SQTable(SQInteger initial) {
    if (initial > 0) Rehash((SQUnsignedInteger)initial);
}

SQTable::~SQTable() {
    delete[] _entries;
    free(_index);
}

void SQTable::Traverse(SQGCVisitor& v) {
    if (_delegate) {
        SQObject o;
        o._type = OT_TABLE;
        o._unVal.pTable = _delegate;
        v.Visit(o);
    }
    for (SQUnsignedInteger i = 0; i < _used; i++) {
        if (_entries[i].key._type == OT_NULL) continue;
        v.Visit(_entries[i].key);
        v.Visit(_entries[i].val);
    }
}

void SQTable::Clear() {
    ClearAll();
    SetDelegate(nullptr);
}

void SQTable::Rehash(SQUnsignedInteger mincap) {
    SQUnsignedInteger cap = 4;
    while (cap < mincap) cap *= 2;
    SQUnsignedInteger isize = cap * 2;
    Entry* ne = new Entry[cap];
    auto* ni = (SQInteger*)malloc(sizeof(SQInteger) * isize);
    if (!ni) throw std::bad_alloc();
    memset(ni, 0xFF, sizeof(SQInteger) * isize);
    SQUnsignedInteger n = 0;
    for (SQUnsignedInteger i = 0; i < _used; i++) {
        Entry& e = _entries[i];
        if (e.key._type == OT_NULL) continue;
        ne[n].key = std::move(e.key);
        ne[n].val = std::move(e.val);
        ne[n].hash = e.hash;
        SQUnsignedInteger j = e.hash & (isize - 1);
        while (ni[j] >= 0) j = (j + 1) & (isize - 1);
        ni[j] = (SQInteger)n;
        n++;
    }
    Entry* oldentries = _entries;
    _entries = ne;
    free(_index);
    _index = ni;
    _mask = isize - 1;
    _cap = cap;
    _used = n;
    _live = n;
    delete[] oldentries;
}

void SQTable::NewSlot(const SQObject& key, const SQObject& val) {
    SQHash h = sq_hashkey(key);
    Entry* e = Find(key, h);
    if (e) {
        e->val = val;
        return;
    }
    if (_used >= _cap) {
        // Keep the values alive across the rehash: they may be owned by an entry being moved.
        SQObjectPtr k(key), v(val);
        Rehash(_live * 2 + 1);
        SQUnsignedInteger n = _used++;
        _entries[n].key = k;
        _entries[n].val = v;
        _entries[n].hash = h;
        SQUnsignedInteger j = h & _mask;
        while (_index[j] >= 0) j = (j + 1) & _mask;
        _index[j] = (SQInteger)n;
        _live++;
        return;
    }
    SQUnsignedInteger n = _used++;
    _entries[n].key = key;
    _entries[n].val = val;
    _entries[n].hash = h;
    SQUnsignedInteger j = h & _mask;
    while (_index[j] >= 0) j = (j + 1) & _mask;
    _index[j] = (SQInteger)n;
    _live++;
}

bool SQTable::Remove(const SQObject& key, SQObjectPtr* old) {
    Entry* e = Find(key);
    if (!e) return false;
    // The deleted entry stays in the index as a tombstone (a null key never matches a lookup).
    SQObjectPtr k = std::move(e->key);
    SQObjectPtr v = std::move(e->val);
    e->key.Null();
    e->val.Null();
    _live--;
    if (old) *old = v;
    return true;
}

void SQTable::ClearAll() {
    Entry* old = _entries;
    SQUnsignedInteger used = _used;
    _entries = nullptr;
    free(_index);
    _index = nullptr;
    _used = _cap = _live = _mask = 0;
    // Values are released after the table is consistent: their release may run scripts.
    for (SQUnsignedInteger i = 0; i < used; i++) {
        old[i].key.Null();
        old[i].val.Null();
    }
    delete[] old;
}

SQInteger SQTable::Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const {
    for (SQUnsignedInteger i = (SQUnsignedInteger)(pos < 0 ? 0 : pos); i < _used; i++) {
        if (_entries[i].key._type == OT_NULL) continue;
        key = _entries[i].key;
        val = _entries[i].val;
        return (SQInteger)i + 1;
    }
    return -1;
}

SQTable* SQTable::Clone(SQSharedState* ss) const {
    SQTable* t = sq_newtable_obj(ss, (SQInteger)_live);
    for (SQUnsignedInteger i = 0; i < _used; i++) {
        if (_entries[i].key._type == OT_NULL) continue;
        t->NewSlot(_entries[i].key, _entries[i].val);
    }
    if (_delegate) t->SetDelegate(_delegate);
    return t;
}

SQTable* sq_newtable_obj(SQSharedState* ss, SQInteger initial) {
    return sq_new_gc(ss, new SQTable(initial));
}
