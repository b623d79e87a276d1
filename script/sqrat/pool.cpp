// Fixed-size chunk pools.
#include "script/sqrat/pool.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace Sqrat {

namespace {

std::size_t RoundUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

}  // namespace

FixedPool::FixedPool(std::size_t chunkSize, std::size_t alignment)
    : alignment_(std::max(alignment, alignof(FreeChunk))) {
    chunkSize_ = RoundUp(std::max(chunkSize, sizeof(FreeChunk)), alignment_);
}

FixedPool::~FixedPool() {
    for (void* b : blocks_) ::operator delete(b, std::align_val_t(alignment_));
}

void FixedPool::Grow() {
    std::size_t count = nextBlockChunks_;
    if (limit_ != 0) {
        if (capacity_ >= limit_) throw BadAllocation();
        count = std::min(count, limit_ - capacity_);
    }
    if (count > SIZE_MAX / chunkSize_) throw BadAllocation();
    void* block = nullptr;
    try {
        block = ::operator new(count* chunkSize_, std::align_val_t(alignment_));
    } catch (const std::bad_alloc&) {
        throw BadAllocation();
    }
    try {
        blocks_.push_back(block);
    } catch (...) {
        ::operator delete(block, std::align_val_t(alignment_));
        throw BadAllocation();
    }
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = count; i-- > 0;) {
        auto* c = reinterpret_cast<FreeChunk*>(bytes + i * chunkSize_);
        c->next = free_;
        free_ = c;
    }
    capacity_ += count;
    nextBlockChunks_ *= 2;
}

void* FixedPool::Allocate() {
    std::lock_guard lock(mutex_);
    if (free_ == nullptr) Grow();
    FreeChunk* c = free_;
    free_ = c->next;
    ++inUse_;
    return c;
}

void FixedPool::Free(void* chunk) noexcept {
    if (chunk == nullptr) return;
    std::lock_guard lock(mutex_);
    auto* c = static_cast<FreeChunk*>(chunk);
    c->next = free_;
    free_ = c;
    --inUse_;
}

std::size_t FixedPool::Capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::size_t FixedPool::InUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

std::size_t FixedPool::BlockCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

void FixedPool::SetChunkLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
}

FixedPool& SizedPool(std::size_t size, std::size_t alignment) {
    // Never destroyed: script instances may be released by a VM closed during static destruction.
    static auto* mutex = new std::mutex;
    static auto* pools = new std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<FixedPool>>;
    std::lock_guard lock(*mutex);
    auto& slot = (*pools)[{size, alignment}];
    if (!slot) slot = std::make_unique<FixedPool>(size, alignment);
    return *slot;
}

}  // namespace Sqrat
