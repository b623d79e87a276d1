// FrameArena: memory that lives for one update step. Allocation bumps a pointer; nothing is freed
// on its own; Reset at the start of every step makes the whole arena free again.
//
// The first block is 1,048,576 bytes. Allocations are aligned to 16 bytes; when a step needs more
// than the block holds, further blocks are chained and released at the next Reset, so the arena
// never writes past a buffer.
//
// Threads: the game thread only (the per-step containers of the engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Varnok {

class FrameArena {
public:
    static constexpr std::size_t kBlockSize = 1048576;
    static constexpr std::size_t kAlignment = 16;

    FrameArena();
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;

    // size bytes, aligned to 16; never null (throws std::bad_alloc when memory runs out).
    void* Allocate(std::size_t size);
    // Nothing: memory comes back at the next Reset.
    void Free(void*) {}
    void Reset();

    // Bytes handed out since the last Reset (with alignment padding).
    std::size_t Used() const { return used_; }
    // Blocks chained beyond the first since the last Reset.
    std::size_t ExtraBlocks() const { return extra_.size(); }
    // Counts resets (one per update step): per-step caches stamp themselves with it.
    std::uint64_t Resets() const { return resets_; }

private:
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        std::size_t size = 0;
    };
    Block first_;
    std::vector<Block> extra_;
    unsigned char* current_ = nullptr;
    unsigned char* end_ = nullptr;
    std::size_t used_ = 0;
    std::uint64_t resets_ = 0;
};

// The process-wide arena of the engine object (made with it).
FrameArena& GetFrameArena();

// A standard allocator over the frame arena, for per-step containers.
template <class T>
struct FrameAllocator {
    using value_type = T;
    FrameAllocator() = default;
    template <class U>
    FrameAllocator(const FrameAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(GetFrameArena().Allocate(n * sizeof(T))); }
    void deallocate(T*, std::size_t) {}
    template <class U>
    bool operator==(const FrameAllocator<U>&) const {
        return true;
    }
};

}  // namespace Varnok
