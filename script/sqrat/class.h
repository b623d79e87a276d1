// Sqrat::Class and Sqrat::DerivedClass: a native class bound as a script class in one VM.
// A class's record is per VM: constructing Class<T> for a VM that has T already reuses that
// VM's script class (members registered again overwrite the old ones), so one class can be
// registered in several VMs. The class is not put in any table; Bind it where scripts should see it.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include "script/sqrat/allocator.h"
#include "script/sqrat/native.h"
#include "script/sqrat/object.h"
#include "script/sqrat/runtime.h"
#include "script/sqrat/types.h"

namespace Sqrat {

template <class T, class A = DefaultAllocator<T>, class Policy = Strict>
class Class : public Object {
public:
    Class(HSQUIRRELVM v, const std::string& name) : Class(v, name, nullptr) {}
    explicit Class(HSQUIRRELVM v) : Class(v, detail::TypeOf<T>().nativeName, nullptr) {}

    // Methods: a member function pointer, or a function whose first parameter receives `this`.
    template <class F>
    Class& Func(const SQChar* name, F f) {
        return Slot(name, detail::MakeMethod<Policy, T>(std::move(f)), SQFalse);
    }
    // Adds f as the overload for its argument count (the others of that name stay).
    template <class F>
    Class& Overload(const SQChar* name, F f) {
        OverloadFor(name).Add(detail::MethodArity<F>(), detail::MakeMethod<Policy, T>(std::move(f)));
        return *this;
    }
    template <class F>
    Class& StaticFunc(const SQChar* name, F f) {
        return Slot(name, detail::MakeFunction<Policy>(std::move(f)), SQTrue);
    }
    // A raw native; nparams counts `this` like sq_setparamscheck (0: no check, negative: at least).
    Class& SquirrelFunc(const SQChar* name, SQFUNCTION f, SQInteger nparams = 0) {
        return Slot(name, std::make_unique<detail::RawCall>(f, nparams), SQFalse);
    }
    // A constructor taking these arguments, chosen by argument count; other counts use the default one.
    template <class... Args>
    Class& Ctor() {
        static_assert(
            requires { A::New(std::declval<Args>()...); }, "this allocator cannot construct T from these");
        OverloadFor("constructor").Add(sizeof...(Args), std::make_unique<CtorCall<Args...>>());
        return *this;
    }

    // A data member (of T or of a base of T) as a property, read and written through _get/_set.
    template <class M, class C>
    Class& Var(const SQChar* name, M C::*member) {
        M T::*m = member;
        Property(data_->getTable, name, std::make_unique<detail::MemberGetter<Policy, T, M>>(m));
        Property(data_->setTable, name, std::make_unique<detail::MemberSetter<Policy, T, M>>(m));
        return *this;
    }
    template <class M, class C>
    Class& ConstVar(const SQChar* name, M C::*member) {
        M T::*m = member;
        Property(data_->getTable, name, std::make_unique<detail::MemberGetter<Policy, T, M>>(m));
        return *this;
    }
    // A property through accessor functions (member functions or functions taking `this` first).
    template <class G, class S>
    Class& Prop(const SQChar* name, G getter, S setter) {
        Property(data_->getTable, name, detail::MakeMethod<Policy, T>(std::move(getter)));
        Property(data_->setTable, name, detail::MakeMethod<Policy, T>(std::move(setter)));
        return *this;
    }
    template <class G>
    Class& Prop(const SQChar* name, G getter) {
        Property(data_->getTable, name, detail::MakeMethod<Policy, T>(std::move(getter)));
        return *this;
    }

    // Values on the class: static ones are shared by all instances (constants).
    template <class V>
    Class& SetStaticValue(const SQChar* name, const V& value) {
        return SetMember(name, value, SQTrue);
    }
    template <class V>
    Class& SetValue(const SQChar* name, const V& value) {
        return SetMember(name, value, SQFalse);
    }
    template <class V>
    Class& Const(const SQChar* name, const V& value) {
        return SetStaticValue(name, value);
    }

    // Raw-sets name = null on the class so that instances have the slot.
    bool DeclareMember(const SQChar* name) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        sq_pushnull(vm_);
        return SQ_SUCCEEDED(sq_newslot(vm_, -3, SQFalse));
    }

    const std::string& Name() const { return data_->name; }

protected:
    Class(HSQUIRRELVM v, const std::string& name, const detail::TypeInfo* base) {
        vm_ = RootVM(v);
        const detail::TypeInfo* type = &detail::TypeOf<T>();
        data_ = detail::FindClassData(v, type);
        const bool created = data_ == nullptr;
        if (created) {
            data_ = detail::CreateClassData(v, type, base, name);
            data_->pushPointer = [](HSQUIRRELVM vm, void* p) {
                detail::PushWithHolder(vm, &detail::TypeOf<T>(), A::FromPointer(static_cast<T*>(p)));
            };
            if constexpr (std::is_copy_constructible_v<T> &&
                          requires { A::Copy(std::declval<const T&>()); }) {
                data_->pushCopy = [](HSQUIRRELVM vm, const void* p) {
                    detail::PushWithHolder(vm, &detail::TypeOf<T>(), A::Copy(*static_cast<const T*>(p)));
                };
            }
            data_->pushShared = [](HSQUIRRELVM vm, const std::shared_ptr<void>& owner, void* p) {
                auto* h = detail::SharedHolder(&detail::TypeOf<T>(), owner, p);
                detail::PushWithHolder(vm, &detail::TypeOf<T>(), h);
            };
        }
        obj_ = data_->classObject;
        sq_addref(vm_, &obj_);
        if (created) {  // registering again stays cheap: only the members given are replaced
            OverloadFor("constructor").SetFallback(std::make_unique<DefaultCtorCall>());
            Slot("_cloned", std::make_unique<ClonedCall>(), SQFalse);
        }
    }

private:
    using OverloadSet = detail::OverloadSet;

    // The default constructor: arguments given are ignored.
    class DefaultCtorCall : public detail::NativeCall {
    public:
        SQInteger Call(HSQUIRRELVM v, SQInteger) override {
            if constexpr (A::kConstructible) {
                detail::CheckConstructTarget(v, 1, &detail::TypeOf<T>());
                detail::AttachHolder(v, 1, A::New());
                return 0;
            } else {
                throw Exception("cannot construct an instance of " +
                                detail::ClassNameOf(v, &detail::TypeOf<T>()));
            }
        }
    };

    // "clone" of an instance: a shared object is shared, a value is copied by the allocator.
    class ClonedCall : public detail::NativeCall {
    public:
        SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
            if (nargs != 1) throw Exception(kWrongParamCount);
            const detail::TypeInfo* type = &detail::TypeOf<T>();
            detail::CheckConstructTarget(v, 1, type);
            detail::InstanceHolder* h = detail::FindHolder(v, 2, type);
            T* obj = h != nullptr ? static_cast<T*>(detail::CastHolder(h, type)) : nullptr;
            if (obj == nullptr) return 0;  // nothing native to copy
            if (h->shared) {
                detail::AttachHolder(v, 1, detail::SharedHolder(type, h->shared, obj));
                return 0;
            }
            if constexpr (std::is_copy_constructible_v<T> &&
                          requires { A::Copy(std::declval<const T&>()); }) {
                detail::AttachHolder(v, 1, A::Copy(*obj));
                return 0;
            } else {
                throw Exception("instances of " + detail::ClassNameOf(v, type) + " cannot be cloned");
            }
        }
    };

    template <class... Args>
    class CtorCall : public detail::NativeCall {
    public:
        SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
            if (nargs != static_cast<SQInteger>(sizeof...(Args))) throw Exception(kWrongParamCount);
            detail::CheckConstructTarget(v, 1, &detail::TypeOf<T>());
            return Build(v, std::index_sequence_for<Args...>{});
        }

    private:
        template <std::size_t... I>
        SQInteger Build(HSQUIRRELVM v, std::index_sequence<I...>) {
            detail::ArgPack<Policy, Args...> args(v, 2);
            detail::AttachHolder(v, 1, A::New(static_cast<Args>(detail::ArgAt<I>(args))...));
            return 0;
        }
    };

    Class& Slot(const SQChar* name, std::unique_ptr<detail::NativeCall> call, SQBool isStatic) {
        for (auto it = data_->overloads.begin(); it != data_->overloads.end(); ++it) {
            if (it->first == name) {
                data_->overloads.erase(it);
                break;
            }
        }
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        detail::PushNativeCall(vm_, std::move(call), name);
        if (SQ_FAILED(sq_newslot(vm_, -3, isStatic))) throw Exception(std::string("cannot bind ") + name);
        return *this;
    }

    OverloadSet& OverloadFor(const SQChar* name) {
        for (auto& [n, set] : data_->overloads) {
            if (n == name) return *set;
        }
        auto owned = std::make_unique<OverloadSet>();
        OverloadSet* set = owned.get();
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        detail::PushNativeCall(vm_, std::move(owned), name);
        sq_push(vm_, -1);
        detail::AnchorTop(vm_);  // the set outlives a later overwrite of the slot by a script
        if (SQ_FAILED(sq_newslot(vm_, -3, SQFalse))) throw Exception(std::string("cannot bind ") + name);
        data_->overloads.emplace_back(name, set);
        return *set;
    }

    void Property(const HSQOBJECT& table, const SQChar* name, std::unique_ptr<detail::NativeCall> call) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, table);
        sq_pushstring(vm_, name, -1);
        detail::PushNativeCallUserData(vm_, std::move(call));
        sq_rawset(vm_, -3);
    }

    template <class V>
    Class& SetMember(const SQChar* name, const V& value, SQBool isStatic) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        PushVar(vm_, value);
        if (SQ_FAILED(sq_newslot(vm_, -3, isStatic))) throw Exception(std::string("cannot bind ") + name);
        return *this;
    }

    detail::ClassData* data_ = nullptr;
};

// What native code may ask about a bound class in a VM.
template <class T>
struct ClassType {
    static bool IsRegistered(HSQUIRRELVM v) {
        return detail::FindClassData(v, &detail::TypeOf<T>()) != nullptr;
    }
    static std::string ClassName(HSQUIRRELVM v) { return detail::ClassNameOf(v, &detail::TypeOf<T>()); }
    // The script class (null when T is not registered in v).
    static Object GetClassObject(HSQUIRRELVM v) {
        detail::ClassData* cd = detail::FindClassData(v, &detail::TypeOf<T>());
        return cd != nullptr ? Object(cd->classObject, v) : Object();
    }
    // Pushes an instance for p as the class's allocator policy does for pointers.
    static void PushInstance(HSQUIRRELVM v, T* p) { detail::PushInstancePointer(v, p); }
};

// A class whose script class extends Base's (Base must be registered in the VM first). Instances
// are accepted wherever a Base is expected.
template <class T, class Base, class A = DefaultAllocator<T>, class Policy = Strict>
class DerivedClass : public Class<T, A, Policy> {
public:
    DerivedClass(HSQUIRRELVM v, const std::string& name) : Class<T, A, Policy>(v, name, Link()) {}
    explicit DerivedClass(HSQUIRRELVM v) : Class<T, A, Policy>(v, detail::TypeOf<T>().nativeName, Link()) {}

private:
    static const detail::TypeInfo* Link() {
        static_assert(std::is_base_of_v<Base, T>, "DerivedClass needs a C++ base class");
        detail::TypeInfo& info = detail::TypeOf<T>();
        info.toBase.store([](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); });
        info.base.store(&detail::TypeOf<Base>());
        return &detail::TypeOf<Base>();
    }
};

}  // namespace Sqrat
