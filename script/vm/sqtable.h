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
    // A node, 24 bytes: the value (payload and type), the key's payload, then the link and the
    // key's type packed into one word. A key type is stored as a code (its raw type bit + 1).
    struct Entry {
        SQObjectValue v;       // the value's payload (counted)
        SQObjectValue key;     // the key's payload (counted)
        SQObjectType vtype;    // the value's type
        uint32_t next : 24;    // index + 1 of the next node of the chain, 0 for none
        uint32_t keycode : 8;  // KeyCode of the key's type, 0 for a free node
        SQObject Val() const {
            SQObject o;
            o._type = vtype;
            o._unVal = v;
            return o;
        }
        SQObject Key() const {
            SQObject o;
            o._type = KeyType(keycode);
            o._unVal = key;
            return o;
        }
        bool Holds(const SQObject& k, uint32_t code) const { return keycode == code && key.raw == k._unVal.raw; }
        // Counted store; the old value is released last (its release may run scripts).
        void SetVal(const SQObject& x) {
            sq_addref_raw(x);
            SQObject old = Val();
            vtype = x._type;
            v = x._unVal;
            sq_release_raw(old);
        }
        bool HasKey() const { return keycode != 0; }
    };
    static uint32_t KeyCode(SQObjectType t) { return (uint32_t)__builtin_ctz((unsigned)_RAW_TYPE(t)) + 1; }
    static SQObjectType KeyType(uint32_t code);
    static constexpr int32_t kMaxNodes = 1 << 23;  // node indexes + 1 fit the 24-bit link

    Entry* _nodes;
    int32_t _numnodes;   // a power of two, at least 4
    int32_t _firstfree;  // index of the free-node candidate
    int32_t _usednodes;  // keys held

    explicit SQTable(SQInteger initial = 0);
    // The nodes a table made for a size hint starts with.
    static int32_t NodesFor(SQInteger initial);
    ~SQTable() override;
    SQObjectType GetType() const override { return OT_TABLE; }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    Entry* Find(const SQObject& key, SQHash h) const {
        uint32_t code = KeyCode(key._type);
        Entry* n = &_nodes[h & (SQHash)(_numnodes - 1)];
        for (;;) {
            if (n->Holds(key, code)) return n;
            if (!n->next) return nullptr;
            n = &_nodes[n->next - 1];
        }
    }
    Entry* Find(const SQObject& key) const { return Find(key, sq_hashkey(key)); }
    bool Get(const SQObject& key, SQObjectPtr& out) const {
        Entry* e = Find(key);
        if (!e) return false;
        out = e->Val();
        return true;
    }
    // Sets an existing slot only.
    bool Set(const SQObject& key, const SQObject& val) {
        Entry* e = Find(key);
        if (!e) return false;
        e->SetVal(val);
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
