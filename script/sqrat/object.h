// Sqrat::Object: a script value held from native code (VM + handle; copies add a reference).
// The VM kept is the root VM of the one given (RootVM): an object made while a script thread
// runs stays usable, and releasable, after that thread is freed. Calls made through it run on
// the root VM.
#pragma once

#include <squirrel.h>

#include "script/sqrat/runtime.h"

namespace Sqrat {

class Object {
public:
    Object() { sq_resetobject(&obj_); }
    // Holds obj (adds a reference).
    Object(HSQOBJECT obj, HSQUIRRELVM v) : vm_(RootVM(v)), obj_(obj) {
        if (vm_ != nullptr) sq_addref(vm_, &obj_);
    }
    // Holds the value at idx of v's stack.
    static Object FromStack(HSQUIRRELVM v, SQInteger idx) {
        HSQOBJECT o;
        sq_getstackobj(v, idx, &o);
        return Object(o, v);
    }
    Object(const Object& other) : vm_(other.vm_), obj_(other.obj_) {
        if (vm_ != nullptr) sq_addref(vm_, &obj_);
    }
    Object(Object&& other) noexcept : vm_(other.vm_), obj_(other.obj_) {
        other.vm_ = nullptr;
        sq_resetobject(&other.obj_);
    }
    Object& operator=(const Object& other) {
        if (this != &other) {
            Object copy(other);
            Swap(copy);
        }
        return *this;
    }
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            Release();
            Swap(other);
        }
        return *this;
    }
    virtual ~Object() { Release(); }

    virtual HSQOBJECT& GetObject() { return obj_; }
    virtual HSQOBJECT GetObject() const { return obj_; }

    HSQUIRRELVM GetVM() const { return vm_; }
    SQObjectType GetType() const { return obj_._type; }
    bool IsNull() const { return obj_._type == OT_NULL; }

    // Drops the reference; the object becomes null.
    void Release() {
        if (vm_ != nullptr) sq_release(vm_, &obj_);
        vm_ = nullptr;
        sq_resetobject(&obj_);
    }

    // The value of this[key] (through delegates and metamethods); null when there is none.
    Object GetSlot(const SQChar* key) const {
        if (vm_ == nullptr) return Object();
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, key, -1);
        if (SQ_FAILED(sq_get(vm_, -2))) return Object();
        return FromStack(vm_, -1);
    }
    Object GetSlot(SQInteger index) const {
        if (vm_ == nullptr) return Object();
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushinteger(vm_, index);
        if (SQ_FAILED(sq_get(vm_, -2))) return Object();
        return FromStack(vm_, -1);
    }
    bool HasSlot(const SQChar* key) const {
        if (vm_ == nullptr) return false;
        detail::StackGuard guard(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushstring(vm_, key, -1);
        return SQ_SUCCEEDED(sq_get(vm_, -2));
    }

    // The value converted as a native parameter would be (throws Sqrat::Exception).
    template <class T, class Policy = Strict>
    T Cast() const;

protected:
    void Swap(Object& other) noexcept {
        std::swap(vm_, other.vm_);
        std::swap(obj_, other.obj_);
    }
    // Takes over the value at the top of v's stack (pops it).
    void TakeTop(HSQUIRRELVM v) {
        Release();
        vm_ = RootVM(v);
        sq_getstackobj(v, -1, &obj_);
        sq_addref(vm_, &obj_);
        sq_poptop(v);
    }

    HSQUIRRELVM vm_ = nullptr;
    HSQOBJECT obj_;
};

}  // namespace Sqrat
