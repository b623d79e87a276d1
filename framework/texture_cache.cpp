// Texture cache with one load in flight per key.
#include "framework/texture_cache.h"

namespace ZQ4 {

// Under the lock, operator[] creates an empty entry for an unknown key. The result is null when
// the key is unknown or its texture has expired.
std::shared_ptr<D3D9Texture> TextureCache::Find(std::uint32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_[key].texture.lock();
}

std::shared_ptr<D3D9Texture> TextureCache::GetOrLoad(std::uint32_t key, const Loader& load) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        Entry& entry = entries_[key];  // references stay valid across rehashing
        // This waits while another thread's load of the same key is in flight, then reuses that
        // load's texture if it is still alive.
        loaded_.wait(lock, [&] { return !entry.loading; });
        if (auto live = entry.texture.lock()) return live;
        entry.loading = true;
    }
    bool cacheable = false;
    std::shared_ptr<D3D9Texture> texture;
    try {
        // The loader runs without the lock, so other keys and Find proceed meanwhile. The loading
        // flag makes callers of this key wait.
        texture = load(cacheable);
    } catch (...) {
        // Without clearing the flag and waking waiters here, every caller waiting on this key
        // would wait forever.
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[key].loading = false;
        loaded_.notify_all();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is looked up again because the lock was released during the load.
    Entry& entry = entries_[key];
    entry.loading = false;
    // Only a non-null, cacheable result is stored. Otherwise the entry stays empty, so the next
    // request loads again.
    if (texture && cacheable) entry.texture = texture;
    loaded_.notify_all();
    return texture;
}

}  // namespace ZQ4
