// Interned byte strings: one object per distinct content, hash computed once.
#pragma once

#include "sqobject.h"

struct SQString : SQRefCounted {
    SQSharedState* _ss;
    SQInteger _len;
    SQHash _hash;  // the table-key hash (sq_hashstring)
    SQHash _ihash;  // the intern table's hash
    SQChar _val[1];  // _len bytes followed by a NUL
    SQObjectType GetType() const override { return OT_STRING; }
    ~SQString() override;
    void Free() override {
        size_t n = sizeof(SQString) + (size_t)_len;
        this->~SQString();
        sq_vmfree(this, n);
    }
};

SQHash sq_hashstring(const SQChar* s, size_t len);

// Lengths are SQIntegers and a string is made with its NUL in one buffer, so no string is longer.
constexpr SQInteger SQ_MAX_STRING_LENGTH = 0x7FFFFFFE;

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
    SQInteger _maxlen = SQ_MAX_STRING_LENGTH;
    explicit SQStringTable(SQSharedState* ss);
    ~SQStringTable();
    SQString* Add(const SQChar* s, SQInteger len);
    // The string a followed by b, written once into the new string (no scratch copy).
    SQString* Concat(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb);
    void Remove(SQString* s);
    void Resize(SQUnsignedInteger n);
    SQString* Find(SQHash h, const SQChar* s, SQInteger len, SQUnsignedInteger& slot);
    SQString* Insert(SQString* str, SQUnsignedInteger slot);
};

// A string longer than the state's limit throws std::bad_alloc ("out of memory" to scripts).
SQString* sq_newstring(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
// Whether a string of len bytes (computed without overflow) may be made; throws std::bad_alloc if not.
void sq_checkstringlength(SQSharedState* ss, int64_t len);
inline SQObjectPtr sq_strobj(SQString* s) {
    return SQObjectPtr(OT_STRING, s);
}
