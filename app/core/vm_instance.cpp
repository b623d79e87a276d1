// VM instance chain.
#include "app/core/vm_instance.h"

namespace Varnok {

// Clears next first so the appended entry ends the chain. The walk does not link an entry it meets
// on the way.
void LinkInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry) {
    entry->next = nullptr;
    auto* head = static_cast<VMInstanceEntry*>(sq_getforeignptr(v));
    if (head == nullptr) {
        sq_setforeignptr(v, entry);
        return;
    }
    while (head->next != nullptr) {
        if (head == entry) return;
        head = head->next;
    }
    if (head != entry) head->next = entry;
}

// Removes only the first match and clears the removed entry's next. An entry that is not on the
// chain leaves the chain unchanged.
void UnlinkInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry) {
    auto* head = static_cast<VMInstanceEntry*>(sq_getforeignptr(v));
    if (head == entry) {
        sq_setforeignptr(v, entry->next);
        entry->next = nullptr;
        return;
    }
    for (VMInstanceEntry* e = head; e != nullptr; e = e->next) {
        if (e->next == entry) {
            e->next = entry->next;
            entry->next = nullptr;
            return;
        }
    }
}

// Searches from the root VM, so natives called in a coroutine find the root VM's instances. A
// match needs exact type equality.
void* FindInstance(HSQUIRRELVM v, const std::type_info& type) {
    if (v == nullptr) return nullptr;
    HSQUIRRELVM root = sqx_getrootvm(v);
    for (auto* e = static_cast<VMInstanceEntry*>(sq_getforeignptr(root)); e != nullptr; e = e->next) {
        if (e->type != nullptr && *e->type == type) return e->instance;
    }
    return nullptr;
}

}  // namespace Varnok
