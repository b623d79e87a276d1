// Tables: insertion-ordered entries plus an open-addressing index of entry numbers.
//
//   _index  [ -1 | 3 | -1 | 0 | 1 | -1 | 2 | -1 ]   power-of-two, linear probing on the key hash
//   _entries[ k0:v0 | k1:v1 | (deleted) | k3:v3 ]   deleted entries keep a null key until rehash
//
// Iteration walks _entries in order, so a deletion during foreach never moves other entries.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

struct SQDelegable : SQRefCounted {
    SQTable* _delegate = nullptr;  // counted
    bool SetDelegate(SQTable* t);
    ~SQDelegable() override;
};

inline SQHash sq_mixhash(SQHash h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

inline SQHash sq_hashkey(const SQObject& k) {
    switch (k._type) {
        case OT_STRING:
            return k._unVal.pString->_hash;
        case OT_INTEGER:
        case OT_BOOL:
            return sq_mixhash((SQHash)k._unVal.nInteger);
        case OT_FLOAT: {
            SQHash h;
            memcpy(&h, &k._unVal.fFloat, 4);
            return sq_mixhash(h ^ 0x55555555u);
        }
        default: {
            uint64_t p = (uint64_t)k._unVal.raw;
            return sq_mixhash((SQHash)(p >> 3) ^ (SQHash)(p >> 35));
        }
    }
}

struct SQTable : SQDelegable {
    struct Entry {
        SQObjectPtr key;
        SQObjectPtr val;
        SQHash hash;
    };
    Entry* _entries = nullptr;
    SQInteger* _index = nullptr;
    SQUnsignedInteger _used = 0;  // entries in use, deleted ones included
    SQUnsignedInteger _cap = 0;   // entries allocated
    SQUnsignedInteger _live = 0;  // entries with a key
    SQUnsignedInteger _mask = 0;  // index size - 1

    explicit SQTable(SQInteger initial = 0);
    ~SQTable() override;
    SQObjectType GetType() const override { return OT_TABLE; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    Entry* Find(const SQObject& key, SQHash h) const {
        if (!_index) return nullptr;
        SQUnsignedInteger i = h & _mask;
        for (;;) {
            SQInteger e = _index[i];
            if (e < 0) return nullptr;
            Entry& en = _entries[e];
            if (en.hash == h && sq_rawequal(en.key, key)) return &en;
            i = (i + 1) & _mask;
        }
    }
    Entry* Find(const SQObject& key) const { return Find(key, sq_hashkey(key)); }
    bool Get(const SQObject& key, SQObjectPtr& out) const {
        Entry* e = Find(key);
        if (!e) return false;
        out = e->val;
        return true;
    }
    // Sets an existing slot only.
    bool Set(const SQObject& key, const SQObject& val) {
        Entry* e = Find(key);
        if (!e) return false;
        e->val = val;
        return true;
    }
    void NewSlot(const SQObject& key, const SQObject& val);
    bool Remove(const SQObject& key, SQObjectPtr* old = nullptr);
    void ClearAll();
    SQInteger CountUsed() const { return (SQInteger)_live; }
    // Iteration: returns the next position > -1 with a live entry at or after pos, or -1.
    SQInteger Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const;
    SQTable* Clone(SQSharedState* ss) const;

private:
    void Rehash(SQUnsignedInteger mincap);
};

SQTable* sq_newtable_obj(SQSharedState* ss, SQInteger initial = 0);
