// Interned strings.
#include "sqstring.h"

#include "sqstate.h"

// Squirrel 3.0's string hash (table keys are placed by it): every byte of a short string, a
// prefix of a longer one, each byte sign-extended to 16 bits.
SQHash sq_hashstring(const SQChar* s, size_t len) {
    SQHash h = (SQHash)len;
    size_t step = (len >> 5) | 1;
    const unsigned char* p = (const unsigned char*)s;
    for (size_t left = len; left >= step; left -= step) {
        SQHash c = *p++;
        if (c >= 0x80) c |= 0xFF00;
        h ^= (h << 5) + (h >> 2) + c;
    }
    return h;
}

namespace {
// Strings of this length or more are hashed by sq_hashstring from a prefix only.
constexpr size_t kWholeHashLen = 64;

// The intern table's hash: the table-key hash, scrambled, when it covers every byte; otherwise
// a hash of every byte (8 at a time), so long strings that share a prefix do not collide.
SQHash InternHash(SQHash keyhash, const SQChar* s, size_t len) {
    uint64_t h = keyhash;
    if (len >= kWholeHashLen) {
        const unsigned char* p = (const unsigned char*)s;
        h ^= 0x9E3779B97F4A7C15ull ^ (uint64_t)len;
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
    }
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return (SQHash)h;
}
}  // namespace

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
    SQHash keyhash = sq_hashstring(s, (size_t)len);
    SQHash h = InternHash(keyhash, s, (size_t)len);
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
    str->_hash = keyhash;
    memcpy(str->_val, s, (size_t)len);
    str->_val[len] = 0;
    _slots[j].hash = h;
    _slots[j].str = str;
    _count++;
    return str;
}

void SQStringTable::Remove(SQString* s) {
    SQUnsignedInteger j = InternHash(s->_hash, s->_val, (size_t)s->_len) & _mask;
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
