// The factory's cache of textures loaded from files, keyed by path hash. It holds weak
// references, so a texture lives only as long as its users hold it; an entry made for a key is
// never removed. Safe from several threads: loads of one key at once run once, and the other
// callers wait for that load and share its texture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "framework/d3d9_texture.h"

namespace ZQ4 {

class TextureCache {
public:
    // Sets cacheable to say whether the result may be shared (textures whose colours depend on a
    // palette may not).
    using Loader = std::function<std::shared_ptr<D3D9Texture>(bool& cacheable)>;

    // The live texture under key, else the result of load (run without the lock held), stored
    // under key when cacheable. A failed or uncacheable load leaves the entry empty, so the next
    // request loads again.
    std::shared_ptr<D3D9Texture> GetOrLoad(std::uint32_t key, const Loader& load);
    std::shared_ptr<D3D9Texture> Find(std::uint32_t key);

private:
    struct Entry {
        std::weak_ptr<D3D9Texture> texture;
        bool loading = false;
    };
    std::mutex mutex_;
    std::condition_variable loaded_;
    std::unordered_map<std::uint32_t, Entry> entries_;
};

}  // namespace ZQ4
