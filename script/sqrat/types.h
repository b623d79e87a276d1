// Var<T, Policy>: conversion of a script value at a stack index to a native parameter, and PushVar:
// a native value onto the stack.
//   integers accept integer, float (truncated) and bool; floats accept float and integer;
//   bool takes any value's truth; strings take any value's string form (null -> "null");
//   bound class pointers and references check the instance's class, derived classes accepted.
// Strict raises "wrong type (integer expected, got string)"; Lenient reads a wrong type as 0, false,
// "" or null (and floats also take bools).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "script/sqrat/object.h"
#include "script/sqrat/runtime.h"

namespace Sqrat {

// Types converted as values of their own kind, not as instances of a bound class.
template <class T>
struct IsScriptValueType : std::is_base_of<Object, T> {};
template <>
struct IsScriptValueType<HSQOBJECT> : std::true_type {};
template <>
struct IsScriptValueType<std::string> : std::true_type {};
template <>
struct IsScriptValueType<std::string_view> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// A class bound with Sqrat::Class (instances in scripts).
template <class T>
inline constexpr bool kIsInstanceType =
    std::is_class_v<T> && !IsScriptValueType<T>::value && !IsSharedPtr<T>::value;

template <class T, class Policy = Strict, class Enable = void>
struct Var;

// Values that stay valid once the stack slot they came from is gone (strings as std::string).
template <class T>
inline constexpr bool kOwnsItsValue =
    !std::is_reference_v<T> && !std::is_same_v<std::decay_t<T>, const SQChar*> &&
    !std::is_same_v<std::decay_t<T>, SQChar*> && !std::is_same_v<std::decay_t<T>, std::string_view>;

namespace detail {

// this (stack index 1) as a T; raises "this function isn't static" when there is no instance.
template <class T>
T& GetThis(HSQUIRRELVM v) {
    if (sq_gettype(v, 1) != OT_INSTANCE) throw Exception("this function isn't static");
    const TypeInfo* type = &TypeOf<T>();
    InstanceHolder* h = FindHolder(v, 1, type);
    void* obj = h != nullptr ? CastHolder(h, type) : nullptr;
    if (obj == nullptr) ThrowInstanceError(v, 1, type);
    return *static_cast<T*>(obj);
}

// The T of the instance at idx; null for null (and, when lenient, for anything that is not one).
template <class T>
T* GetInstance(HSQUIRRELVM v, SQInteger idx, bool lenient, bool allowNull) {
    const TypeInfo* type = &TypeOf<T>();
    if (sq_gettype(v, idx) == OT_NULL && allowNull) return nullptr;
    InstanceHolder* h = FindHolder(v, idx, type);
    void* obj = h != nullptr ? CastHolder(h, type) : nullptr;
    if (obj == nullptr) {
        if (lenient && allowNull) return nullptr;
        ThrowInstanceError(v, idx, type);
    }
    return static_cast<T*>(obj);
}

template <class T>
std::shared_ptr<T> GetShared(HSQUIRRELVM v, SQInteger idx, bool lenient) {
    const TypeInfo* type = &TypeOf<T>();
    if (sq_gettype(v, idx) == OT_NULL) return {};
    InstanceHolder* h = FindHolder(v, idx, type);
    void* obj = h != nullptr ? CastHolder(h, type) : nullptr;
    if (obj == nullptr || !h->shared) {
        if (lenient) return {};
        ThrowTypeError(v, idx, ClassNameOf(v, type));
    }
    return std::shared_ptr<T>(h->shared, static_cast<T*>(obj));
}

template <class T>
void PushInstancePointer(HSQUIRRELVM v, T* p) {
    if (p == nullptr) {
        sq_pushnull(v);
        return;
    }
    ClassData* cd = FindClassData(v, &TypeOf<T>());
    if (cd == nullptr || cd->pushPointer == nullptr) {
        throw Exception("class " + TypeOf<T>().nativeName + " is not registered in this VM");
    }
    cd->pushPointer(v, static_cast<void*>(p));
}

template <class T>
void PushInstanceCopy(HSQUIRRELVM v, const T& value) {
    ClassData* cd = FindClassData(v, &TypeOf<T>());
    if (cd == nullptr)
        throw Exception("class " + TypeOf<T>().nativeName + " is not registered in this VM");
    if (cd->pushCopy == nullptr) throw Exception("instances of " + cd->name + " cannot be copied");
    cd->pushCopy(v, &value);
}

template <class T>
void PushInstanceShared(HSQUIRRELVM v, const std::shared_ptr<T>& p) {
    if (!p) {
        sq_pushnull(v);
        return;
    }
    ClassData* cd = FindClassData(v, &TypeOf<T>());
    if (cd == nullptr || cd->pushShared == nullptr) {
        throw Exception("class " + TypeOf<T>().nativeName + " is not registered in this VM");
    }
    cd->pushShared(v, std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(p)),
                   static_cast<void*>(const_cast<std::remove_const_t<T>*>(p.get())));
}

}  // namespace detail

// ---- arithmetic ----

template <class T, class P>
struct Var<T, P, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
    T value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(static_cast<T>(detail::GetInteger(v, idx, P::kLenient))) {}
};

template <class T, class P>
struct Var<T, P, std::enable_if_t<std::is_floating_point_v<T>>> {
    T value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(static_cast<T>(detail::GetFloat(v, idx, P::kLenient))) {}
};

template <class P>
struct Var<bool, P> {
    bool value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(detail::GetBool(v, idx, P::kLenient)) {}
};

// ---- strings ----

template <class P>
struct Var<std::string, P> {
    std::string value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(detail::GetString(v, idx, P::kLenient)) {}
};

template <class P>
struct Var<const SQChar*, P> {
    std::string text;
    const SQChar* value;
    Var(HSQUIRRELVM v, SQInteger idx) : text(detail::GetString(v, idx, P::kLenient)), value(text.c_str()) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

template <class P>
struct Var<std::string_view, P> {
    std::string text;
    std::string_view value;
    Var(HSQUIRRELVM v, SQInteger idx) : text(detail::GetString(v, idx, P::kLenient)), value(text) {}
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

// ---- raw handles and held values ----

template <class P>
struct Var<HSQOBJECT, P> {
    HSQOBJECT value;  // not referenced: valid while the stack slot is
    Var(HSQUIRRELVM v, SQInteger idx) { sq_getstackobj(v, idx, &value); }
};

template <class P>
struct Var<Object, P> {
    Object value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(Object::FromStack(v, idx)) {}
};

// ---- bound classes ----

template <class T, class P>
struct Var<T, P, std::enable_if_t<kIsInstanceType<T>>> {
    T value;  // a copy
    Var(HSQUIRRELVM v, SQInteger idx) : value(*detail::GetInstance<T>(v, idx, P::kLenient, false)) {}
};

template <class T, class P>
struct Var<T*, P, std::enable_if_t<kIsInstanceType<std::remove_const_t<T>>>> {
    T* value;
    Var(HSQUIRRELVM v, SQInteger idx)
        : value(detail::GetInstance<std::remove_const_t<T>>(v, idx, P::kLenient, true)) {}
};

template <class T, class P>
struct Var<T&, P, std::enable_if_t<kIsInstanceType<std::remove_const_t<T>>>> {
    T& value;
    Var(HSQUIRRELVM v, SQInteger idx)
        : value(*detail::GetInstance<std::remove_const_t<T>>(v, idx, P::kLenient, false)) {}
};

template <class T, class P>
struct Var<std::shared_ptr<T>, P> {
    std::shared_ptr<T> value;
    Var(HSQUIRRELVM v, SQInteger idx) : value(detail::GetShared<T>(v, idx, P::kLenient)) {}
};

// References to value types convert as the value.
template <class T, class P>
struct Var<const T&, P, std::enable_if_t<!kIsInstanceType<T>>> : Var<T, P> {
    using Var<T, P>::Var;
};

template <class T, class P>
struct Var<const T, P, std::enable_if_t<!kIsInstanceType<T> && !std::is_pointer_v<T>>> : Var<T, P> {
    using Var<T, P>::Var;
};

// ---- pushing ----

template <class T>
void PushVar(HSQUIRRELVM v, const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        sq_pushbool(v, value ? SQTrue : SQFalse);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        sq_pushinteger(v, static_cast<SQInteger>(value));
    } else if constexpr (std::is_floating_point_v<D>) {
        sq_pushfloat(v, static_cast<SQFloat>(value));
    } else if constexpr (std::is_same_v<D, const SQChar*> || std::is_same_v<D, SQChar*>) {
        if (value == nullptr) {
            sq_pushnull(v);
        } else {
            sq_pushstring(v, value, static_cast<SQInteger>(std::strlen(value)));
        }
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        sq_pushstring(v, value.data(), static_cast<SQInteger>(value.size()));
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        sq_pushnull(v);
    } else if constexpr (std::is_same_v<D, HSQOBJECT>) {
        sq_pushobject(v, value);
    } else if constexpr (std::is_base_of_v<Object, D>) {
        sq_pushobject(v, value.GetObject());
    } else if constexpr (IsSharedPtr<D>::value) {
        detail::PushInstanceShared(v, value);
    } else if constexpr (std::is_pointer_v<D>) {
        static_assert(kIsInstanceType<std::remove_cv_t<std::remove_pointer_t<D>>>,
                      "no script form for this pointer");
        detail::PushInstancePointer(v, const_cast<std::remove_cv_t<std::remove_pointer_t<D>>*>(value));
    } else {
        static_assert(kIsInstanceType<D>, "no script form for this type");
        detail::PushInstanceCopy<D>(v, value);
    }
}

// For raw natives: the T of the instance at idx (a derived class's instance too), or null.
template <class T>
T* GetInstance(HSQUIRRELVM v, SQInteger idx) {
    return detail::GetInstance<T>(v, idx, true, true);
}
// For natives that keep an engine object: the std::shared_ptr<T> sharing ownership with the
// instance at idx (empty when the instance does not share ownership or is not a T).
template <class T>
std::shared_ptr<T> GetSharedPtr(HSQUIRRELVM v, SQInteger idx) {
    return detail::GetShared<T>(v, idx, true);
}

inline void PushVar(HSQUIRRELVM v, const SQChar* value) {
    PushVar<const SQChar*>(v, value);
}

template <class T, class Policy>
T Object::Cast() const {
    static_assert(kOwnsItsValue<T>, "read strings as std::string");
    if (vm_ == nullptr) throw Exception("cast of an empty object");
    detail::StackGuard guard(vm_);
    sq_pushobject(vm_, obj_);
    return Var<T, Policy>(vm_, -1).value;
}

}  // namespace Sqrat
