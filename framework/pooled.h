// Shared pointers whose object and control block come from a per-type pool (each pool has its
// own mutex), so wrappers handed out in large numbers stay off the general heap.
#pragma once

#include <boost/pool/pool_alloc.hpp>
#include <memory>
#include <utility>

namespace ZQ4 {

template <typename T, typename... Args>
std::shared_ptr<T> MakePooled(Args&&... args) {
    return std::allocate_shared<T>(boost::fast_pool_allocator<T>(), std::forward<Args>(args)...);
}

}  // namespace ZQ4
