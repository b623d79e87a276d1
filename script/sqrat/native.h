// Native callables as script functions: argument count check, argument conversion, result push.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "script/sqrat/runtime.h"
#include "script/sqrat/types.h"

namespace Sqrat::detail {

template <class... A>
struct TypeList {
    static constexpr std::size_t kSize = sizeof...(A);
};

// Signature of function pointers, member function pointers and lambdas.
template <class F, class = void>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Ret = R;
    using Args = TypeList<A...>;
    static constexpr bool kMember = false;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> {
    using Ret = R;
    using Args = TypeList<A...>;
    using Class = C;
    static constexpr bool kMember = true;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
// Lambdas and other function objects: the signature of their call operator, as a free function.
template <class F>
struct FnTraits<F, std::void_t<decltype(&F::operator())>> {
    using Op = FnTraits<decltype(&F::operator())>;
    using Ret = typename Op::Ret;
    using Args = typename Op::Args;
    static constexpr bool kMember = false;
};

// Converted arguments, built left to right in place (some conversions own storage).
template <class P, class... A>
struct ArgPack;
template <class P>
struct ArgPack<P> {
    ArgPack(HSQUIRRELVM, SQInteger) {}
};
template <class P, class H, class... Rest>
struct ArgPack<P, H, Rest...> {
    Var<H, P> head;
    ArgPack<P, Rest...> rest;
    ArgPack(HSQUIRRELVM v, SQInteger idx) : head(v, idx), rest(v, idx + 1) {}
};

template <std::size_t I, class Pack>
decltype(auto) ArgAt(Pack& p) {
    if constexpr (I == 0) {
        return (p.head.value);
    } else {
        return ArgAt<I - 1>(p.rest);
    }
}

// Calls f with the converted arguments (from stack index `first`) and pushes its result.
template <class P, class R, class... A, class Fn, std::size_t... I>
SQInteger InvokeWith(HSQUIRRELVM v, SQInteger first, Fn&& fn, TypeList<A...>, std::index_sequence<I...>) {
    ArgPack<P, A...> args(v, first);
    if constexpr (std::is_void_v<R>) {
        fn(static_cast<A>(ArgAt<I>(args))...);
        return 0;
    } else if constexpr (std::is_lvalue_reference_v<R> &&
                         kIsInstanceType<std::remove_cv_t<std::remove_reference_t<R>>>) {
        PushVar(v, &fn(static_cast<A>(ArgAt<I>(args))...));  // a reference pushes like a pointer
        return 1;
    } else {
        PushVar(v, fn(static_cast<A>(ArgAt<I>(args))...));
        return 1;
    }
}

// A free function, static function or function object; `this` is ignored.
template <class P, class F>
class FreeCall : public NativeCall {
public:
    explicit FreeCall(F f) : f_(std::move(f)) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
        using Tr = FnTraits<F>;
        constexpr std::size_t n = Tr::Args::kSize;
        if (nargs != static_cast<SQInteger>(n)) throw Exception(kWrongParamCount);
        return InvokeWith<P, typename Tr::Ret>(
            v, 2, [this](auto&&... a) -> decltype(auto) { return f_(std::forward<decltype(a)>(a)...); },
            typename Tr::Args{}, std::make_index_sequence<n>{});
    }

private:
    F f_;
};

// A member function of T (or of a base of T) called on `this`.
template <class P, class T, class F>
class MethodCall : public NativeCall {
public:
    explicit MethodCall(F f) : f_(f) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
        using Tr = FnTraits<F>;
        constexpr std::size_t n = Tr::Args::kSize;
        if (nargs != static_cast<SQInteger>(n)) throw Exception(kWrongParamCount);
        T& self = GetThis<T>(v);
        return InvokeWith<P, typename Tr::Ret>(
            v, 2,
            [this, &self](auto&&... a) -> decltype(auto) {
                return (self.*f_)(std::forward<decltype(a)>(a)...);
            },
            typename Tr::Args{}, std::make_index_sequence<n>{});
    }

private:
    F f_;
};

template <class L>
struct DropFirst;
template <class H, class... R>
struct DropFirst<TypeList<H, R...>> {
    using First = H;
    using Rest = TypeList<R...>;
};

// A free function whose first parameter (T*, T& or const T&) receives `this`.
template <class P, class T, class F>
class SelfCall : public NativeCall {
public:
    explicit SelfCall(F f) : f_(std::move(f)) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
        using Tr = FnTraits<F>;
        using Split = DropFirst<typename Tr::Args>;
        using First = typename Split::First;
        constexpr std::size_t n = Split::Rest::kSize;
        if (nargs != static_cast<SQInteger>(n)) throw Exception(kWrongParamCount);
        T& self = GetThis<T>(v);
        return InvokeWith<P, typename Tr::Ret>(
            v, 2,
            [this, &self](auto&&... a) -> decltype(auto) {
                if constexpr (std::is_pointer_v<First>) {
                    return f_(&self, std::forward<decltype(a)>(a)...);
                } else {
                    return f_(self, std::forward<decltype(a)>(a)...);
                }
            },
            typename Split::Rest{}, std::make_index_sequence<n>{});
    }

private:
    F f_;
};

// A raw SQFUNCTION, still shielded: it sees `this` and its arguments as the VM passed them.
class RawCall : public NativeCall {
public:
    RawCall(SQFUNCTION f, SQInteger nparams) : f_(f), nparams_(nparams) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger nargs) override {
        // nparams counts `this`, as sq_setparamscheck does; negative means "at least".
        if (nparams_ > 0 && nargs + 1 != nparams_) throw Exception(kWrongParamCount);
        if (nparams_ < 0 && nargs + 1 < -nparams_) throw Exception(kWrongParamCount);
        return f_(v);
    }

private:
    SQFUNCTION f_;
    SQInteger nparams_;
};

template <class F>
constexpr std::size_t kArity = FnTraits<F>::Args::kSize;

// A member function pointer binds to `this`; a free callable's first parameter receives it.
template <class P, class T, class F>
std::unique_ptr<NativeCall> MakeMethod(F f) {
    if constexpr (std::is_member_function_pointer_v<F>) {
        return std::make_unique<MethodCall<P, T, F>>(f);
    } else {
        return std::make_unique<SelfCall<P, T, F>>(std::move(f));
    }
}

template <class F>
constexpr std::size_t MethodArity() {
    if constexpr (std::is_member_function_pointer_v<F>) {
        return kArity<F>;
    } else {
        return kArity<F> - 1;
    }
}

template <class P, class F>
std::unique_ptr<NativeCall> MakeFunction(F f) {
    return std::make_unique<FreeCall<P, F>>(std::move(f));
}

// Property access through a data member.
template <class P, class T, class M>
class MemberGetter : public NativeCall {
public:
    explicit MemberGetter(M T::*m) : m_(m) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger) override {
        PushVar(v, GetThis<T>(v).*m_);
        return 1;
    }

private:
    M T::*m_;
};

template <class P, class T, class M>
class MemberSetter : public NativeCall {
public:
    explicit MemberSetter(M T::*m) : m_(m) {}
    SQInteger Call(HSQUIRRELVM v, SQInteger) override {
        T& self = GetThis<T>(v);
        if constexpr (std::is_same_v<M, const SQChar*>) {
            static_assert(!std::is_same_v<M, M>, "bind strings as std::string members");
        } else {
            self.*m_ = Var<M, P>(v, 2).value;
        }
        return 0;
    }

private:
    M T::*m_;
};

}  // namespace Sqrat::detail
