// Fixed-size chunk pools behind the allocator policies: one pool per chunk size, each with its own
// mutex, on boost.pool (as the framework's pooled objects are).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace Sqrat {

// What a pool throws when it cannot grow; scripts see the text "bad allocation".
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Chunks of one size carved from blocks that double: 32 chunks first, then 64, 128, ...
// Freed chunks go to a free list and are reused; blocks are kept until the pool dies.
// Thread-safe: every Allocate/Free takes the pool's mutex. Alignments up to 64 bytes.
class FixedPool {
public:
    FixedPool(std::size_t chunkSize, std::size_t alignment);
    ~FixedPool();
    FixedPool(const FixedPool&) = delete;
    FixedPool& operator=(const FixedPool&) = delete;

    void* Allocate();  // throws BadAllocation when the pool cannot grow
    void Free(void* chunk) noexcept;

    std::size_t ChunkSize() const { return chunkSize_; }
    std::size_t Capacity() const;  // chunks in all blocks
    std::size_t InUse() const;     // chunks handed out and not freed
    std::size_t BlockCount() const;
    // Caps the total number of chunks (0 = no cap): lets tests reach the "cannot grow" path.
    void SetChunkLimit(std::size_t limit);

private:
    struct Chunks;  // the boost pool, kept out of this header

    std::size_t chunkSize_;
    std::size_t alignment_;
    mutable std::mutex mutex_;
    std::unique_ptr<Chunks> chunks_;
    std::size_t capacity_ = 0;
    std::size_t inUse_ = 0;
    std::size_t blocks_ = 0;
    std::size_t limit_ = 0;
};

// The process-wide pool for chunks of this size and alignment; classes whose blocks have the
// same size share it. Pools live until the process ends (objects may be released late).
FixedPool& SizedPool(std::size_t size, std::size_t alignment);

// A standard allocator over the sized pools: single objects come from the pool of their size,
// arrays from the heap. std::allocate_shared with it puts the control block and the object in one
// pooled chunk.
template <class U>
struct PoolStdAllocator {
    using value_type = U;
    PoolStdAllocator() noexcept = default;
    template <class V>
    PoolStdAllocator(const PoolStdAllocator<V>&) noexcept {}

    static FixedPool& Pool() {
        static FixedPool& pool = SizedPool(sizeof(U), alignof(U));
        return pool;
    }
    U* allocate(std::size_t n) {
        if (n == 1) return static_cast<U*>(Pool().Allocate());
        return std::allocator<U>().allocate(n);
    }
    void deallocate(U* p, std::size_t n) noexcept {
        if (n == 1) {
            Pool().Free(p);
            return;
        }
        std::allocator<U>().deallocate(p, n);
    }
    template <class V>
    bool operator==(const PoolStdAllocator<V>&) const noexcept {
        return true;
    }
    template <class V>
    bool operator!=(const PoolStdAllocator<V>&) const noexcept {
        return false;
    }
};

}  // namespace Sqrat
