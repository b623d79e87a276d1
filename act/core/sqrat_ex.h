// Act::SqratEx: how the act library shows its classes to scripts. An act class is not bound once
// into a root table: it is registered on demand in whatever VM needs an instance of it, under a
// fixed script name ("Act::Layer", ...), and scripts receive instances only from the library
// (environment variables such as "layer"), never by naming the class.
//
//   FlexibleClass<C, A>  a short-lived registration handle, built on the stack of a registration
//                        function: the first one of C in a VM makes the script class (one per VM,
//                        its "_typeof" answering the script name, put in no table, freed with the
//                        VM); later ones reuse it, and members registered again overwrite the old
//                        ones, so running a registration every time an instance is needed is cheap.
//                        Arguments convert leniently: a wrong type reads as 0, false, "" or null,
//                        a wrong instance as null. A is Sqrat::NoConstructor<C> (scripts cannot
//                        construct), Sqrat::DefaultAllocator<C>, or the resources' allocator.
//                        FlexibleDerivedClass<C, Base, A> does the same for a class whose script
//                        class extends Base's.
//   TableEx              a script table with what environments need: SetDelegate, RawSetObject,
//                        SetInstance (an instance that points at a native object without owning
//                        it; null for a null pointer; the class must be registered in the VM).
//   LocalScript          compiles a text (or bytecode) and runs it once with a table as `this`;
//                        errors are thrown as Sqrat::Exception with the VM's last error text.
//   Instance             holds one script instance (a layer's own, for example).
//
// Every operation leaves the VM stack top as it found it.
//
// Threads: the thread that owns the VM (the game thread).
#pragma once

#include <squirrel.h>

#include <string>
#include <string_view>

#include "script/sqrat/sqrat.h"

namespace Act::SqratEx {

// The key under which a value left on the stack by a class registration is kept in the VM's
// registry: "class_release_hook_" and the value's address as a signed 64-bit number, low 32 bits
// then high 32 bits, each as a zero-padded ten-character signed decimal.
std::string ReleaseHookKey(const void* address);

// The stack top when it was constructed; AnchorLeftover keeps a value that a class registration
// left above it alive as long as the VM (in the registry, under ReleaseHookKey) and restores the
// top. With binding templates that leave the stack as they found it, there is nothing to keep.
class CaptureBaseTop {
public:
    // The root VM's top: the registration works there (Sqrat::Class keeps the root VM).
    explicit CaptureBaseTop(HSQUIRRELVM v) : captureVm_(Sqrat::RootVM(v)), baseTop_(sq_gettop(captureVm_)) {}
    SQInteger BaseTop() const { return baseTop_; }

protected:
    void AnchorLeftover();

private:
    HSQUIRRELVM captureVm_;
    SQInteger baseTop_;
};

template <class C, class A = Sqrat::NoConstructor<C>>
class FlexibleClass : public CaptureBaseTop, public Sqrat::Class<C, A, Sqrat::Lenient> {
public:
    FlexibleClass(HSQUIRRELVM v, const std::string& scriptName)
        : CaptureBaseTop(v), Sqrat::Class<C, A, Sqrat::Lenient>(v, scriptName) {
        AnchorLeftover();
    }
};

// FlexibleClass for a class whose script class extends Base's (registered in the VM first).
template <class C, class Base, class A = Sqrat::NoConstructor<C>>
class FlexibleDerivedClass : public CaptureBaseTop, public Sqrat::DerivedClass<C, Base, A, Sqrat::Lenient> {
public:
    FlexibleDerivedClass(HSQUIRRELVM v, const std::string& scriptName)
        : CaptureBaseTop(v), Sqrat::DerivedClass<C, Base, A, Sqrat::Lenient>(v, scriptName) {
        AnchorLeftover();
    }
};

class TableEx : public Sqrat::Table {
public:
    TableEx() = default;
    // A new empty table in v.
    explicit TableEx(HSQUIRRELVM v) : Sqrat::Table(v) {}
    // Holds an existing table.
    explicit TableEx(const Sqrat::Object& table) : Sqrat::Table(table) {}
};

class LocalScript : public Sqrat::Script {
public:
    explicit LocalScript(HSQUIRRELVM v) : Sqrat::Script(v) {}

    // Compiles text (bytecode when it starts with 0xFA 0xFA) under name, then runs it once with
    // table as this (the root table when table is null). Throws Sqrat::Exception.
    void Run(std::string_view text, const std::string& name, const Sqrat::Object& table) {
        CompileBuffer(text.data(), text.size(), name);
        Sqrat::Script::Run(table);
    }
    using Sqrat::Script::Run;
};

class Instance : public Sqrat::Object {
public:
    Instance() = default;
    explicit Instance(const Sqrat::Object& value) : Sqrat::Object(value) {}
    Instance& operator=(const Sqrat::Object& value) {
        Sqrat::Object::operator=(value);
        return *this;
    }
};

}  // namespace Act::SqratEx
