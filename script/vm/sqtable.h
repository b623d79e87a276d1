// Tables: a chained hash over a power-of-two node array, placed as Squirrel 3.0 places keys, so
// foreach visits keys in the same order.
//
//   _nodes [ k0:v0 -> 2 | free | k2:v2 | k3:v3 ]   main position = hash & (N - 1)
//                                        ^ _firstfree (moves down only)
//
// A key whose main position is taken goes to the free node, linked from its main position; an
// occupant that is not at home is moved out for it. Deleting clears a node but keeps its link.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

struct SQDelegable : SQRefCounted {
    SQTable* _delegate = nullptr;  // counted
    bool SetDelegate(SQTable* t);
    ~SQDelegable() override;
};

// Key hashes: strings carry theirs; integers and booleans are their value; a float is its value
// truncated to a 32-bit integer (INT_MIN when it has none); references hash their address.
inline SQHash sq_hashfloat(SQFloat f) {
    if (f >= -2147483648.0f && f < 2147483648.0f) return (SQHash)(SQInteger)f;
    return 0x80000000u;
}

inline SQHash sq_hashkey(const SQObject& k) {
    switch (k._type) {
        case OT_STRING:
            return k._unVal.pString->_hash;
        case OT_INTEGER:
        case OT_BOOL:
            return (SQHash)k._unVal.nInteger;
        case OT_FLOAT:
            return sq_hashfloat(k._unVal.fFloat);
        default: {
            uint64_t p = (uint64_t)k._unVal.raw;
            return (SQHash)(p >> 4) ^ (SQHash)(p >> 36);
        }
    }
}

struct SQTable : SQDelegable {
    static constexpr SQObjectType kNoKey = (SQObjectType)0;
    // A node: the value, then the key split into payload and type so the link fits beside it.
    struct Entry {
        SQObjectPtr val;
        SQObjectValue key;
        SQObjectType keytype;  // kNoKey: a free node (no value type is 0, not even null)
        int32_t next;          // index of the next node of the chain, -1 for none
        SQObject Key() const {
            SQObject o;
            o._type = keytype;
            o._unVal = key;
            return o;
        }
        bool Holds(const SQObject& k) const { return keytype == k._type && key.raw == k._unVal.raw; }
    };
    Entry* _nodes;
    int32_t _numnodes;   // a power of two, at least 4
    int32_t _firstfree;  // index of the free-node candidate
    int32_t _usednodes;  // keys held

    explicit SQTable(SQInteger initial = 0);
    ~SQTable() override;
    SQObjectType GetType() const override { return OT_TABLE; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    Entry* Find(const SQObject& key, SQHash h) const {
        Entry* n = &_nodes[h & (SQHash)(_numnodes - 1)];
        for (;;) {
            if (n->Holds(key)) return n;
            if (n->next < 0) return nullptr;
            n = &_nodes[n->next];
        }
    }
    Entry* Find(const SQObject& key) const {
        return Find(key, sq_hashkey(key));
    }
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
    SQInteger CountUsed() const { return _usednodes; }
    // Iteration in node order: returns the position after the next node with a key at or after
    // pos, or -1 at the end.
    SQInteger Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const;
    // Inserts this table's keys into t in node order.
    void CopyInto(SQTable* t) const;
    // Same node count; keys inserted in this table's node order.
    SQTable* Clone(SQSharedState* ss) const;

private:
    Entry* MainPosition(const SQObject& key) const { return &_nodes[sq_hashkey(key) & (SQHash)(_numnodes - 1)]; }
    void AllocNodes(int32_t n);
    Entry* Place(const SQObject& key, SQHash h);
    void Rehash(bool force);
};

SQTable* sq_newtable_obj(SQSharedState* ss, SQInteger initial = 0);
