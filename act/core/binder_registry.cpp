// The binder registry, class hashes and child objects.
#include "act/core/binder_registry.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "act/core/exact_io.h"

namespace Act {

BinderRegistry& GetBinderRegistry() {
    static BinderRegistry registry;
    return registry;
}

void EnterBinder(IPropertyBinder* binder, const char* name, const char* legacyName) {
    BinderRegistry& registry = GetBinderRegistry();
    // A null name is entered under ""; an existing entry of that name is repointed, and the
    // earlier binder is neither deleted nor told.
    registry[name != nullptr ? name : ""] = binder;
    if (legacyName != nullptr) registry[legacyName] = binder;
}

void RemoveBinder(IPropertyBinder* binder) {
    // Matches by pointer, so both the binder name and the legacy name go, while a name since
    // overwritten by another binder stays with that binder.
    std::erase_if(GetBinderRegistry(), [binder](const auto& entry) { return entry.second == binder; });
}

std::uint32_t ComputeClassHash(const std::string& name) {
    std::uint32_t seed = 0;
    for (char ch : name) {
        // Sign-extends each byte, so 0x80 becomes 0xFFFFFF80 whatever char's signedness.
        const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ch)));
        // Wraps modulo 2^32; "a" (0x61) from seed 0 gives 0x61 + 0x9E3779B9 = 0x9E377A1A.
        seed ^= c + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

namespace {

// Hash -> first registered name (key order) with that hash, rebuilt whenever the registry's size
// changed; a hit is checked against the registry, so a replaced entry is never answered stale.
struct HashIndex {
    // No real registry has SIZE_MAX entries, so the first lookup always rebuilds.
    std::size_t registrySize = SIZE_MAX;
    std::unordered_map<std::uint32_t, std::pair<std::string, IPropertyBinder*>> byHash;
};

// Each thread keeps and rebuilds its own index.
thread_local HashIndex t_hashIndex;

}  // namespace

IPropertyBinder* FindBinderByClassHash(std::uint32_t hash) {
    const BinderRegistry& registry = GetBinderRegistry();
    HashIndex& index = t_hashIndex;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The size is only a cheap change check; a replacement that keeps the size is caught by
        // the pointer check below.
        const bool rebuilt = index.registrySize != registry.size();
        if (rebuilt) {
            index.byHash.clear();
            // On a hash collision try_emplace keeps the name first in key order, so a later name
            // with the same hash is never found.
            for (const auto& [name, binder] : registry) index.byHash.try_emplace(ComputeClassHash(name), name, binder);
            index.registrySize = registry.size();
        }
        const auto it = index.byHash.find(hash);
        if (it != index.byHash.end()) {
            const auto entry = registry.find(it->second.first);
            // The cached pointer must still be the registry's binder under that name, or the hit
            // is treated as stale.
            if (entry != registry.end() && entry->second == it->second.second) return entry->second;
        }
        // A miss on a freshly built index is final; a miss on a cached one forces exactly one
        // rebuild.
        if (rebuilt) return nullptr;
        index.registrySize = SIZE_MAX;  // the registry may have changed at the same size: rebuild once
    }
    return nullptr;
}

namespace {

// Number of ReadChildObject calls currently inside Deserialize on this thread.
thread_local int g_childDepth = 0;

struct ChildDepth {
    ChildDepth() { ++g_childDepth; }
    ~ChildDepth() { --g_childDepth; }
    ChildDepth(const ChildDepth&) = delete;
    ChildDepth& operator=(const ChildDepth&) = delete;
};

}  // namespace

ISerializable* ReadChildObject(IFileIO* reader, int version) {
    std::uint32_t hash;
    if (!ReadU32(reader, hash)) return nullptr;
    IPropertyBinder* binder = FindBinderByClassHash(hash);
    // The outermost read sees depth 0, so 64 levels nest and the 65th fails; its hash has already
    // been consumed.
    if (binder == nullptr || g_childDepth >= kMaxChildDepth) return nullptr;
    void* created = nullptr;
    if (!binder->CreateObject(&created) || created == nullptr) return nullptr;
    // Owned from here, so every early return deletes the object.
    SerializablePtr object(static_cast<ISerializable*>(created));
    // Raised only around Deserialize; the destructor lowers it on return and on exception alike.
    ChildDepth depth;
    try {
        if (!object->Deserialize(reader, version)) return nullptr;
    } catch (...) {  // an allocation that failed inside the object's reader
        return nullptr;
    }
    return object.release();
}

bool WriteChildObject(IFileIO* writer, ISerializable* object) {
    if (object == nullptr) return false;
    IPropertyBinder* binder = object->GetBinder();
    if (binder == nullptr) return false;
    // Always the binder name's hash, never the legacy name's; Serialize runs only when the hash
    // was written.
    return WriteU32(writer, ComputeClassHash(binder->GetName())) && object->Serialize(writer);
}

}  // namespace Act
