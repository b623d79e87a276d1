// Sqrat::Table, RootTable, ConstTable and Array: script containers filled and read from native code.
#pragma once

#include <string>
#include <utility>

#include "script/sqrat/native.h"
#include "script/sqrat/object.h"
#include "script/sqrat/runtime.h"
#include "script/sqrat/types.h"

namespace Sqrat {

class Function;

class TableBase : public Object {
public:
    TableBase() = default;
    TableBase(HSQOBJECT obj, HSQUIRRELVM v) : Object(obj, v) {}
    explicit TableBase(const Object& obj) : Object(obj) {}

    // Binds a native function under name; the policy decides how wrong argument types read.
    template <class Policy = Strict, class F>
    TableBase& Func(const SQChar* name, F f) {
        PushSlot(name,
                 [&] { detail::PushNativeCall(vm_, detail::MakeFunction<Policy>(std::move(f)), name); });
        return *this;
    }
    // Adds f as the overload for its argument count (the others of that name stay).
    template <class Policy = Strict, class F>
    TableBase& Overload(const SQChar* name, F f) {
        detail::TableOverload(vm_, obj_, name)
            .Add(detail::kArity<F>, detail::MakeFunction<Policy>(std::move(f)));
        return *this;
    }
    // A raw native; nparams counts `this` like sq_setparamscheck (0: no check, negative: at least).
    TableBase& SquirrelFunc(const SQChar* name, SQFUNCTION f, SQInteger nparams = 0) {
        PushSlot(name,
                 [&] { detail::PushNativeCall(vm_, std::make_unique<detail::RawCall>(f, nparams), name); });
        return *this;
    }
    template <class V>
    TableBase& SetValue(const SQChar* name, const V& value) {
        PushSlot(name, [&] { PushVar(vm_, value); });
        return *this;
    }
    template <class V>
    TableBase& SetValue(SQInteger index, const V& value) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        PushVar(vm_, value);
        sq_newslot(vm_, -3, SQFalse);
        return *this;
    }
    // Puts an object (a table, a class, ...) under name.
    TableBase& Bind(const SQChar* name, const Object& obj) {
        PushSlot(name, [&] { sq_pushobject(vm_, obj.GetObject()); });
        return *this;
    }
    // Raw-sets name = an instance that points at p without owning it (null when p is null); T must
    // be registered in this VM. False when the VM refuses.
    template <class T>
    bool SetInstance(const SQChar* name, T* p) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        if (p == nullptr) {
            sq_pushnull(vm_);
        } else {
            detail::InstanceHolder* h = detail::NewPlainHolder();
            h->object = p;
            h->type = &detail::TypeOf<T>();
            detail::PushWithHolder(vm_, h->type, h);
        }
        return SQ_SUCCEEDED(sq_rawset(vm_, -3));
    }
    // Raw-sets name = value; false when the VM refuses.
    bool RawSetObject(const SQChar* name, const Object& obj) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        sq_pushobject(vm_, obj.GetObject());
        return SQ_SUCCEEDED(sq_rawset(vm_, -3));
    }

    // this[name] converted to T; false (value untouched) when absent or of the wrong type.
    template <class T>
    bool GetValue(const SQChar* name, T& out) const {
        static_assert(kOwnsItsValue<T>, "read strings as std::string");
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        if (SQ_FAILED(sq_get(vm_, -2))) return false;
        try {
            out = Var<T>(vm_, -1).value;
        } catch (const Exception&) {
            return false;
        }
        return true;
    }
    // The function under name, with this table as its environment (null if there is none).
    Function GetFunction(const SQChar* name) const;

    SQInteger GetSize() const {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        return sq_getsize(vm_, -1);
    }

protected:
    template <class PushValue>
    void PushSlot(const SQChar* name, PushValue&& push) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, name, -1);
        push();
        if (SQ_FAILED(sq_newslot(vm_, -3, SQFalse))) throw Exception(std::string("cannot set ") + name);
    }
};

class Table : public TableBase {
public:
    Table() = default;
    explicit Table(HSQUIRRELVM v) {
        sq_newtable(v);
        TakeTop(v);
    }
    Table(HSQOBJECT obj, HSQUIRRELVM v) : TableBase(obj, v) {}
    explicit Table(const Object& obj) : TableBase(obj) {}

    // Makes `delegate` the table's delegate: lookups that miss here continue there.
    bool SetDelegate(const Object& delegate) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushobject(vm_, delegate.GetObject());
        return SQ_SUCCEEDED(sq_setdelegate(vm_, -2));
    }
};

class RootTable : public TableBase {
public:
    explicit RootTable(HSQUIRRELVM v = DefaultVM::Get()) {
        sq_pushroottable(v);
        TakeTop(v);
    }
};

// The constant table: names resolved when scripts are compiled.
class ConstTable : public TableBase {
public:
    explicit ConstTable(HSQUIRRELVM v = DefaultVM::Get()) {
        sq_pushconsttable(v);
        TakeTop(v);
    }
    template <class V>
    ConstTable& Const(const SQChar* name, const V& value) {
        SetValue(name, value);
        return *this;
    }
    // An enumeration: a table of constants under name.
    ConstTable& Enum(const SQChar* name, const TableBase& values) {
        Bind(name, values);
        return *this;
    }
};

// A table of constants for ConstTable::Enum.
class Enumeration : public Table {
public:
    explicit Enumeration(HSQUIRRELVM v = DefaultVM::Get()) : Table(v) {}
    template <class V>
    Enumeration& Const(const SQChar* name, const V& value) {
        SetValue(name, value);
        return *this;
    }
};

class Array : public Object {
public:
    Array() = default;
    explicit Array(HSQUIRRELVM v, SQInteger size = 0) {
        sq_newarray(v, size);
        TakeTop(v);
    }
    Array(HSQOBJECT obj, HSQUIRRELVM v) : Object(obj, v) {}
    explicit Array(const Object& obj) : Object(obj) {}

    template <class V>
    Array& Append(const V& value) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        PushVar(vm_, value);
        sq_arrayappend(vm_, -2);
        return *this;
    }
    template <class V>
    bool SetValue(SQInteger index, const V& value) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        PushVar(vm_, value);
        return SQ_SUCCEEDED(sq_set(vm_, -3));
    }
    template <class T>
    bool GetValue(SQInteger index, T& out) const {
        static_assert(kOwnsItsValue<T>, "read strings as std::string");
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        if (SQ_FAILED(sq_get(vm_, -2))) return false;
        try {
            out = Var<T>(vm_, -1).value;
        } catch (const Exception&) {
            return false;
        }
        return true;
    }
    SQInteger GetSize() const {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        return sq_getsize(vm_, -1);
    }
    bool Resize(SQInteger size) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        return SQ_SUCCEEDED(sq_arrayresize(vm_, -1, size));
    }
    bool Pop() {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        return SQ_SUCCEEDED(sq_arraypop(vm_, -1, SQFalse));
    }
    bool Remove(SQInteger index) {
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        return SQ_SUCCEEDED(sq_arrayremove(vm_, -1, index));
    }
};

template <class P>
struct Var<Table, P> {
    Table value;
    Var(HSQUIRRELVM v, SQInteger idx) {
        if (sq_gettype(v, idx) == OT_TABLE) {
            value = Table(Object::FromStack(v, idx));
        } else if (!P::kLenient && sq_gettype(v, idx) != OT_NULL) {
            detail::ThrowTypeError(v, idx, "table");
        }
    }
};

template <class P>
struct Var<Array, P> {
    Array value;
    Var(HSQUIRRELVM v, SQInteger idx) {
        if (sq_gettype(v, idx) == OT_ARRAY) {
            value = Array(Object::FromStack(v, idx));
        } else if (!P::kLenient && sq_gettype(v, idx) != OT_NULL) {
            detail::ThrowTypeError(v, idx, "array");
        }
    }
};

}  // namespace Sqrat
