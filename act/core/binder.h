// Act::Binder<C>: the one binder of the serialisable act class C. It names the class, creates its
// objects and holds its property table (Act::TMemBinder<C>, mem_binder.h).
//
// A class C bound this way:
//   - derives from Act::ISerializable (usually through Act::BaseSerializable) and is
//     default-constructible;
//   - has `static void RegisterProperties(Act::TMemBinder<C>& table)`, which adds its stored
//     properties with table.AddProperty("name", &C::member);
//   - answers GetBinder() with Act::Binder<C>::Current().
//
// Binders are made by calls, never by static objects (a static library's unreferenced static
// registrars are dropped by the linker): the program makes all of them first thing at start-up
// and unmakes them in reverse order at exit (binder_registrations.h). Constructing a binder enters
// it in the registry under its binder name and, when given, its legacy name (overwriting entries
// of those names); destroying it removes the entries that still point at it.
//
// Threads: start-up, exit and the game thread.
#pragma once

#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "act/core/binder_registry.h"
#include "act/core/mem_binder.h"

namespace Act {

template <class C>
class Binder final : public IPropertyBinder {
    static_assert(std::is_base_of_v<ISerializable, C>, "act classes derive from Act::ISerializable");

public:
    Binder(const char* name, const char* legacyName) : name_(name != nullptr ? name : "") {
        EnterBinder(this, name_.c_str(), legacyName);
        if (legacyName != nullptr) legacyName_ = legacyName;
        table_.Clear();
        C::RegisterProperties(table_);
        current_ = this;
    }
    ~Binder() override {
        RemoveBinder(this);
        if (current_ == this) current_ = nullptr;
    }
    Binder(const Binder&) = delete;
    Binder& operator=(const Binder&) = delete;

    // The live binder of C, or null while none is registered.
    static Binder* Current() { return current_; }

    TMemBinder<C>& Table() { return table_; }
    const std::string& LegacyName() const { return legacyName_; }

    const std::type_info& GetTypeInfo() const override { return typeid(C); }
    const std::string& GetName() const override { return name_; }
    void ReadSchema(IFileIO* reader, bool extended) override { table_.ReadSchema(reader, extended); }
    void WriteSchema(IFileIO* writer, bool extended) override { table_.WriteSchema(writer, extended); }

    bool CreateArray(void** out, int count) override {
        if (out == nullptr) return false;
        *out = nullptr;
        if (count <= 0) return false;
        try {
            *out = new C[static_cast<std::size_t>(count)];
        } catch (...) {
            return false;
        }
        return true;
    }
    bool CreateInstance(void** out) override {
        C* object = New(out);
        if (object != nullptr) *out = object;
        return object != nullptr;
    }
    bool CreateObject(void** out) override {
        C* object = New(out);
        if (object != nullptr) *out = static_cast<ISerializable*>(object);
        return object != nullptr;
    }

private:
    // A new C, or null (out cleared) when out is null or construction fails.
    static C* New(void** out) {
        if (out == nullptr) return nullptr;
        *out = nullptr;
        try {
            return new C();
        } catch (...) {
            return nullptr;
        }
    }

    TMemBinder<C> table_;
    std::string name_;
    std::string legacyName_;
    static inline Binder* current_ = nullptr;
};

}  // namespace Act
