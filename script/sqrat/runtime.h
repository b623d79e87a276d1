// The non-template core of the binding templates: errors, native call trampolines, instance holders,
// per-VM class records and the value conversions every binding shares.
// Threads: a VM and everything bound in it are used by one thread at a time (the VM's owner); the
// map of per-VM records and the pools may be used from any thread.
#pragma once

#include <squirrel.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace Sqrat {

// A failed script call or conversion on the native side. Native entries turn it into a script error
// with the same text; it never crosses the VM.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string Message() const { return what(); }
};

inline constexpr const char* kWrongParamCount = "wrong number of parameters";

// Conversion policies, chosen per registration. Strict raises "wrong type (X expected, got Y)";
// Lenient reads a value of the wrong type as 0, false, "" or null.
struct Strict {
    static constexpr bool kLenient = false;
};
struct Lenient {
    static constexpr bool kLenient = true;
};

// The root VM of v's shared state (null for null). What native code keeps past the call that
// gave it a VM keeps this one: a script thread ("newthread") may be freed while the holder lives,
// the root lives as long as every object of the state.
inline HSQUIRRELVM RootVM(HSQUIRRELVM v) {
    return v == nullptr ? nullptr : sqx_getrootvm(v);
}

// The VM used when none is given (the game VM once start-up has made it).
struct DefaultVM {
    static HSQUIRRELVM Get();
    static void Set(HSQUIRRELVM v);
};

namespace detail {

// The C++ name of a type as written in source ("Varnok::Renderer::CommandSlot"), for messages and
// for classes registered without a script name; the compiler's own name if it cannot be read.
std::string ReadableTypeName(const std::type_info& type);

// One per bound C++ type; its address is the class's type tag in every VM. `base` links a
// derived bound type to the bound type it derives from, with the pointer conversion.
struct TypeInfo {
    const std::string nativeName;
    std::atomic<const TypeInfo*> base{nullptr};
    std::atomic<void* (*)(void*)> toBase{nullptr};
};

template <class T>
TypeInfo& TypeOf() {
    static TypeInfo info{ReadableTypeName(typeid(T))};
    return info;
}

// What every bound instance's user pointer points to.
//   object: the native object, as the bound type `type`
//   shared: set when the instance shares ownership with native std::shared_ptr holders
//   release: run by the release hook (null for instances that only point at an object)
struct InstanceHolder {
    void* object = nullptr;
    const TypeInfo* type = nullptr;
    std::shared_ptr<void> shared;
    void (*release)(InstanceHolder*) = nullptr;
};

// Owners of objects made by SharedPoolAllocator, by object address: lets a pushed raw pointer share
// ownership of an object that is still alive (any object at that address, so a member at offset 0
// keeps its whole object alive, which is safe).
void RegisterOwner(const void* object, const std::shared_ptr<void>& owner);
void UnregisterOwner(const void* object) noexcept;
std::shared_ptr<void> OwnerOf(const void* object);

// Holders without a payload of their own (pointer and shared instances) come from one pool.
InstanceHolder* NewPlainHolder();
void FreePlainHolder(InstanceHolder* h) noexcept;

// Sets holder h as the user pointer of the instance at idx, with the release hook; a holder the
// instance had already is released first.
void AttachHolder(HSQUIRRELVM v, SQInteger idx, InstanceHolder* h);
// The holder of the instance at idx if that instance's class is `type` or derives from it.
InstanceHolder* FindHolder(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type);
// Walks the holder's base chain to `type`; null when `type` is not on it.
void* CastHolder(const InstanceHolder* h, const TypeInfo* type);

// A bound native callable. Call gets the VM with `this` at 1 and nargs arguments from 2, and
// returns what an SQFUNCTION returns. It may throw; the trampoline turns that into a script error.
class NativeCall {
public:
    virtual ~NativeCall() = default;
    virtual SQInteger Call(HSQUIRRELVM v, SQInteger nargs) = 0;
};

// Pushes a native closure that runs `call` (owned by the closure from now on).
void PushNativeCall(HSQUIRRELVM v, std::unique_ptr<NativeCall> call, const SQChar* name);
// The NativeCall held by a userdata at idx made by PushNativeCall's machinery, or null.
NativeCall* NativeCallAt(HSQUIRRELVM v, SQInteger idx);
// Pushes a userdata owning `call` (used for property getters and setters).
void PushNativeCallUserData(HSQUIRRELVM v, std::unique_ptr<NativeCall> call);

// Dispatch by argument count; `fallback` (if any) serves the other counts.
class OverloadSet : public NativeCall {
public:
    void Add(SQInteger nargs, std::unique_ptr<NativeCall> call);
    void SetFallback(std::unique_ptr<NativeCall> call) { fallback_ = std::move(call); }
    SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override;

private:
    struct Entry {
        SQInteger nargs;
        std::unique_ptr<NativeCall> call;
    };
    std::vector<Entry> entries_;
    std::unique_ptr<NativeCall> fallback_;
};

// The record of one bound class in one VM. The script objects are kept alive by the VM's
// registry (the record only copies their handles), so closing the VM frees everything.
struct ClassData {
    HSQOBJECT classObject;
    HSQOBJECT getTable;
    HSQOBJECT setTable;
    std::string name;
    const TypeInfo* type = nullptr;
    // Make a new instance of this class on the stack from a native value.
    void (*pushCopy)(HSQUIRRELVM v, const void* value) = nullptr;
    void (*pushPointer)(HSQUIRRELVM v, void* object) = nullptr;
    void (*pushShared)(HSQUIRRELVM v, const std::shared_ptr<void>& owner, void* object) = nullptr;
    std::vector<std::pair<std::string, OverloadSet*>> overloads;  // kept alive by the registry
};

// The record of `type` in the VM (threads share their root VM's records); null if none.
ClassData* FindClassData(HSQUIRRELVM v, const TypeInfo* type);
// Creates the record, the script class (derived from the base's class when base is given; the
// base must be registered in this VM) with its standard members. Leaves the stack as it was.
ClassData* CreateClassData(HSQUIRRELVM v, const TypeInfo* type, const TypeInfo* base,
                           const std::string& name);
// The overload set bound under name in the table (a new one replaces whatever else is there).
OverloadSet& TableOverload(HSQUIRRELVM v, const HSQOBJECT& table, const SQChar* name);
// Number of VMs that have class records (for tests: records go when their VM closes).
std::size_t VmRecordCount();
// Keeps a value at the top of the stack alive as long as the VM (pops it).
void AnchorTop(HSQUIRRELVM v);

// The _get and _set of bound classes (free variable: the class's "__getTable" or "__setTable"),
// for a class that puts its own metamethods in front and falls back to these. A name that is no
// property throws null, which lets the VM report the missing member.
SQInteger PropertyGet(HSQUIRRELVM v);
SQInteger PropertySet(HSQUIRRELVM v);
// The registered name of the instance's class, or the script type name of the value at idx.
std::string TypeNameAt(HSQUIRRELVM v, SQInteger idx);
// The registered name of `type` in this VM, else its script name in another VM (the renderer's
// and the game's VMs register some classes in only one of them), else its native name.
std::string ClassNameOf(HSQUIRRELVM v, const TypeInfo* type);
// Pushes a new instance of the class of `type` with holder h attached (raises if unregistered).
void PushWithHolder(HSQUIRRELVM v, const TypeInfo* type, InstanceHolder* h);

[[noreturn]] void ThrowTypeError(HSQUIRRELVM v, SQInteger idx, std::string_view expected);
// The error for a value at idx that is not a usable instance of `type`: the type error, or, for an
// instance of the class whose native object was never made (a script constructor that did not call
// the base constructor), "<name> instance has no native object".
[[noreturn]] void ThrowInstanceError(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type);
// Raises unless the instance at idx is of `type`'s class or one derived from it (constructors
// must not put a T into an instance of another class).
void CheckConstructTarget(HSQUIRRELVM v, SQInteger idx, const TypeInfo* type);

// Value conversions shared by all policies.
SQInteger GetInteger(HSQUIRRELVM v, SQInteger idx, bool lenient);
SQFloat GetFloat(HSQUIRRELVM v, SQInteger idx, bool lenient);
bool GetBool(HSQUIRRELVM v, SQInteger idx, bool lenient);
std::string GetString(HSQUIRRELVM v, SQInteger idx, bool lenient);
// A raised value as the text of its error: a string itself; a number or a bool as tostring gives
// it; null as "null"; any other value its type in brackets, "(table)" or a bound class's name,
// with no address and no script run.
std::string ErrorText(HSQUIRRELVM v, SQInteger idx);
// The script's error after a failed call, as ErrorText (pops nothing).
std::string LastErrorText(HSQUIRRELVM v);

// Restores the stack top on scope exit.
class StackGuard {
public:
    explicit StackGuard(HSQUIRRELVM v) : v_(v), top_(sq_gettop(v)) {}
    ~StackGuard() { sq_settop(v_, top_); }
    SQInteger Top() const { return top_; }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

private:
    HSQUIRRELVM v_;
    SQInteger top_;
};

}  // namespace detail
}  // namespace Sqrat
