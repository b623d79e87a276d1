// Interned byte strings: one object per distinct content, hash computed once.
#pragma once

#include "sqobject.h"

struct SQString : SQRefCounted {
    SQSharedState* _ss;
    SQString* _next;  // chain in the intern table
    SQInteger _len;
    SQHash _hash;
    SQChar _val[1];  // _len bytes followed by a NUL
    SQObjectType GetType() const override { return OT_STRING; }
    ~SQString() override;
    void Free() override {
        this->~SQString();
        free(this);
    }
};

SQHash sq_hashstring(const SQChar* s, size_t len);

// Intern table of one shared state.
struct SQStringTable {
    SQString** _buckets = nullptr;
    SQUnsignedInteger _numbuckets = 0;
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
