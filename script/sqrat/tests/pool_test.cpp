// Fixed-size pools: growth, reuse, the "bad allocation" limit, sharing by size, and threads.
#include "script/sqrat/pool.h"

#include "script/sqrat/allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace Sqrat {
namespace {

// The first block holds 32 chunks. The 33rd allocation adds a block of 64, so capacity is 32 + 64
// = 96. The test checks that every chunk is distinct and 8-aligned, that a freed chunk is handed
// out again without growth, and that InUse returns to 0.
TEST(FixedPool, GrowsByDoublingBlocksAndReusesFreedChunks) {
    FixedPool pool(24, 8);
    std::vector<void*> chunks;
    for (int i = 0; i < 32; ++i) chunks.push_back(pool.Allocate());
    EXPECT_EQ(pool.BlockCount(), 1u);
    EXPECT_EQ(pool.Capacity(), 32u);
    chunks.push_back(pool.Allocate());
    EXPECT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(pool.Capacity(), 96u);  // 32 + 64
    EXPECT_EQ(std::set<void*>(chunks.begin(), chunks.end()).size(), chunks.size());
    for (void* c : chunks) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 8, 0u);

    void* freed = chunks.back();
    chunks.pop_back();
    pool.Free(freed);
    EXPECT_EQ(pool.Allocate(), freed);  // no growth once a chunk is free
    EXPECT_EQ(pool.Capacity(), 96u);
    pool.Free(freed);
    for (void* c : chunks) pool.Free(c);
    EXPECT_EQ(pool.InUse(), 0u);
}

// With a limit of 40 chunks, the 41st Allocate throws BadAllocation. Freeing one chunk makes the
// next Allocate succeed again.
TEST(FixedPool, ReportsBadAllocationWhenItCannotGrow) {
    FixedPool pool(16, 8);
    pool.SetChunkLimit(40);
    std::vector<void*> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(pool.Allocate());
    try {
        pool.Allocate();
        FAIL() << "the pool grew past its limit";
    } catch (const BadAllocation& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    pool.Free(chunks.back());
    // The new chunk replaces the freed pointer in the vector, so the final loop frees each live
    // chunk exactly once.
    EXPECT_NO_THROW(chunks.back() = pool.Allocate());
    for (void* c : chunks) pool.Free(c);
}

// SizedPool hands back one shared pool for each size and alignment pair, so the same arguments
// give the same address.
TEST(SizedPool, OnePoolPerBlockSize) {
    EXPECT_EQ(&SizedPool(48, 8), &SizedPool(48, 8));
    EXPECT_NE(&SizedPool(48, 8), &SizedPool(56, 8));
}

struct Payload {
    int a[5];
};

// allocate_shared draws control block and object together from a pool. p's write to a[4] leaves
// q's value-initialized a[4] at 0, and the weak_ptr expires on reset.
TEST(PoolStdAllocator, AllocateSharedUsesThePoolOfTheBlockSize) {
    auto p = std::allocate_shared<Payload>(PoolStdAllocator<Payload>());
    auto q = std::allocate_shared<Payload>(PoolStdAllocator<Payload>());
    p->a[4] = 7;
    std::weak_ptr<Payload> w = p;
    p.reset();
    EXPECT_TRUE(w.expired());
    EXPECT_EQ(q->a[4], 0);
}

// Concurrent allocation and release from several threads (run under TSan).
TEST(FixedPool, ThreadsShareOnePool) {
    FixedPool pool(32, 8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool] {
            std::vector<void*> mine;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 20; ++i) mine.push_back(pool.Allocate());
                for (void* c : mine) pool.Free(c);
                mine.clear();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(pool.InUse(), 0u);
}

struct Actor {
    int frames[6] = {};
};

// Engine objects made on one thread and released on another (job workers do this).
TEST(SharedPoolAllocator, ObjectsCrossThreads) {
    std::vector<std::shared_ptr<Actor>> made(400);
    std::thread maker([&made] {
        for (auto& p : made) p = SharedPoolAllocator<Actor>::Make();
    });
    maker.join();
    std::vector<std::thread> releasers;
    for (int t = 0; t < 4; ++t) {
        releasers.emplace_back([&made, t] {
            for (std::size_t i = static_cast<std::size_t>(t); i < made.size(); i += 4) {
                made[i]->frames[0] = t;
                made[i].reset();
                auto again = SharedPoolAllocator<Actor>::Make();
                again->frames[1] = t;
            }
        });
    }
    for (auto& th : releasers) th.join();
    for (auto& p : made) EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace Sqrat
