// The chain of native instances a VM carries in its foreign pointer. Natives find the engine
// object, the act script API or any other registered instance from whatever VM or coroutine they
// are called in: the chain hangs off the root VM of the caller's shared state.
//
//   root VM foreign pointer -> entry {next, instance, type} -> entry -> ... -> null
//
// Entries are owned by their instances; an instance unlinks its entry before it goes.
//
// Threads: the VM's thread (entries are linked and unlinked while no script runs).
#pragma once

#include <squirrel.h>

#include <typeinfo>

struct VMInstanceEntry {
    VMInstanceEntry* next = nullptr;
    void* instance = nullptr;
    const std::type_info* type = nullptr;
};

// Appends entry at the end of the chain of v's root VM (it becomes the head when the chain is
// empty) and returns its position; an entry already on the chain stays where it is.
int LinkVMInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry);
// Takes entry off the chain of v's root VM; nothing when it is not on it.
void UnlinkVMInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry);
// The first instance of `type` on the chain of v's root VM; null when there is none.
void* FindVMInstance(HSQUIRRELVM v, const std::type_info& type);

template <class T>
T* FindVMInstance(HSQUIRRELVM v) {
    return static_cast<T*>(FindVMInstance(v, typeid(T)));
}
