// Interned byte strings: one object per distinct content, hash computed once.
#pragma once

#include "sqobject.h"

struct SQString : SQRefCounted {
    SQSharedState* _ss;
    SQInteger _len;
    SQHash _hash;  // the table-key hash (sq_hashstring)
    SQChar _val[1];  // _len bytes followed by a NUL
    SQObjectType GetType() const override { return OT_STRING; }
    ~SQString() override;
    void Free() override {
        this->~SQString();
        free(this);
    }
};

SQHash sq_hashstring(const SQChar* s, size_t len);

// Intern table of one shared state: open addressing with linear probing over (hash, string)
// slots, so a probe compares hashes without touching the strings; at most half full.
struct SQStringTable {
    struct Slot {
        SQHash hash;
        SQString* str;  // null: empty
    };
    Slot* _slots = nullptr;
    SQUnsignedInteger _mask = 0;
    SQUnsignedInteger _count = 0;
    SQSharedState* _ss;
    explicit SQStringTable(SQSharedState* ss);
    ~SQStringTable();
    SQString* Add(const SQChar* s, SQInteger len);
    void Remove(SQString* s);
    void Resize(SQUnsignedInteger n);
};

SQString* sq_newstring(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
inline SQObjectPtr sq_strobj(SQString* s) {
    return SQObjectPtr(OT_STRING, s);
}
