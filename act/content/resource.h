// Act::Resource: the base of everything an act document keeps in its resource list (images,
// render targets, meshes, ...), and how resources reach scripts.
//
// Ownership: a resource owns a shared reference to itself from construction (the self reference).
// Every holder (the document's list, a layer, a clone's caller, an owning script instance) keeps a
// copy of it; Release drops the self reference, and the object goes with the last copy. Release
// never deletes a resource directly.
//
// Script instances of a resource are of two kinds, fixed per class and operation:
//   owning      one count of the shared reference, dropped by the instance's release hook
//               (Act::SqratEx::ActResourceAllocator makes these);
//   non-owning  watches the resource without keeping it: once the resource is gone, calls through
//               the instance raise a script error and natives read it as null.
//
// Threads: the game thread. The shared counts are atomic, as copies are also dropped by the
// script VM's release hooks.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "act/core/result.h"
#include "act/core/serializable.h"
#include "act/core/sqrat_ex.h"
#include "script/sqrat/sqrat.h"
#include "script/sqrat/weak_instance.h"

namespace Act {

class Resource : public BaseSerializable {
public:
    Resource();
    ~Resource() override;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Objects made by new own their self reference; other objects (array elements) have none.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;

    // Drops the self reference; the object is destroyed when no other copy remains.
    void Release() override;

    // Registers the class's script class in vm: E_INVALIDARG without a vm, else S_OK (E_FAIL when
    // the VM refuses the class).
    virtual HRESULT RegisterScriptClass(HSQUIRRELVM vm) = 0;
    // table[key] <- an instance of this resource. E_FAIL for a null table, a table without a VM,
    // a null or empty key, or a class that cannot be registered.
    virtual HRESULT NewSlotInTable(Sqrat::TableBase* table, const char* key) = 0;
    // table[key] = an instance (key null or empty: stName). E_FAIL as NewSlotInTable, but an empty
    // key is allowed.
    virtual HRESULT SetInTable(Sqrat::TableBase* table, const char* key) = 0;
    // Pushes a non-owning instance: the number of values pushed (this base pushes none).
    virtual int PushInstance(HSQUIRRELVM vm);
    // A new resource of the same class with the fields copied, as its shared reference.
    virtual std::shared_ptr<Resource> Clone() = 0;
    virtual std::string GetSourceName() = 0;
    // Per frame before and after the act's layers draw.
    virtual void BeginDraw() {}
    virtual void EndDraw() {}
    // Once per update step while the act plays, with the player's time in milliseconds.
    virtual void Update(std::uint32_t timeMs) { static_cast<void>(timeMs); }
    virtual void BeginStage(int value) { static_cast<void>(value); }
    virtual void EndStage() {}

    // A copy of the self reference; empty once released.
    std::shared_ptr<Resource> SelfReference() const { return self_; }
    // A new count from whichever copy keeps the resource alive; empty when none does (or for a
    // resource not made by new, an element of an array for example).
    std::shared_ptr<Resource> SharedReference() const { return weak_.lock(); }
    std::weak_ptr<Resource> WeakReference() const { return weak_; }

    std::int32_t resourceID = -1;
    std::string stName = "Resource#";

protected:
    // The instance-storing operations for class C (C's script class must be what
    // RegisterScriptClass registers): newSlot makes the slot (and wants a key), otherwise the value
    // is set (an empty key means stName); owning chooses the kind of instance.
    template <class C>
    HRESULT StoreInstance(C* self, Sqrat::TableBase* table, const char* key, bool newSlot, bool owning);
    // Registers C's class and pushes a non-owning instance; 1, or 0 when nothing was pushed.
    template <class C>
    int PushWeakInstance(C* self, HSQUIRRELVM vm);

    // For every script class of a resource: the empty script base class "Act::Resource", so that
    // natives taking any resource can accept every resource's instances.
    static void RegisterBaseClass(HSQUIRRELVM vm);

private:
    std::shared_ptr<Resource> self_;
    std::weak_ptr<Resource> weak_;
    bool destroying_ = false;
};

// table[key] <- the instance push leaves on the stack; E_FAIL when the VM refuses.
HRESULT StoreResourceInstance(HSQUIRRELVM vm, const Sqrat::Object& table, const std::string& key,
                              const std::function<void()>& push);

template <class C>
HRESULT Resource::StoreInstance(C* self, Sqrat::TableBase* table, const char* key, bool newSlot, bool owning) {
    if (table == nullptr || table->GetVM() == nullptr) return E_FAIL;
    const bool noKey = key == nullptr || *key == '\0';
    if (noKey && newSlot) return E_FAIL;
    HSQUIRRELVM vm = table->GetVM();
    if (self->RegisterScriptClass(vm) != S_OK) return E_FAIL;
    return StoreResourceInstance(vm, *table, noKey ? stName : std::string(key), [&] {
        if (owning)
            Sqrat::ClassType<C>::PushInstance(vm, self);
        else
            Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<C>(), self, weak_);
    });
}

template <class C>
int Resource::PushWeakInstance(C* self, HSQUIRRELVM vm) {
    if (vm == nullptr || self->RegisterScriptClass(vm) != S_OK) return 0;
    try {
        Sqrat::detail::PushWeakInstance(vm, &Sqrat::detail::TypeOf<C>(), self, weak_);
    } catch (const std::exception&) {
        return 0;
    }
    return 1;
}

}  // namespace Act

namespace Act::SqratEx {

// The complaint of an owning instance's release hook for a resource that no shared reference kept.
inline constexpr const char* kResourceCountFailure = "Act::Resourceの参照カウンタ操作に失敗\n";

// An owning instance for resource p: one count of its shared reference, dropped by the release
// hook (which complains to the diagnostic log when there was no count to take).
Sqrat::detail::InstanceHolder* OwningResourceHolder(const Sqrat::detail::TypeInfo* type, void* object,
                                                     std::shared_ptr<void> owner);

// The allocator of the resources' script classes: every instance it sets up for a resource holds
// one owning count. Scripts cannot construct: the script constructor returns an instance without
// an object, and calls through it raise "<class> instance has no native object".
template <class T>
struct ActResourceAllocator {
    static constexpr bool kConstructible = true;
    static constexpr bool kShared = false;
    static Sqrat::detail::InstanceHolder* New() {
        Sqrat::detail::InstanceHolder* h = Sqrat::detail::NewPlainHolder();
        h->type = &Sqrat::detail::TypeOf<T>();
        return h;
    }
    static Sqrat::detail::InstanceHolder* FromPointer(T* p) {
        return OwningResourceHolder(&Sqrat::detail::TypeOf<T>(), p, p->SharedReference());
    }
};

}  // namespace Act::SqratEx
