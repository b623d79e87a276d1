// Memory of the VM's small objects (tables, arrays, their nodes and values, closures, short
// strings): free lists by 8-byte size class, one set per thread, refilled from 2 MB regions.
//
//   region [ table | nodes | array | values | table | ... bump -> ]   (2 MB aligned, never unmapped)
//   free lists: class (size + 7) / 8 -> block -> block -> ...
//
// A block needs no header (its owner knows its size), so a small object costs its size; a freed
// block goes to the freeing thread's list (regions are never unmapped, so any thread may reuse
// any block), and a thread's lists go to a shared depot when it ends (the hand-over is armed
// before a thread first holds a list: its first refill, or its first free into an empty list).
// Once the regions pass a threshold, new ones ask for transparent huge pages: a large heap of
// small objects then faults in 2 MB at a time instead of 4 KB. Memory stays with the lists once
// freed (reused by the next objects of the same size). Sanitizer builds use malloc, so every
// block stays checked (and the thread sanitizer sees blocks change hands).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SQ_ALLOC_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define SQ_ALLOC_MALLOC 1
#endif
#endif

namespace sqalloc {
constexpr size_t kMaxSmall = 256;  // larger blocks come from malloc
constexpr size_t kClasses = kMaxSmall / 8 + 1;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data (zero-initialised, no destructor), so reaching it costs no guard check.
struct Cache {
    FreeBlock* free[kClasses];
    char* bump;
    char* bumpend;
    bool armed;  // the thread's exit hand-over is registered
};
extern constinit thread_local Cache t_cache;

// Slow path: a block of class c from the depot or the thread's region.
void* Refill(size_t c);
// Registers the thread's exit hand-over of its lists.
void Arm();

inline size_t ClassOf(size_t n) {
    return n == 0 ? 1 : (n + 7) >> 3;
}

#ifdef SQ_ALLOC_MALLOC
// Sanitizer builds keep each block's size in front of it and check the size every free is given,
// since the lists trust it: a wrong size would put a block on the wrong list.
constexpr size_t kSizeHeader = 16;
inline void* CheckedAlloc(size_t n) {
    char* p = static_cast<char*>(malloc(kSizeHeader + n));
    if (!p) throw std::bad_alloc();
    memcpy(p, &n, sizeof n);
    return p + kSizeHeader;
}
inline void CheckedFree(void* block, size_t n) {
    if (!block) return;
    char* p = static_cast<char*>(block) - kSizeHeader;
    size_t made;
    memcpy(&made, p, sizeof made);
    if (made != n) {
        fprintf(stderr, "script VM: a block of %zu bytes freed as %zu bytes\n", made, n);
        abort();
    }
    free(p);
}
#endif
}  // namespace sqalloc

inline void* sq_vmalloc(size_t n) {
#ifdef SQ_ALLOC_MALLOC
    return sqalloc::CheckedAlloc(n);
#else
    if (n > sqalloc::kMaxSmall) {
        void* p = malloc(n);
        if (!p) throw std::bad_alloc();
        return p;
    }
    size_t c = sqalloc::ClassOf(n);
    sqalloc::Cache& tc = sqalloc::t_cache;
    if (sqalloc::FreeBlock* b = tc.free[c]) {
        tc.free[c] = b->next;
        return b;
    }
    return sqalloc::Refill(c);
#endif
}

// n must be the size the block was asked for.
inline void sq_vmfree(void* p, size_t n) {
#ifdef SQ_ALLOC_MALLOC
    sqalloc::CheckedFree(p, n);
#else
    if (!p) return;
    if (n > sqalloc::kMaxSmall) {
        free(p);
        return;
    }
    size_t c = sqalloc::ClassOf(n);
    sqalloc::Cache& tc = sqalloc::t_cache;
    auto* b = static_cast<sqalloc::FreeBlock*>(p);
    sqalloc::FreeBlock* head = tc.free[c];
    b->next = head;
    tc.free[c] = b;
    // A thread that only frees (its blocks made by others) must hand its lists over as well.
    if (!head && !tc.armed) [[unlikely]] sqalloc::Arm();
#endif
}

// Grows or shrinks a block of oldn bytes to n bytes, keeping the first min(oldn, n) bytes.
inline void* sq_vmrealloc(void* p, size_t oldn, size_t n) {
#ifndef SQ_ALLOC_MALLOC
    if (p && (oldn <= sqalloc::kMaxSmall || n <= sqalloc::kMaxSmall)) {
        if (sqalloc::ClassOf(oldn) == sqalloc::ClassOf(n) && n <= sqalloc::kMaxSmall) return p;
        void* q = sq_vmalloc(n);
        memcpy(q, p, oldn < n ? oldn : n);
        sq_vmfree(p, oldn);
        return q;
    }
    if (!p) return sq_vmalloc(n);
    void* q = realloc(p, n ? n : 1);
    if (!q) throw std::bad_alloc();
    return q;
#else
    void* q = sqalloc::CheckedAlloc(n);
    if (p) {
        memcpy(q, p, oldn < n ? oldn : n);
        sqalloc::CheckedFree(p, oldn);
    }
    return q;
#endif
}
