// Interned strings.
#include "sqstring.h"

#include "sqstate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// a hash of every byte, so long strings that share a prefix do not collide. Long strings are
// read 64 bytes at a time into eight independent lanes (a multiply of the two halves of each
// word mixed with its key, and the word added to the neighbouring lane), so the pass costs about
// what copying the string does.
SQHash InternHash(SQHash keyhash, const SQChar* s, size_t len) {
    uint64_t h = keyhash;
    if (len >= kWholeHashLen) {
        static constexpr uint64_t kKey[8] = {0xBE4BA423396CFEB8ull, 0x1CAD21F72C81017Cull, 0xDB979083E96DD4DEull,
                                             0x1F67B3B7A4A44072ull, 0x78E5C0CC4EE679CBull, 0x2172FFCC7DD05A82ull,
                                             0x8E2443F7744608B8ull, 0x4C263A81E69035E0ull};
        uint64_t acc[8] = {0x9E3779B1ull ^ len, 0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                           0x85EBCA77C2B2AE63ull, 0x27D4EB2F165667C5ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull};
        const unsigned char* p = (const unsigned char*)s;
        size_t left = len;
#if defined(__SSE2__)
        // The same sums two lanes at a time (lanes k and k ^ 1 share a register), in four named
        // registers so that the compiler keeps them out of memory.
        auto lanes = [&](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
        __m128i v0 = lanes(acc), v1 = lanes(acc + 2), v2 = lanes(acc + 4), v3 = lanes(acc + 6);
        const __m128i k0 = lanes(kKey), k1 = lanes(kKey + 2), k2 = lanes(kKey + 4), k3 = lanes(kKey + 6);
        auto step = [](__m128i v, __m128i w, __m128i key) {
            __m128i x = _mm_xor_si128(w, key);
            v = _mm_add_epi64(v, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
            return _mm_add_epi64(v, _mm_mul_epu32(x, _mm_srli_epi64(x, 32)));
        };
        for (; left >= 64; p += 64, left -= 64) {
            v0 = step(v0, lanes(p), k0);
            v1 = step(v1, lanes(p + 16), k1);
            v2 = step(v2, lanes(p + 32), k2);
            v3 = step(v3, lanes(p + 48), k3);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), v0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 2), v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 4), v2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 6), v3);
#else
        for (; left >= 64; p += 64, left -= 64) {
            for (int k = 0; k < 8; k++) {
                uint64_t w;
                memcpy(&w, p + 8 * k, 8);
                uint64_t x = w ^ kKey[k];
                acc[k ^ 1] += w;
                acc[k] += (x & 0xFFFFFFFFull) * (x >> 32);
            }
        }
#endif
        // the last (overlapping) 64 bytes, so every byte counts
        p = (const unsigned char*)s + len - 64;
        for (int k = 0; k < 8; k++) {
            uint64_t w;
            memcpy(&w, p + 8 * k, 8);
            uint64_t x = w ^ kKey[7 - k];
            acc[k] = (acc[k] ^ x) * 0xBF58476D1CE4E5B9ull;
            acc[k] ^= acc[k] >> 29;
        }
        for (int k = 0; k < 8; k++) h = (h ^ acc[k]) * 0x9E3779B97F4A7C15ull + (uint64_t)k;
        h ^= (uint64_t)len;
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

SQString* SQStringTable::Find(SQHash h, const SQChar* s, SQInteger len, SQUnsignedInteger& slot) {
    SQUnsignedInteger j = h & _mask;
    for (; _slots[j].str; j = (j + 1) & _mask) {
        SQString* p = _slots[j].str;
        if (_slots[j].hash == h && p->_len == len && memcmp(p->_val, s, (size_t)len) == 0) return p;
    }
    slot = j;
    return nullptr;
}

// Places a new string (hashes set) at slot, the free slot Find left.
SQString* SQStringTable::Insert(SQString* str, SQUnsignedInteger slot) {
    if ((_count + 1) * 2 > _mask + 1) {
        Resize((_mask + 1) * 2);
        slot = str->_ihash & _mask;
        while (_slots[slot].str) slot = (slot + 1) & _mask;
    }
    _slots[slot].hash = str->_ihash;
    _slots[slot].str = str;
    _count++;
    return str;
}

namespace {
SQString* AllocString(SQSharedState* ss, SQInteger len) {
    void* mem = sq_vmalloc(sizeof(SQString) + (size_t)len);
    SQString* str = new (mem) SQString;
    str->_ss = nullptr;  // not interned yet
    str->_len = len;
    str->_val[len] = 0;
    (void)ss;
    return str;
}
}  // namespace

SQString* SQStringTable::Add(const SQChar* s, SQInteger len) {
    if (len < 0) {
        size_t n = strlen(s);
        if (n > (size_t)_maxlen) throw std::bad_alloc();
        len = (SQInteger)n;
    }
    if (len > _maxlen) throw std::bad_alloc();
    SQHash keyhash = sq_hashstring(s, (size_t)len);
    SQHash h = InternHash(keyhash, s, (size_t)len);
    SQUnsignedInteger j;
    if (SQString* p = Find(h, s, len, j)) return p;
    SQString* str = AllocString(_ss, len);
    memcpy(str->_val, s, (size_t)len);
    str->_hash = keyhash;
    str->_ihash = h;
    try {
        Insert(str, j);
    } catch (...) {
        str->Free();
        throw;
    }
    str->_ss = _ss;
    return str;
}

SQString* SQStringTable::Concat(const SQChar* a, SQInteger la, const SQChar* b, SQInteger lb) {
    SQInteger len = la + lb;
    if (len > _maxlen) throw std::bad_alloc();
    if ((size_t)len < kWholeHashLen) {
        SQChar buf[kWholeHashLen];
        memcpy(buf, a, (size_t)la);
        memcpy(buf + la, b, (size_t)lb);
        return Add(buf, len);
    }
    SQString* str = AllocString(_ss, len);
    memcpy(str->_val, a, (size_t)la);
    memcpy(str->_val + la, b, (size_t)lb);
    str->_hash = sq_hashstring(str->_val, (size_t)len);
    str->_ihash = InternHash(str->_hash, str->_val, (size_t)len);
    SQUnsignedInteger j;
    SQString* p = Find(str->_ihash, str->_val, len, j);
    if (!p) {
        try {
            p = Insert(str, j);
        } catch (...) {
            str->Free();
            throw;
        }
        str->_ss = _ss;
        return p;
    }
    str->Free();
    return p;
}

void SQStringTable::Remove(SQString* s) {
    SQUnsignedInteger j = s->_ihash & _mask;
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
