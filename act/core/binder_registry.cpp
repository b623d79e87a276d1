// The binder registry, class hashes and child objects.
#include "act/core/binder_registry.h"

#include "act/core/exact_io.h"

namespace Act {

BinderRegistry& GetBinderRegistry() {
    static BinderRegistry registry;
    return registry;
}

void EnterBinder(IPropertyBinder* binder, const char* name, const char* legacyName) {
    BinderRegistry& registry = GetBinderRegistry();
    registry[name != nullptr ? name : ""] = binder;
    if (legacyName != nullptr) registry[legacyName] = binder;
}

void RemoveBinder(IPropertyBinder* binder) {
    std::erase_if(GetBinderRegistry(), [binder](const auto& entry) { return entry.second == binder; });
}

std::uint32_t ComputeClassHash(const std::string& name) {
    std::uint32_t seed = 0;
    for (char ch : name) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ch)));
        seed ^= c + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

IPropertyBinder* FindBinderByClassHash(std::uint32_t hash) {
    for (const auto& [name, binder] : GetBinderRegistry()) {
        if (ComputeClassHash(name) == hash) return binder;
    }
    return nullptr;
}

namespace {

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
    if (binder == nullptr || g_childDepth >= kMaxChildDepth) return nullptr;
    void* created = nullptr;
    if (!binder->CreateObject(&created) || created == nullptr) return nullptr;
    SerializablePtr object(static_cast<ISerializable*>(created));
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
    return WriteU32(writer, ComputeClassHash(binder->GetName())) && object->Serialize(writer);
}

}  // namespace Act
