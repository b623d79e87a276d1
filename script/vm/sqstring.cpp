// Interned strings.
#include "sqstring.h"

#include "sqstate.h"

SQHash sq_hashstring(const SQChar* s, size_t len) {
    // Eight bytes at a time through a 64-bit multiply, then folded; short keys dominate.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t)len;
    const unsigned char* p = (const unsigned char*)s;
    while (len >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        p += 8;
        len -= 8;
    }
    if (len > 0) {
        uint64_t w = 0;
        memcpy(&w, p, len);
        h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    }
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return (SQHash)h;
}

SQStringTable::SQStringTable(SQSharedState* ss) : _ss(ss) {
    Resize(512);
}

SQStringTable::~SQStringTable() {
    free(_slots);
}

void SQStringTable::Resize(SQUnsignedInteger n) {
    auto* ns = (Slot*)calloc(n, sizeof(Slot));
    if (!ns) throw std::bad_alloc();
    SQUnsignedInteger nmask = n - 1;
    if (_slots) {
        for (SQUnsignedInteger i = 0; i <= _mask; i++) {
            if (!_slots[i].str) continue;
            SQUnsignedInteger j = _slots[i].hash & nmask;
            while (ns[j].str) j = (j + 1) & nmask;
            ns[j] = _slots[i];
        }
    }
    free(_slots);
    _slots = ns;
    _mask = nmask;
}

SQString* SQStringTable::Add(const SQChar* s, SQInteger len) {
    if (len < 0) {
        size_t n = strlen(s);
        if (n > (size_t)_maxlen) throw std::bad_alloc();
        len = (SQInteger)n;
    }
    if (len > _maxlen) throw std::bad_alloc();
    SQHash h = sq_hashstring(s, (size_t)len);
    SQUnsignedInteger j = h & _mask;
    for (; _slots[j].str; j = (j + 1) & _mask) {
        SQString* p = _slots[j].str;
        if (_slots[j].hash == h && p->_len == len && memcmp(p->_val, s, (size_t)len) == 0) return p;
    }
    if ((_count + 1) * 2 > _mask + 1) {
        Resize((_mask + 1) * 2);
        j = h & _mask;
        while (_slots[j].str) j = (j + 1) & _mask;
    }
    void* mem = malloc(sizeof(SQString) + (size_t)len);
    if (!mem) throw std::bad_alloc();
    SQString* str = new (mem) SQString;
    str->_ss = _ss;
    str->_len = len;
    str->_hash = h;
    memcpy(str->_val, s, (size_t)len);
    str->_val[len] = 0;
    _slots[j].hash = h;
    _slots[j].str = str;
    _count++;
    return str;
}

void SQStringTable::Remove(SQString* s) {
    SQUnsignedInteger j = s->_hash & _mask;
    while (_slots[j].str != s) {
        if (!_slots[j].str) return;
        j = (j + 1) & _mask;
    }
    // Backward-shift deletion: pull later members of the probe run into the hole.
    SQUnsignedInteger hole = j;
    for (SQUnsignedInteger k = (j + 1) & _mask; _slots[k].str; k = (k + 1) & _mask) {
        SQUnsignedInteger home = _slots[k].hash & _mask;
        // the slot may move to the hole when its home is not in (hole, k]
        if (((k - home) & _mask) >= ((k - hole) & _mask)) {
            _slots[hole] = _slots[k];
            hole = k;
        }
    }
    _slots[hole].str = nullptr;
    _slots[hole].hash = 0;
    _count--;
}

SQString::~SQString() {
    if (_ss) _ss->_strings.Remove(this);
}

SQString* sq_newstring(SQSharedState* ss, const SQChar* s, SQInteger len) {
    return ss->_strings.Add(s, len);
}

void sq_checkstringlength(SQSharedState* ss, int64_t len) {
    if (len < 0 || len > ss->_strings._maxlen) throw std::bad_alloc();
}
