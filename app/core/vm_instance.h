// The chain of native instances a VM carries in its foreign pointer. Natives find the engine
// object (or any other registered instance) from whatever VM or coroutine they are called in: the
// chain hangs off the root VM of the caller's shared state.
//
//   root VM foreign pointer -> entry {next, instance, type} -> entry -> ... -> null
//
// Threads: the VM's thread (entries are linked and unlinked while no script runs).
#pragma once

#include <squirrel.h>

#include <typeinfo>

namespace Varnok {

struct VMInstanceEntry {
    VMInstanceEntry* next = nullptr;
    void* instance = nullptr;
    const std::type_info* type = nullptr;
};

// Appends entry at the end of v's chain (it becomes the head when the chain is empty).
void LinkInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry);
// Takes entry off v's chain; nothing when it is not on it.
void UnlinkInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry);
// The first instance of `type` on the chain of v's root VM; null when there is none.
void* FindInstance(HSQUIRRELVM v, const std::type_info& type);

template <class T>
T* FindInstance(HSQUIRRELVM v) {
    return static_cast<T*>(FindInstance(v, typeid(T)));
}

}  // namespace Varnok
