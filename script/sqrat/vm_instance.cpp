// VM instance chain.
#include "script/sqrat/vm_instance.h"

namespace {

// All three functions below work on the chain of the root VM given here. A null VM gives null,
// which each caller treats as no chain: link returns -1, unlink and find do nothing.
HSQUIRRELVM RootOf(HSQUIRRELVM v) {
    return v == nullptr ? nullptr : sqx_getrootvm(v);
}

}  // namespace

int LinkVMInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry) {
    HSQUIRRELVM root = RootOf(v);
    if (root == nullptr || entry == nullptr) return -1;
    auto* head = static_cast<VMInstanceEntry*>(sq_getforeignptr(root));
    if (head == nullptr) {
        entry->next = nullptr;
        sq_setforeignptr(root, entry);
        return 0;
    }
    int position = 0;
    // Positions count from 0 at the head. Meeting entry itself returns its position and changes
    // nothing, so linking twice never makes a cycle. Example: with chain A->B, linking C returns
    // 2, and linking B again returns 1.
    for (VMInstanceEntry* e = head;; e = e->next, ++position) {
        if (e == entry) return position;
        if (e->next == nullptr) {
            entry->next = nullptr;
            e->next = entry;
            return position + 1;
        }
    }
}

void UnlinkVMInstanceEntry(HSQUIRRELVM v, VMInstanceEntry* entry) {
    HSQUIRRELVM root = RootOf(v);
    if (root == nullptr || entry == nullptr) return;
    auto* head = static_cast<VMInstanceEntry*>(sq_getforeignptr(root));
    // The head is held in the foreign pointer itself, so removing it rewrites that pointer instead
    // of a predecessor's next.
    if (head == entry) {
        sq_setforeignptr(root, entry->next);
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

void* FindVMInstance(HSQUIRRELVM v, const std::type_info& type) {
    HSQUIRRELVM root = RootOf(v);
    if (root == nullptr) return nullptr;
    // Types are matched by type_info equality, not by address. The first match is returned, so
    // with two entries of one type the one linked earlier wins.
    for (auto* e = static_cast<VMInstanceEntry*>(sq_getforeignptr(root)); e != nullptr; e = e->next) {
        if (e->type != nullptr && *e->type == type) return e->instance;
    }
    return nullptr;
}
