// Small-object memory: regions, the shared depot, thread exit.
#include "sqalloc.h"

#ifndef SQ_ALLOC_MALLOC
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace sqalloc {
constinit thread_local Cache t_cache{};

namespace {
constexpr size_t kRegion = size_t(2) << 20;
// Regions handed out before new ones ask for huge pages: a small program keeps its 4 KB pages
// (only what it touches is resident), a large heap faults in far fewer, larger pages.
constexpr size_t kSmallRegions = 8;

struct Depot {
    std::mutex lock;
    std::vector<FreeBlock*> lists[kClasses];  // whole lists handed over by ended threads
    std::atomic<size_t> count{0};             // lists held, read without the lock
    std::vector<std::pair<char*, char*>> rests;  // unused ends of ended threads' regions
    size_t regions = 0;
};

Depot& TheDepot() {
    static auto* d = new Depot;  // never destroyed: threads may end after static destruction
    return *d;
}

// Hands the thread's lists to the depot when the thread ends.
struct ThreadExit {
    bool armed = false;
    ~ThreadExit() {
        Depot& d = TheDepot();
        std::lock_guard<std::mutex> g(d.lock);
        for (size_t c = 1; c < kClasses; c++) {
            if (!t_cache.free[c]) continue;
            try {
                d.lists[c].push_back(t_cache.free[c]);  // no walk over the list
                d.count.fetch_add(1, std::memory_order_relaxed);
            } catch (const std::bad_alloc&) {
            }
            t_cache.free[c] = nullptr;
        }
        if (t_cache.bumpend - t_cache.bump >= (ptrdiff_t)kMaxSmall) {
            try {
                d.rests.emplace_back(t_cache.bump, t_cache.bumpend);
            } catch (const std::bad_alloc&) {
            }
        }
        t_cache.bump = t_cache.bumpend = nullptr;
    }
};
thread_local ThreadExit t_exit;

char* NewRegion(bool huge) {
    // Twice the size, trimmed to an aligned region (huge pages need 2 MB alignment).
    void* m = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto at = reinterpret_cast<uintptr_t>(m);
    uintptr_t aligned = (at + kRegion - 1) & ~(uintptr_t)(kRegion - 1);
    if (aligned > at) munmap(m, aligned - at);
    if (aligned + kRegion < at + 2 * kRegion) munmap(reinterpret_cast<void*>(aligned + kRegion), at + kRegion - aligned);
    auto* r = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
    if (huge) madvise(r, kRegion, MADV_HUGEPAGE);
#else
    (void)huge;
#endif
    return r;
}
}  // namespace

void Arm() {
    t_exit.armed = true;  // touching it registers the thread's exit hand-over
    t_cache.armed = true;
}

void* Refill(size_t c) {
    Cache& tc = t_cache;
    // Before any list or region is taken: a thread served only from the depot hands its lists
    // over too.
    if (!tc.armed) Arm();
    size_t n = c * 8;
    Depot& d = TheDepot();
    if (d.count.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::mutex> g(d.lock);
        if (!d.lists[c].empty()) {
            FreeBlock* b = d.lists[c].back();
            d.lists[c].pop_back();
            d.count.fetch_sub(1, std::memory_order_relaxed);
            tc.free[c] = b->next;
            return b;
        }
    }
    if ((size_t)(tc.bumpend - tc.bump) < n) {
        // The rest of the region (less than n bytes) goes to the list of its size.
        size_t rest = (size_t)(tc.bumpend - tc.bump) & ~(size_t)7;
        if (rest >= 8) {
            auto* b = reinterpret_cast<FreeBlock*>(tc.bump);
            b->next = tc.free[rest >> 3];
            tc.free[rest >> 3] = b;
        }
        bool huge;
        {
            std::lock_guard<std::mutex> g(d.lock);
            if (!d.rests.empty()) {
                // Go on where an ended thread stopped (a thread that makes a few objects and
                // ends would otherwise leave most of a region behind).
                tc.bump = d.rests.back().first;
                tc.bumpend = d.rests.back().second;
                d.rests.pop_back();
                huge = false;
            } else {
                huge = ++d.regions > kSmallRegions;
                tc.bump = tc.bumpend = nullptr;
            }
        }
        if (!tc.bump) {
            char* r = NewRegion(huge);
            tc.bump = r;
            tc.bumpend = r + kRegion;
        }
    }
    void* p = tc.bump;
    tc.bump += n;
    return p;
}
}  // namespace sqalloc
#endif
