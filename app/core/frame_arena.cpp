// Frame arena: a bump allocator reset once per update step.
#include "app/core/frame_arena.h"

#include <cstdint>
#include <new>

namespace Varnok {

namespace {

std::size_t AlignUp(std::size_t n) {
    // The mask needs kAlignment to be a power of two; with 16, a size of 20 rounds to 32.
    return (n + FrameArena::kAlignment - 1) & ~(FrameArena::kAlignment - 1);
}

unsigned char* AlignPointer(unsigned char* p) {
    auto address = reinterpret_cast<std::uintptr_t>(p);
    // Moves p forward by 0 to kAlignment - 1 bytes to the next aligned address.
    return p + (AlignUp(address) - address);
}

}  // namespace

FrameArena::FrameArena() {
    // One alignment's worth of slack so the aligned start still leaves kBlockSize bytes.
    first_.size = kBlockSize + kAlignment;
    first_.data.reset(new unsigned char[first_.size]);
    Reset();
}

void* FrameArena::Allocate(std::size_t size) {
    if (size == 0) size = 1;
    // Requests above 1024 blocks throw bad_alloc instead of being served.
    if (size > kBlockSize * 1024) throw std::bad_alloc();
    const std::size_t need = AlignUp(size);
    // A request that does not fit gets a new block of at least kBlockSize, sized to the request if
    // larger. The rest of the previous block is never used again.
    if (current_ == nullptr || static_cast<std::size_t>(end_ - current_) < need) {
        Block block;
        block.size = (need > kBlockSize ? need : kBlockSize) + kAlignment;
        block.data.reset(new unsigned char[block.size]);
        current_ = AlignPointer(block.data.get());
        end_ = current_ + (block.size - kAlignment);
        extra_.push_back(std::move(block));
    }
    void* p = current_;
    current_ += need;
    used_ += need;
    return p;
}

void FrameArena::Reset() {
    // Frees every extra block and rewinds the first, so every pointer handed out since the last
    // Reset becomes invalid.
    extra_.clear();
    current_ = AlignPointer(first_.data.get());
    end_ = current_ + kBlockSize;
    used_ = 0;
    ++resets_;
}

}  // namespace Varnok

namespace Varnok {

FrameArena& GetFrameArena() {
    static FrameArena arena;
    return arena;
}

}  // namespace Varnok
