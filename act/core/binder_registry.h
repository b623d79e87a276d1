// The process-wide registry of act class binders, the class hash that act files name classes by,
// and the reading and writing of child objects.
//
// A child object is stored as a u32 class hash followed by the object. Writers hash the binder
// name; readers resolve a hash by hashing every registered name, so a file that names a class by
// its legacy name (the raw type-descriptor name of a former class, ".?AVCActLayer@@") creates the
// same class as its binder name ("Layer").
//
// Threads: game thread (and start-up / exit, when binders are made and unmade).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "act/core/serializable.h"

namespace Act {

// Name (binder name or legacy name, ordered by byte comparison) -> binder.
using BinderRegistry = std::map<std::string, IPropertyBinder*>;

// The registry, created empty on first use.
BinderRegistry& GetBinderRegistry();

// Enters binder under name and, when not null, legacyName (overwriting entries of those names).
void EnterBinder(IPropertyBinder* binder, const char* name, const char* legacyName);
// Removes every entry that points at binder (its binder name and its legacy name), so that no
// entry outlives the binder.
void RemoveBinder(IPropertyBinder* binder);

// seed = 0; per byte c of the name, as a signed 8-bit value widened to 32 bits:
// seed ^= c + 0x9E3779B9 + (seed << 6) + (seed >> 2), in unsigned 32-bit arithmetic.
// "" hashes to 0, "abc" to 0xFB515711.
std::uint32_t ComputeClassHash(const std::string& name);

// The binder of the first registered name (in key order) whose class hash is hash, or null.
IPropertyBinder* FindBinderByClassHash(std::uint32_t hash);

// Reads a child object: u32 class hash, a new object of that class, its Deserialize(reader,
// version). Null (nothing kept) on a failed read, an unknown hash, a failed creation or a failed
// object read. Child objects nest at most kMaxChildDepth deep: a deeper one fails, so a hostile
// file cannot exhaust the stack.
inline constexpr int kMaxChildDepth = 64;
ISerializable* ReadChildObject(IFileIO* reader, int version);
inline SerializablePtr ReadChildObjectOwned(IFileIO* reader, int version) {
    return SerializablePtr(ReadChildObject(reader, version));
}

// Writes a child object: u32 class hash of the object's binder name, then its Serialize(writer).
// False for a null object, an object whose binder is not registered, or any failed write.
bool WriteChildObject(IFileIO* writer, ISerializable* object);

}  // namespace Act
