// Fixed-size chunk pools over boost::pool.
#include "script/sqrat/pool.h"

#include <algorithm>
#include <boost/pool/pool.hpp>
#include <map>
#include <memory>
#include <utility>

namespace Sqrat {

namespace {

constexpr std::size_t kBlockAlignment = 64;

std::size_t RoundUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}

// Blocks aligned for any chunk: boost::pool puts chunks at whole multiples of the chunk size from
// the start of a block.
struct AlignedBlocks {
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    static char* malloc(size_type bytes) {
        return static_cast<char*>(::operator new(bytes, std::align_val_t(kBlockAlignment), std::nothrow));
    }
    static void free(char* block) { ::operator delete(block, std::align_val_t(kBlockAlignment)); }
};

}  // namespace

struct FixedPool::Chunks {
    explicit Chunks(std::size_t size) : pool(size, 32) {}
    boost::pool<AlignedBlocks> pool;
};

FixedPool::FixedPool(std::size_t chunkSize, std::size_t alignment)
    : alignment_(std::max(alignment, alignof(void*))) {
    chunkSize_ = RoundUp(std::max(chunkSize, sizeof(void*)), alignment_);
    chunks_ = std::make_unique<Chunks>(chunkSize_);
}

FixedPool::~FixedPool() = default;

void* FixedPool::Allocate() {
    std::lock_guard lock(mutex_);
    if (alignment_ > kBlockAlignment) throw BadAllocation();
    boost::pool<AlignedBlocks>& pool = chunks_->pool;
    const bool grows = inUse_ == capacity_;
    if (grows && limit_ != 0) {
        if (capacity_ >= limit_) throw BadAllocation();
        pool.set_next_size(std::min(pool.get_next_size(), limit_ - capacity_));
    }
    void* chunk = pool.malloc();
    if (chunk == nullptr) throw BadAllocation();
    if (grows) {
        capacity_ += pool.get_next_size() / 2;  // a new block doubles the size of the next one
        ++blocks_;
    }
    ++inUse_;
    return chunk;
}

void FixedPool::Free(void* chunk) noexcept {
    if (chunk == nullptr) return;
    std::lock_guard lock(mutex_);
    chunks_->pool.free(chunk);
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
    return blocks_;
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
