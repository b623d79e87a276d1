// Sqrat::Function: a script function and its `this`, called from native code with typed arguments.
// The argument count must match the function's parameters ("wrong number of parameters"); a call
// that fails throws Sqrat::Exception with the VM's error text. An instance pointer returned by
// Evaluate<T*> is valid only while something else keeps the instance (Evaluate<T> copies).
#pragma once

#include "script/sqrat/object.h"
#include "script/sqrat/runtime.h"
#include "script/sqrat/table.h"
#include "script/sqrat/types.h"

namespace Sqrat {

class Function : public Object {
public:
    Function() = default;
    // Function `closure` called with `env` as this.
    Function(const Object& env, const Object& closure) : Object(closure), env_(env) {}
    Function(HSQUIRRELVM v, HSQOBJECT env, HSQOBJECT closure) : Object(closure, v), env_(env, v) {}

    const Object& GetEnv() const { return env_; }

    template <class R, class... A>
    R Evaluate(const A&... args) const {
        static_assert(kOwnsItsValue<R>, "read strings as std::string");
        detail::StackGuard guard(vm_);
        Prepare(sizeof...(A));
        (PushVar(vm_, args), ...);
        Run(sizeof...(A), true);
        return Var<R>(vm_, -1).value;
    }
    template <class... A>
    void Execute(const A&... args) const {
        detail::StackGuard guard(vm_);
        Prepare(sizeof...(A));
        (PushVar(vm_, args), ...);
        Run(sizeof...(A), false);
    }
    template <class... A>
    void operator()(const A&... args) const {
        Execute(args...);
    }

private:
    void Prepare(std::size_t nargs) const {
        if (vm_ == nullptr || IsNull()) throw Exception("call of a null function");
        sq_pushobject(vm_, obj_);
        if (obj_._type == OT_CLOSURE) {
            SQUnsignedInteger nparams = 0;
            SQUnsignedInteger nfree = 0;
            if (SQ_SUCCEEDED(sq_getclosureinfo(vm_, -1, &nparams, &nfree)) && nparams != nargs + 1) {
                throw Exception(kWrongParamCount);
            }
        }
        if (env_.IsNull() && env_.GetVM() == nullptr) {
            sq_pushroottable(vm_);
        } else {
            sq_pushobject(vm_, env_.GetObject());
        }
    }
    void Run(std::size_t nargs, bool retval) const {
        if (SQ_FAILED(sq_call(vm_, static_cast<SQInteger>(nargs) + 1, retval ? SQTrue : SQFalse, SQTrue))) {
            throw Exception(detail::LastErrorText(vm_));
        }
    }

    Object env_;
};

inline Function TableBase::GetFunction(const SQChar* name) const {
    detail::StackGuard guard(vm_);
    sq_pushobject(vm_, obj_);
    sq_pushstring(vm_, name, -1);
    if (SQ_FAILED(sq_get(vm_, -2))) return Function();
    SQObjectType t = sq_gettype(vm_, -1);
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) return Function();
    return Function(*this, Object::FromStack(vm_, -1));
}

template <class P>
struct Var<Function, P> {
    Function value;
    Var(HSQUIRRELVM v, SQInteger idx) {
        SQObjectType t = sq_gettype(v, idx);
        if (t == OT_CLOSURE || t == OT_NATIVECLOSURE) {
            value = Function(RootTable(v), Object::FromStack(v, idx));
        } else if (!P::kLenient && t != OT_NULL) {
            detail::ThrowTypeError(v, idx, "function");
        }
    }
};

}  // namespace Sqrat
