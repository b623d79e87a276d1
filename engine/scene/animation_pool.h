// Process-wide pools of the 2D animation data: one pool per record type, each with its own mutex,
// so several animation sets may be read on different threads at once. Objects come one at a time
// (layers, layer sources); plain records come as runs of contiguous blocks allocated and freed by
// count (key frames, boxes, points, layer-pointer arrays). Freed blocks go back into the free list
// in address order. The memory stays in the pools for the life of the process.
#pragma once

#include <boost/pool/pool.hpp>

#include <cstddef>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace Varnok {

// The pools start with 32 blocks and double as they grow.
constexpr std::size_t kAnimationPoolFirstBlocks = 32;

template <typename T>
class ObjectPool {
public:
    static ObjectPool& Instance() {
        static ObjectPool pool;
        return pool;
    }

    template <typename... Args>
    T* New(Args&&... args) {
        void* memory;
        {
            std::lock_guard lock(mutex_);
            memory = pool_.ordered_malloc();
        }
        if (memory == nullptr) throw std::bad_alloc();
        try {
            return ::new (memory) T(std::forward<Args>(args)...);
        } catch (...) {
            std::lock_guard lock(mutex_);
            pool_.ordered_free(memory);
            throw;
        }
    }

    void Delete(T* object) {
        if (object == nullptr) return;
        object->~T();
        std::lock_guard lock(mutex_);
        pool_.ordered_free(object);
    }

private:
    ObjectPool() : pool_(sizeof(T), kAnimationPoolFirstBlocks) {}

    std::mutex mutex_;
    boost::pool<> pool_;
};

// Runs of value-initialised trivial records.
template <typename T>
class ArrayPool {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    static ArrayPool& Instance() {
        static ArrayPool pool;
        return pool;
    }

    // Null for a count of 0.
    T* Allocate(std::size_t count) {
        if (count == 0) return nullptr;
        void* memory;
        {
            std::lock_guard lock(mutex_);
            memory = pool_.ordered_malloc(count);
        }
        if (memory == nullptr) throw std::bad_alloc();
        T* run = static_cast<T*>(memory);
        for (std::size_t i = 0; i < count; ++i) ::new (run + i) T();
        return run;
    }

    void Free(T* run, std::size_t count) {
        if (run == nullptr || count == 0) return;
        std::lock_guard lock(mutex_);
        pool_.ordered_free(run, count);
    }

private:
    ArrayPool() : pool_(sizeof(T), kAnimationPoolFirstBlocks) {}

    std::mutex mutex_;
    boost::pool<> pool_;
};

}  // namespace Varnok
