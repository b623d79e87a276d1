// Native call trampolines, instance holders, per-VM class records and value conversions.
#include "script/sqrat/runtime.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "script/sqrat/pool.h"
#include "script/sqrat/weak_instance.h"

namespace Sqrat {

namespace {
// The stored VM is always a root VM. A default set from a script thread then stays valid after
// that thread is freed. The atomic lets Get and Set run on different threads.
std::atomic<HSQUIRRELVM> g_defaultVM{nullptr};
}  // namespace

HSQUIRRELVM DefaultVM::Get() {
    return g_defaultVM.load();
}
void DefaultVM::Set(HSQUIRRELVM v) {
    // RootVM maps null to null, so Set(nullptr) clears the default.
    g_defaultVM.store(RootVM(v));
}

namespace detail {

std::string ReadableTypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer and sets status 0 on success. Any other status, or
    // a null buffer, falls back to the compiler's name from type_info.
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && readable != nullptr ? readable : type.name();
    // std::free does nothing on null, so this line also covers the failure path.
    std::free(readable);
    return out;
}

namespace {

// Type tags of the userdata the bindings make (their addresses are the tags).
const char kNativeCallTag = 0;
// The two tags hold equal values but are distinct objects. Only their addresses matter, and those
// always differ.
const char kVmDataTag = 0;

FixedPool& HolderPool() {
    // The reference is resolved once per process. Holders share the FixedPool of any other type
    // with the same size and alignment.
    static FixedPool& pool = SizedPool(sizeof(InstanceHolder), alignof(InstanceHolder));
    return pool;
}

// Plain holders live in pool memory, so releasing one destroys it in place and returns its chunk;
// it is never deleted.
void ReleasePlainHolder(InstanceHolder* h) {
    FreePlainHolder(h);
}

// The VM passes the instance's user pointer to this hook when the instance is collected. A null
// pointer, or a holder with no release function, is left as it is.
SQInteger ReleaseHook(SQUserPointer p, SQInteger) {
    auto* h = static_cast<InstanceHolder*>(p);
    if (h != nullptr && h->release != nullptr) {
        try {
            h->release(h);
        } catch (...) {
            // A destructor that throws must not unwind into the VM.
        }
    }
    return 1;
}

// ---- per-VM records ----

struct VmData {
    // Keyed by the process-wide TypeInfo address, so each C++ type has at most one record per VM.
    // The records die with this VmData.
    std::unordered_map<const TypeInfo*, std::unique_ptr<ClassData>> classes;
    // Overload sets bound in tables, by their closure (anchored, so the pointer stays unique).
    std::vector<std::pair<SQNativeClosure*, OverloadSet*>> tableOverloads;
    // AnchorIn appends values to this array. The array sits in the registry, so everything
    // appended lives as long as the VM.
    HSQOBJECT anchor;  // array in the registry keeping the VM-side objects of the records alive
};

std::mutex g_vmMutex;
// Maps root VMs to their records. GetVmData inserts entries and VmDataRelease erases them, both
// under g_vmMutex.
std::unordered_map<HSQUIRRELVM, VmData*> g_vms;
// The first name each bound type was registered under, in any VM (guarded by g_vmMutex).
std::unordered_map<const TypeInfo*, std::string> g_scriptNames;

HSQUIRRELVM RootOf(HSQUIRRELVM v) {
    // A VM that reports no root is its own root. A root VM and all its threads therefore key the
    // same entry.
    HSQUIRRELVM root = sqx_getrootvm(v);
    return root != nullptr ? root : v;
}

SQInteger VmDataRelease(SQUserPointer p, SQInteger) {
    // The userdata payload is the single VmData pointer that GetVmData wrote into it.
    VmData* d = *static_cast<VmData**>(p);
    {
        std::lock_guard lock(g_vmMutex);
        // The hook receives only the payload, not the VM it came from, so the entry is searched by
        // value.
        for (auto it = g_vms.begin(); it != g_vms.end(); ++it) {
            if (it->second == d) {
                g_vms.erase(it);
                break;
            }
        }
    }
    // Deleting the VmData deletes its ClassData and OverloadSet bookkeeping. The script objects
    // are owned by the VM, not by these records.
    delete d;
    return 1;
}

VmData* FindVmData(HSQUIRRELVM v) {
    std::lock_guard lock(g_vmMutex);
    // Lookups from a script thread resolve to the root, so they find the records made through the
    // root VM.
    auto it = g_vms.find(RootOf(v));
    return it == g_vms.end() ? nullptr : it->second;
}

// The record set of v's VM, made on first use: a registry slot holds an array whose first element
// is a userdata whose release hook (run when the VM closes) deletes the records.
VmData* GetVmData(HSQUIRRELVM v) {
    // Existing records are returned at once. Otherwise the guard restores the stack on every exit
    // below, the throws included.
    if (VmData* d = FindVmData(v)) return d;
    StackGuard guard(v);
    // The unique_ptr owns the VmData until the registry slot is set. Only then is it handed to the
    // userdata's release hook.
    auto owned = std::make_unique<VmData>();
    sq_pushregistrytable(v);
    sq_pushstring(v, "__qv_sqrat_classes", -1);
    // Stack from here on: registry, key, array. The userdata is pushed on top of these, then
    // appended into the array.
    sq_newarray(v, 0);
    auto** slot =
        static_cast<VmData**>(sq_newuserdata(v, sizeof(VmData*)));  // NOLINT(bugprone-sizeof-expression)
    if (slot == nullptr) throw Exception("cannot register a class in this VM");
    *slot = owned.get();
    sq_settypetag(v, -1, const_cast<char*>(&kVmDataTag));
    // The hook runs when the array, and with it this userdata, is freed as the VM closes.
    sq_setreleasehook(v, -1, VmDataRelease);
    sq_arrayappend(v, -2);
    // Handle to the array. The later appends through AnchorIn go into it.
    sq_getstackobj(v, -1, &owned->anchor);
    // Sets registry[key] = array. This pops the key and the array, leaving only the registry for
    // the guard to remove.
    if (SQ_FAILED(sq_rawset(v, -3))) throw Exception("cannot register a class in this VM");
    VmData* d = owned.release();
    std::lock_guard lock(g_vmMutex);
    // Keyed by the root, so FindVmData from any thread of this VM finds the records.
    g_vms[RootOf(v)] = d;
    return d;
}

void AnchorIn(HSQUIRRELVM v, VmData* d, SQInteger idx) {
    // The index is made absolute before pushing, because the push shifts relative indexes. With
    // top 5, idx -1 becomes 5, which still names the value once the array sits at 6.
    idx = idx < 0 ? sq_gettop(v) + idx + 1 : idx;
    sq_pushobject(v, d->anchor);
    sq_push(v, idx);
    // Appends a copy of the value to the anchor array. The poptop then removes the array, so the
    // stack ends as it began.
    sq_arrayappend(v, -2);
    sq_poptop(v);
}

// ---- standard members of a bound class ----

// A C++ exception must not unwind into the VM: it becomes a script error.
SQInteger GuardedCall(HSQUIRRELVM v, NativeCall* c, SQInteger nargs) {
    try {
        // C++ exceptions never unwind into the VM. A std::exception becomes a script error with
        // its what() text.
        return c->Call(v, nargs);
    } catch (const std::exception& e) {
        return sq_throwerror(v, e.what());
    } catch (...) {
        // Other exception types carry no text, so they get a fixed message.
        return sq_throwerror(v, "native error");
    }
}

// The accessor bound under the key in slot 2, looked up in the table at `table`; null if none.
NativeCall* AccessorAt(HSQUIRRELVM v, SQInteger table) {
    // Pushes a copy of the key from slot 2 and looks it up in the table. sq_get follows delegates,
    // so a derived class's table also finds the base's accessors.
    sq_push(v, 2);
    if (SQ_FAILED(sq_get(v, table))) return nullptr;
    // A found value that is not a tagged NativeCall userdata also gives null.
    return NativeCallAt(v, -1);
}

SQInteger ClassGet(HSQUIRRELVM v) {  // this, key, get table
    NativeCall* c = AccessorAt(v, 3);
    if (c == nullptr) {  // not a member: a null error lets the lookup go on
        sq_pushnull(v);
        return sq_throwobject(v);
    }
    // Leaves only `this` at 1, so the getter gets zero arguments. The accessor stays alive because
    // the table still references its userdata.
    sq_settop(v, 1);
    return GuardedCall(v, c, 0);
}

SQInteger ClassSet(HSQUIRRELVM v) {  // this, key, value, set table
    NativeCall* c = AccessorAt(v, 4);
    if (c == nullptr) {
        sq_pushnull(v);
        return sq_throwobject(v);
    }
    // Keeps this, key and value, then removes the key. The setter gets `this` at 1 and the value
    // as its one argument.
    sq_settop(v, 3);
    sq_remove(v, 2);
    return GuardedCall(v, c, 1);
}

SQInteger ClassTypeOf(HSQUIRRELVM v) {
    return 1;
}  // the name is the free variable on top

SQInteger ClassWeakRef(HSQUIRRELVM v) {
    // Pushes a weak reference to `this` and returns it.
    sq_weakref(v, 1);
    return 1;
}

SQInteger Trampoline(HSQUIRRELVM v) {
    // The closure's one free variable, the NativeCall userdata, sits in the last stack slot. A
    // call with two arguments has this, a, b, userdata: top 4, so nargs is 2 once the userdata is
    // dropped.
    SQInteger top = sq_gettop(v);
    NativeCall* c = NativeCallAt(v, top);
    if (c == nullptr) return sq_throwerror(v, "invalid native binding");
    sq_settop(v, top - 1);
    return GuardedCall(v, c, top - 2);
}

SQInteger NativeCallRelease(SQUserPointer p, SQInteger) {
    // Runs when the owning closure or table entry is collected, and deletes the NativeCall it
    // owned.
    delete *static_cast<NativeCall**>(p);
    return 1;
}

// target must be an absolute index, because the pushes below shift relative ones.
void NewSlot(HSQUIRRELVM v, SQInteger target, const char* name, SQBool isStatic = SQFalse) {
    // expects the value on top
    sq_pushstring(v, name, -1);
    // Stack value, name becomes value, name, value. The original value is then removed, leaving
    // name and value for sq_newslot.
    sq_push(v, -2);
    sq_remove(v, -3);
    sq_newslot(v, target, isStatic);
}

}  // namespace

// Exported wrappers around ClassGet and ClassSet, so classes with their own metamethods can chain
// to them.
SQInteger PropertyGet(HSQUIRRELVM v) { return ClassGet(v); }
SQInteger PropertySet(HSQUIRRELVM v) { return ClassSet(v); }

namespace {

struct OwnerMap {
    std::mutex mutex;
    // weak_ptr entries keep no object alive, and OwnerOf reads an expired one as no owner.
    std::unordered_map<const void*, std::weak_ptr<void>> map;
};

OwnerMap& Owners() {
    static auto* owners = new OwnerMap;  // never destroyed: objects may die during static destruction
    return *owners;
}

}  // namespace

void RegisterOwner(const void* object, const std::shared_ptr<void>& owner) {
    OwnerMap& o = Owners();
    std::lock_guard lock(o.mutex);
    // A second registration at the same address replaces the first.
    o.map[object] = owner;
}

void UnregisterOwner(const void* object) noexcept {
    OwnerMap& o = Owners();
    std::lock_guard lock(o.mutex);
    o.map.erase(object);
}

std::shared_ptr<void> OwnerOf(const void* object) {
    OwnerMap& o = Owners();
    std::lock_guard lock(o.mutex);
    auto it = o.map.find(object);
    return it == o.map.end() ? nullptr : it->second.lock();
}

InstanceHolder* NewPlainHolder() {
    // Allocate throws BadAllocation when the pool cannot grow; nothing is constructed in that
    // case.
    void* mem = HolderPool().Allocate();
    // Placement new into pool memory: free these holders through FreePlainHolder, never with
    // delete.
    auto* h = new (mem) InstanceHolder;
    h->release = ReleasePlainHolder;
    return h;
}

void FreePlainHolder(InstanceHolder* h) noexcept {
    // The explicit destructor drops `shared`, and any ownership it held, before the chunk goes
    // back to the pool.
    h->~InstanceHolder();
    HolderPool().Free(h);
}

void AttachHolder(HSQUIRRELVM v, SQInteger idx, InstanceHolder* h) {
    SQUserPointer old = nullptr;
    // This call takes ownership of h: on each failure path h is released before throwing.
    if (sq_gettype(v, idx) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, idx, &old, nullptr))) {
        h->release(h);
        throw Exception("an instance was expected");
    }
    if (SQ_FAILED(sq_setinstanceup(v, idx, h))) {
        h->release(h);
        throw Exception("an instance was expected");
    }
    // Holders are freed through this hook, which runs each holder's own release function.
    sq_setreleasehook(v, idx, ReleaseHook);
    // The old holder is released only after h is attached, so the instance never points at a freed
    // holder. Skipping old == h avoids releasing the holder just set.
    if (old != nullptr && old != h) ReleaseHook(old, 0);
}

namespace {

// The holder of a watching instance; told from the others by its release function.
struct WeakHolder : InstanceHolder {
    // The object this holder points at is treated as alive while this weak_ptr has not expired.
    std::weak_ptr<void> watched;
};

void ReleaseWeakHolder(InstanceHolder* h) {
    // Weak holders come from the heap, not from the holder pool.
    delete static_cast<WeakHolder*>(h);
}

}  // namespace

void PushWeakInstance(HSQUIRRELVM v, const TypeInfo* type, void* object, std::weak_ptr<void> watched) {
    // PushWithHolder takes ownership and releases the holder if the push fails.
    auto* h = new WeakHolder;
    h->object = object;
    h->type = type;
    h->release = ReleaseWeakHolder;
    h->watched = std::move(watched);
    PushWithHolder(v, type, h);
}

bool IsDeadHolder(const InstanceHolder* h) {
    // Only holders made in PushWeakInstance carry ReleaseWeakHolder, so the static_cast is reached
    // only for a real WeakHolder.
    return h->release == ReleaseWeakHolder && static_cast<const WeakHolder*>(h)->watched.expired();
}

InstanceHolder* FindHolder(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type) {
    if (sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
    SQUserPointer up = nullptr;
    // Passing `type` as the type tag makes the call fail unless the instance's class, or one of
    // its bases, carries that tag.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &up, const_cast<TypeInfo*>(type)))) return nullptr;
    return static_cast<InstanceHolder*>(up);
}

void* CastHolder(const InstanceHolder* h, const TypeInfo* type) {
    if (IsDeadHolder(h)) return nullptr;
    void* obj = h->object;
    const TypeInfo* t = h->type;
    // Starts at the holder's own bound type and applies one toBase conversion per step toward
    // `type`. Derived to Base applies Derived's conversion once. A type with no conversion ends
    // the walk with null.
    while (t != nullptr && t != type) {
        auto conv = t->toBase.load();
        if (conv == nullptr) return nullptr;
        obj = conv(obj);
        t = t->base.load();
    }
    return t == type ? obj : nullptr;
}

void PushNativeCallUserData(HSQUIRRELVM v, std::unique_ptr<NativeCall> call) {
    auto** slot = static_cast<NativeCall**>(
        sq_newuserdata(v, sizeof(NativeCall*)));  // NOLINT(bugprone-sizeof-expression)
    // If allocation fails, the unique_ptr still owns the call and frees it.
    if (slot == nullptr) throw Exception("cannot bind a native function");
    *slot = call.release();
    sq_settypetag(v, -1, const_cast<char*>(&kNativeCallTag));
    sq_setreleasehook(v, -1, NativeCallRelease);
}

void PushNativeCall(HSQUIRRELVM v, std::unique_ptr<NativeCall> call, const SQChar* name) {
    PushNativeCallUserData(v, std::move(call));
    // The userdata becomes the closure's single free variable, which Trampoline reads from the top
    // slot.
    sq_newclosure(v, Trampoline, 1);
    if (name != nullptr) sq_setnativeclosurename(v, -1, name);
}

NativeCall* NativeCallAt(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_USERDATA) return nullptr;
    SQUserPointer p = nullptr;
    SQUserPointer tag = nullptr;
    // The tag check rejects userdata made elsewhere, whose payload is not a NativeCall pointer.
    if (SQ_FAILED(sq_getuserdata(v, idx, &p, &tag)) || tag != &kNativeCallTag || p == nullptr) return nullptr;
    return *static_cast<NativeCall**>(p);
}

void OverloadSet::Add(SQInteger nargs, std::unique_ptr<NativeCall> call) {
    for (auto& e : entries_) {
        // Adding a count that is already present replaces that entry's call.
        if (e.nargs == nargs) {
            e.call = std::move(call);
            return;
        }
    }
    entries_.push_back({nargs, std::move(call)});
}

SQInteger OverloadSet::Call(HSQUIRRELVM v, SQInteger nargs) {
    for (auto& e : entries_) {
        // An exact count match wins, otherwise the fallback. Failing both, the exception reaches
        // GuardedCall and becomes a script error.
        if (e.nargs == nargs) return e.call->Call(v, nargs);
    }
    if (fallback_) return fallback_->Call(v, nargs);
    throw Exception(kWrongParamCount);
}

ClassData* FindClassData(HSQUIRRELVM v, const TypeInfo* type) {
    VmData* d = FindVmData(v);
    // A VM without records has no bound classes.
    if (d == nullptr) return nullptr;
    auto it = d->classes.find(type);
    return it == d->classes.end() ? nullptr : it->second.get();
}

ClassData* CreateClassData(HSQUIRRELVM v, const TypeInfo* type, const TypeInfo* base,
                           const std::string& name) {
    VmData* d = GetVmData(v);
    StackGuard guard(v);
    ClassData* baseData = nullptr;
    // The base class is pushed so that sq_newclass with SQTrue derives from it.
    if (base != nullptr) {
        baseData = FindClassData(v, base);
        if (baseData == nullptr) throw Exception("base class of " + name + " is not registered in this VM");
        sq_pushobject(v, baseData->classObject);
    }
    if (SQ_FAILED(sq_newclass(v, base != nullptr ? SQTrue : SQFalse)))
        throw Exception("cannot create class " + name);
    auto cd = std::make_unique<ClassData>();
    cd->name = name;
    {
        std::lock_guard lock(g_vmMutex);
        // emplace keeps the first name a type was ever registered under, in any VM. cd->name still
        // keeps this VM's name.
        g_scriptNames.emplace(type, name);
    }
    cd->type = type;
    const SQInteger cls = sq_gettop(v);
    // The TypeInfo address is the tag that FindHolder, CheckConstructTarget and TypeNameAt test
    // against.
    sq_settypetag(v, cls, const_cast<TypeInfo*>(type));
    sq_getstackobj(v, cls, &cd->classObject);
    // The registry anchor keeps the class alive; the record holds only its handle.
    AnchorIn(v, d, cls);

    // Property tables; a derived class's tables delegate to its base's.
    for (int which = 0; which < 2; ++which) {
        sq_newtable(v);
        if (baseData != nullptr) {
            sq_pushobject(v, which == 0 ? baseData->getTable : baseData->setTable);
            sq_setdelegate(v, -2);
        }
        sq_getstackobj(v, -1, which == 0 ? &cd->getTable : &cd->setTable);
        AnchorIn(v, d, -1);
        sq_poptop(v);
    }
    sq_pushobject(v, cd->getTable);
    NewSlot(v, cls, "__getTable");
    sq_pushobject(v, cd->setTable);
    NewSlot(v, cls, "__setTable");
    sq_pushobject(v, cd->getTable);
    // Each metamethod closure takes its table as free variable, which ClassGet and ClassSet read
    // from slot 3 or 4.
    sq_newclosure(v, ClassGet, 1);
    NewSlot(v, cls, "_get");
    sq_pushobject(v, cd->setTable);
    sq_newclosure(v, ClassSet, 1);
    NewSlot(v, cls, "_set");
    sq_pushstring(v, name.c_str(), static_cast<SQInteger>(name.size()));
    sq_newclosure(v, ClassTypeOf, 1);
    NewSlot(v, cls, "_typeof");
    sq_newclosure(v, ClassWeakRef, 0);
    NewSlot(v, cls, "weakref");

    ClassData* result = cd.get();
    // Replaces any earlier record for this type in this VM.
    d->classes[type] = std::move(cd);
    return result;
}

OverloadSet& TableOverload(HSQUIRRELVM v, const HSQOBJECT& table, const SQChar* name) {
    VmData* d = GetVmData(v);
    StackGuard guard(v);
    sq_pushobject(v, table);
    sq_pushstring(v, name, -1);
    // rawget ignores delegates. An existing native closure is ours only if its pointer was
    // recorded in tableOverloads.
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_NATIVECLOSURE) {
        HSQOBJECT current;
        sq_getstackobj(v, -1, &current);
        for (auto& [closure, set] : d->tableOverloads) {
            if (closure == current._unVal.pNativeClosure) return *set;
        }
    }
    // Whatever rawget left behind, only the table remains, at guard.Top() + 1.
    sq_settop(v, guard.Top() + 1);
    auto owned = std::make_unique<OverloadSet>();
    OverloadSet* set = owned.get();
    sq_pushstring(v, name, -1);
    PushNativeCall(v, std::move(owned), name);
    HSQOBJECT closure;
    sq_getstackobj(v, -1, &closure);
    // A copy of the closure is anchored. Its pointer then stays unique for the VM's life, even if
    // the table slot is overwritten later.
    sq_push(v, -1);
    AnchorIn(v, d, -1);
    sq_poptop(v);
    // Stack is table, name, closure, so the table is at -3.
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) throw Exception(std::string("cannot set ") + name);
    // The OverloadSet is owned by the closure's userdata. The raw pointer stays valid as long as
    // the anchored closure.
    d->tableOverloads.emplace_back(closure._unVal.pNativeClosure, set);
    return *set;
}

std::size_t VmRecordCount() {
    std::lock_guard lock(g_vmMutex);
    return g_vms.size();
}

void AnchorTop(HSQUIRRELVM v) {
    VmData* d = GetVmData(v);
    AnchorIn(v, d, -1);
    sq_poptop(v);
}

std::string ClassNameOf(HSQUIRRELVM v, const TypeInfo* type) {
    // Lookup order: this VM's record, then the first name from any VM, then the native name.
    if (ClassData* cd = FindClassData(v, type)) return cd->name;
    {
        std::lock_guard lock(g_vmMutex);
        auto it = g_scriptNames.find(type);
        if (it != g_scriptNames.end()) return it->second;
    }
    return type->nativeName;
}

std::string TypeNameAt(HSQUIRRELVM v, SQInteger idx) {
    switch (sq_gettype(v, idx)) {
        case OT_NULL:
            return "null";
        case OT_INTEGER:
            return "integer";
        case OT_FLOAT:
            return "float";
        case OT_BOOL:
            return "bool";
        case OT_STRING:
            return "string";
        case OT_TABLE:
            return "table";
        case OT_ARRAY:
            return "array";
        case OT_USERDATA:
            return "userdata";
        case OT_CLOSURE:
        case OT_NATIVECLOSURE:
            return "function";
        case OT_GENERATOR:
            return "generator";
        case OT_USERPOINTER:
            return "userpointer";
        case OT_THREAD:
            return "thread";
        case OT_CLASS:
            return "class";
        case OT_WEAKREF:
            return "weakref";
        case OT_INSTANCE:
            break;
        default:
            return "unknown";
    }
    // Walks the instance's class chain for a tag with a record in this VM. A script class derived
    // from a bound class reports the bound class's name.
    StackGuard guard(v);
    if (SQ_FAILED(sq_getclass(v, idx))) return "instance";
    // Depth is capped at 64 steps.
    for (int depth = 0; depth < 64; ++depth) {
        SQUserPointer tag = nullptr;
        if (SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)) && tag != nullptr) {
            if (ClassData* cd = FindClassData(v, static_cast<const TypeInfo*>(tag))) return cd->name;
        }
        // The walk stops when no base can be pushed or the pushed value is not a class.
        if (SQ_FAILED(sq_getbase(v, -1)) || sq_gettype(v, -1) != OT_CLASS) break;
    }
    return "instance";
}

void PushWithHolder(HSQUIRRELVM v, const TypeInfo* type, InstanceHolder* h) {
    ClassData* cd = FindClassData(v, type);
    if (cd == nullptr) {
        // h is released on every failure here, as AttachHolder does, so callers never free it
        // themselves.
        h->release(h);
        throw Exception("class " + type->nativeName + " is not registered in this VM");
    }
    sq_pushobject(v, cd->classObject);
    if (SQ_FAILED(sq_createinstance(v, -1))) {
        sq_poptop(v);
        h->release(h);
        throw Exception("cannot create an instance of " + cd->name);
    }
    // Removes the class object, leaving the new instance on top for AttachHolder.
    sq_remove(v, -2);
    AttachHolder(v, -1, h);
}

void ThrowTypeError(HSQUIRRELVM v, SQInteger idx, std::string_view expected) {
    std::string text = "wrong type (";
    text += expected;
    text += " expected, got ";
    text += TypeNameAt(v, idx);
    text += ")";
    // For example, "wrong type (integer expected, got string)".
    throw Exception(text);
}

void ThrowInstanceError(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type) {
    SQUserPointer up = nullptr;
    if (sq_gettype(v, idx) == OT_INSTANCE &&
        SQ_SUCCEEDED(sq_getinstanceup(v, idx, &up, const_cast<TypeInfo*>(type)))) {
        // An allocator may decline to make an object: its holder points at none.
        if (up == nullptr || static_cast<InstanceHolder*>(up)->object == nullptr)
            throw Exception(ClassNameOf(v, type) + " instance has no native object");
        if (IsDeadHolder(static_cast<InstanceHolder*>(up)))
            throw Exception(ClassNameOf(v, type) + " instance refers to a released object");
    }
    ThrowTypeError(v, idx, ClassNameOf(v, type));
}

void CheckConstructTarget(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type) {
    SQUserPointer up = nullptr;
    if (sq_gettype(v, idx) != OT_INSTANCE) throw Exception("constructor called without an instance");
    // The type-tag check accepts `type`'s class and classes derived from it.
    if (SQ_FAILED(sq_getinstanceup(v, idx, &up, const_cast<TypeInfo*>(type)))) {
        ThrowTypeError(v, idx, ClassNameOf(v, type));
    }
}

SQInteger GetInteger(HSQUIRRELVM v, SQInteger idx, bool lenient) {
    switch (sq_gettype(v, idx)) {
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, idx, &i);
            return i;
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            // Truncates toward zero; NaN and values out of range give INT_MIN (x86's integer-indefinite value).
            if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
            // For example, 3.7 gives 3, -3.7 gives -3, and 3e9 gives INT32_MIN.
            return static_cast<SQInteger>(f);
        }
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v, idx, &b);
            // Bools read as 1 or 0 under both policies.
            return b ? 1 : 0;
        }
        default:
            // Lenient mode reads a string, null or table as 0.
            if (lenient) return 0;
            ThrowTypeError(v, idx, "integer");
    }
}

SQFloat GetFloat(HSQUIRRELVM v, SQInteger idx, bool lenient) {
    switch (sq_gettype(v, idx)) {
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, idx, &f);
            return f;
        }
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, idx, &i);
            return static_cast<SQFloat>(i);
        }
        case OT_BOOL:
            // Unlike GetInteger, a bool is a float only in lenient mode; strict mode rejects it.
            if (lenient) {
                SQBool b = SQFalse;
                sq_getbool(v, idx, &b);
                return b ? 1.0f : 0.0f;
            }
            ThrowTypeError(v, idx, "float");
        default:
            if (lenient) return 0.0f;
            ThrowTypeError(v, idx, "float");
    }
}

bool GetBool(HSQUIRRELVM v, SQInteger idx, bool lenient) {
    // Lenient mode gives false for non-numeric types. Strict mode accepts any type and uses the
    // VM's own truthiness.
    if (lenient) {
        switch (sq_gettype(v, idx)) {
            case OT_BOOL:
            case OT_INTEGER:
            case OT_FLOAT:
                break;
            default:
                return false;
        }
    }
    SQBool b = SQFalse;
    sq_tobool(v, idx, &b);
    return b != SQFalse;
}

std::string GetString(HSQUIRRELVM v, SQInteger idx, bool lenient) {
    const SQChar* s = nullptr;
    if (sq_gettype(v, idx) == OT_STRING) {
        sq_getstring(v, idx, &s);
        // The length comes from sq_getsize, so embedded zero bytes are kept.
        return std::string(s, static_cast<std::size_t>(sq_getsize(v, idx)));
    }
    if (lenient) return std::string();
    if (sq_gettype(v, idx) == OT_NULL) return "null";  // where the VM's own text shows an address
    StackGuard guard(v);
    if (SQ_FAILED(sq_tostring(v, idx)) || SQ_FAILED(sq_getstring(v, -1, &s))) {
        // When conversion fails, the VM's last error becomes the exception text.
        throw Exception(LastErrorText(v));
    }
    return std::string(s, static_cast<std::size_t>(sq_getsize(v, -1)));
}

std::string ErrorText(HSQUIRRELVM v, SQInteger idx) {
    // The index is made absolute because sq_tostring pushes a value.
    idx = idx < 0 ? sq_gettop(v) + idx + 1 : idx;
    auto bracketed = [v, idx] { return "(" + TypeNameAt(v, idx) + ")"; };
    // Only these four types are converted, since their text never depends on script code.
    switch (sq_gettype(v, idx)) {
        case OT_NULL:
            return "null";  // where tostring shows an address
        case OT_STRING:
        case OT_INTEGER:
        case OT_FLOAT:
        case OT_BOOL: {
            StackGuard guard(v);
            if (SQ_FAILED(sq_tostring(v, idx))) return bracketed();
            const SQChar* s = nullptr;
            if (SQ_FAILED(sq_getstring(v, -1, &s)) || s == nullptr) return bracketed();
            return std::string(s, static_cast<std::size_t>(sq_getsize(v, -1)));
        }
        default:
            return bracketed();
    }
}

std::string LastErrorText(HSQUIRRELVM v) {
    StackGuard guard(v);
    // Pushes the last error; the guard pops it on return.
    sq_getlasterror(v);
    return ErrorText(v, -1);
}

}  // namespace detail
}  // namespace Sqrat
