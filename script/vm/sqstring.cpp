// Interned strings.
#include "sqstring.h"

#include "sqstate.h"

SQHash sq_hashstring(const SQChar* s, size_t len) {
    // FNV-1a over every byte: strings are short keys, so the whole content is cheap to hash.
    SQHash h = 2166136261u;
    for (size_t i = 0; i < len; i++) {
        h ^= (unsigned char)s[i];
        h *= 16777619u;
    }
    return h;
}

SQStringTable::SQStringTable(SQSharedState* ss) : _ss(ss) {
    Resize(256);
}

SQStringTable::~SQStringTable() {
    free(_buckets);
}

void SQStringTable::Resize(SQUnsignedInteger n) {
    auto** nb = (SQString**)calloc(n, sizeof(SQString*));
    for (SQUnsignedInteger i = 0; i < _numbuckets; i++) {
        SQString* s = _buckets[i];
        while (s) {
            SQString* next = s->_next;
            SQUnsignedInteger b = s->_hash & (n - 1);
            s->_next = nb[b];
            nb[b] = s;
            s = next;
        }
    }
    free(_buckets);
    _buckets = nb;
    _numbuckets = n;
}

SQString* SQStringTable::Add(const SQChar* s, SQInteger len) {
    if (len < 0) len = (SQInteger)strlen(s);
    SQHash h = sq_hashstring(s, (size_t)len);
    for (SQString* p = _buckets[h & (_numbuckets - 1)]; p; p = p->_next) {
        if (p->_hash == h && p->_len == len && memcmp(p->_val, s, (size_t)len) == 0) return p;
    }
    void* mem = malloc(sizeof(SQString) + (size_t)len);
    if (!mem) throw std::bad_alloc();
    SQString* str = new (mem) SQString;
    str->_ss = _ss;
    str->_len = len;
    str->_hash = h;
    memcpy(str->_val, s, (size_t)len);
    str->_val[len] = 0;
    if (_count >= _numbuckets) Resize(_numbuckets * 2);
    SQUnsignedInteger b = h & (_numbuckets - 1);
    str->_next = _buckets[b];
    _buckets[b] = str;
    _count++;
    return str;
}

void SQStringTable::Remove(SQString* s) {
    SQString** pp = &_buckets[s->_hash & (_numbuckets - 1)];
    while (*pp) {
        if (*pp == s) {
            *pp = s->_next;
            _count--;
            return;
        }
        pp = &(*pp)->_next;
    }
}

SQString::~SQString() {
    if (_ss) _ss->_strings.Remove(this);
}

SQString* sq_newstring(SQSharedState* ss, const SQChar* s, SQInteger len) {
    return ss->_strings.Add(s, len);
}
