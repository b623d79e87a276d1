// The small-object lists: blocks of every size class stay apart, keep their bytes across a size
// change, and a thread's freed blocks are handed on when it ends (sanitizer builds use malloc).
#include <gtest/gtest.h>

#include "script/vm/sqalloc.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

struct Block {
    unsigned char* p;
    size_t n;
};

// Blocks of 1 .. 300 bytes (past the largest class), each filled with its own byte.
std::vector<Block> Fill(int rounds) {
    std::vector<Block> out;
    for (int r = 0; r < rounds; r++) {
        for (size_t n = 1; n <= 300; n++) {
            auto* p = static_cast<unsigned char*>(sq_vmalloc(n));
            memset(p, (int)(n & 0xFF), n);
            out.push_back({p, n});
        }
    }
    return out;
}

// Every block still holds its byte and no two blocks overlap.
void ExpectIntact(const std::vector<Block>& blocks) {
    std::map<uintptr_t, size_t> spans;
    for (const Block& b : blocks) {
        for (size_t i = 0; i < b.n; i++) ASSERT_EQ(b.p[i], (unsigned char)(b.n & 0xFF)) << b.n;
        spans[(uintptr_t)b.p] = b.n;
    }
    uintptr_t end = 0;
    for (auto& [at, n] : spans) {
        EXPECT_GE(at, end);
        end = at + n;
    }
}

TEST(SmallObjects, BlocksStayApartAcrossThreadsAndReuse) {
    // A thread fills and frees blocks, then ends: its lists are handed over, not lost or shared.
    std::thread([] {
        auto blocks = Fill(40);
        ExpectIntact(blocks);
        for (const Block& b : blocks) sq_vmfree(b.p, b.n);
    }).join();
    auto a = Fill(60);
    std::vector<Block> b;
    std::thread([&] { b = Fill(20); }).join();  // freed below, by another thread than made them
    ExpectIntact(a);
    ExpectIntact(b);
    std::vector<Block> all = a;
    all.insert(all.end(), b.begin(), b.end());
    ExpectIntact(all);
    for (const Block& x : all) sq_vmfree(x.p, x.n);

#ifdef SQ_ALLOC_MALLOC
    GTEST_SKIP() << "sanitizer builds use malloc: no lists to hand over";
#else
    // Blocks freed on a thread that then ends are all reused by a later thread, whatever the
    // threads between did. The last list handed over is the first taken, so the later thread's
    // blocks come from the list the freed blocks went to.
    constexpr size_t kSize = 40, kCount = 10000;
    struct Case {
        const char* between;
        bool freedByTheirMaker;  // else a thread that never allocates frees them
        bool depotOnlyThread;    // a thread between takes one block from the depot and frees it
    } cases[] = {
        {"nothing", true, false},
        {"a thread served only from the depot", true, true},
        {"nothing; freed by a thread that only frees", false, false},
        {"a thread served only from the depot; freed by a thread that only frees", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        std::vector<void*> first;
        std::thread([&] {
            for (size_t i = 0; i < kCount; i++) first.push_back(sq_vmalloc(kSize));
            if (c.freedByTheirMaker)
                for (void* p : first) sq_vmfree(p, kSize);
        }).join();
        if (!c.freedByTheirMaker) {
            std::thread([&] {
                for (void* p : first) sq_vmfree(p, kSize);
            }).join();
        }
        if (c.depotOnlyThread) {
            std::thread([] { sq_vmfree(sq_vmalloc(kSize), kSize); }).join();
        }
        std::set<void*> freed(first.begin(), first.end());
        size_t reused = 0;
        std::thread([&] {
            std::vector<void*> later;
            for (size_t i = 0; i < kCount; i++) later.push_back(sq_vmalloc(kSize));
            for (void* p : later) reused += freed.count(p);
            for (void* p : later) sq_vmfree(p, kSize);
        }).join();
        EXPECT_EQ(reused, kCount);
    }
#endif
}

TEST(SmallObjects, ResizingKeepsTheBytes) {
    const size_t sizes[] = {8, 16, 24, 200, 256, 257, 4096, 32, 1};
    size_t n = 1;
    auto* p = static_cast<unsigned char*>(sq_vmalloc(n));
    p[0] = 0x5A;
    for (size_t to : sizes) {
        p = static_cast<unsigned char*>(sq_vmrealloc(p, n, to));
        for (size_t i = n; i < to; i++) p[i] = (unsigned char)(i * 7);
        for (size_t i = 1; i < (n < to ? n : to); i++) ASSERT_EQ(p[i], (unsigned char)(i * 7)) << n << " -> " << to;
        ASSERT_EQ(p[0], 0x5A);
        n = to;
    }
    sq_vmfree(p, n);
}

}  // namespace
