// The serialisable object model of the act library: every act object is an Act::ISerializable,
// and every serialisable class has one binder (Act::IPropertyBinder) that names it, creates its
// objects and holds its table of stored properties (binder.h).
//
// Stored form of an object (act files): its property block (mem_binder.h), then its class data.
// A child object is a u32 class hash of its binder's name followed by the object (binder_registry.h).
//
// Threads: act objects, binders and the registry belong to the game thread.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "act/core/file_io.h"

namespace Act {

class IPropertyBinder;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    // Writes the property block, then the class data. False for a null writer or a failed write.
    virtual bool Serialize(IFileIO* writer) = 0;
    // Reads the same; every implementation refuses a null reader and any version but 1.
    virtual bool Deserialize(IFileIO* reader, int version) = 0;
    // True with *out = this when `type` is the object's own class or an act base class it answers
    // for; otherwise *out = null and false. False when out is null.
    virtual bool QueryType(const std::type_info& type, void** out) = 0;
    // Destroys the object (or, for objects that own a reference to themselves, drops it).
    virtual void Release() = 0;
    // The binder of the object's class; null while the class's binder is not registered.
    virtual IPropertyBinder* GetBinder() = 0;
};

// Base of every act object: a QueryType that answers for nothing and a Release that deletes.
class BaseSerializable : public ISerializable {
public:
    bool QueryType(const std::type_info& type, void** out) override {
        if (out != nullptr) *out = nullptr;
        return false;
    }
    void Release() override { delete this; }
};

// For QueryType implementations: answers for class C alone.
template <class C>
bool AnswerQueryType(C* self, const std::type_info& type, void** out) {
    if (out == nullptr) return false;
    if (type == typeid(C)) {
        *out = self;
        return true;
    }
    *out = nullptr;
    return false;
}

// Owns an act object and releases it through Release.
struct SerializableRelease {
    void operator()(ISerializable* object) const {
        if (object != nullptr) object->Release();
    }
};
using SerializablePtr = std::unique_ptr<ISerializable, SerializableRelease>;

// Reads and writes the schema of a class's property blocks (mem_binder.h says how).
class IBinderIO {
public:
    virtual ~IBinderIO() = default;
    virtual void ReadSchema(IFileIO* reader, bool extended) = 0;
    virtual void WriteSchema(IFileIO* writer, bool extended) = 0;
};

class IPropertyBinder {
public:
    virtual ~IPropertyBinder() = default;
    virtual const std::type_info& GetTypeInfo() const = 0;
    // The binder name: what act files hash to name the class.
    virtual const std::string& GetName() const = 0;
    virtual void ReadSchema(IFileIO* reader, bool extended) = 0;
    virtual void WriteSchema(IFileIO* writer, bool extended) = 0;
    // *out = new C[count] (free with delete[] as C*); false and null for a null out, count <= 0 or
    // a failed allocation.
    virtual bool CreateArray(void** out, int count) = 0;
    // *out = new C, as a C*; false and null on a null out or a failed construction.
    virtual bool CreateInstance(void** out) = 0;
    // *out = new C, as an ISerializable* (the pointer readers use); false and null on failure.
    virtual bool CreateObject(void** out) = 0;
};

}  // namespace Act
