// Small serialisable classes for the binder tests and the fuzz target: one with a member of each
// of the six bindable types, and one holding a list of child objects.
#pragma once

#include <string>
#include <vector>

#include "act/core/binder.h"
#include "act/core/binder_registrations.h"
#include "act/core/exact_io.h"

namespace acttest {

// Serialises its six members as one property block through the binder that is current for the
// class; the table is filled by RegisterProperties and used by both Serialize and Deserialize.
class SampleObject : public Act::BaseSerializable {
public:
    // The names given here are the property names in the stored block, shared by WriteBlock and
    // ReadBlock.
    static void RegisterProperties(Act::TMemBinder<SampleObject>& table) {
        table.AddProperty("count", &SampleObject::count);
        table.AddProperty("scale", &SampleObject::scale);
        table.AddProperty("visible", &SampleObject::visible);
        table.AddProperty("title", &SampleObject::title);
        table.AddProperty("colour", &SampleObject::colour);
        table.AddProperty("offset", &SampleObject::offset);
    }

    bool Serialize(Act::IFileIO* writer) override {
        auto* binder = Act::Binder<SampleObject>::Current();
        // Fails without writing anything when the writer is null or no Binder<SampleObject> is
        // current, as outside the lifetime of a SampleBinders.
        return writer != nullptr && binder != nullptr && binder->Table().WriteBlock(this, writer);
    }
    bool Deserialize(Act::IFileIO* reader, int version) override {
        auto* binder = Act::Binder<SampleObject>::Current();
        // Only version 1 is accepted; any other version, a null reader or a missing binder fails
        // before anything is read.
        if (reader == nullptr || version != 1 || binder == nullptr) return false;
        return binder->Table().ReadBlock(this, reader);
    }
    bool QueryType(const std::type_info& type, void** out) override {
        return Act::AnswerQueryType(this, type, out);
    }
    Act::IPropertyBinder* GetBinder() override { return Act::Binder<SampleObject>::Current(); }

    int count = 1;
    float scale = 2.5f;
    bool visible = true;
    std::string title = "untitled";
    unsigned long colour = 0xFF00FF00u;
    long offset = -3;
};

// Property block ("name"), u32 count, then that many child objects of any class.
class SampleList : public Act::BaseSerializable {
public:
    // The list holds one reference to each child and gives it back with Release, including
    // children kept from a read that failed partway.
    ~SampleList() override {
        for (Act::ISerializable* child : children) child->Release();
    }
    static void RegisterProperties(Act::TMemBinder<SampleList>& table) {
        table.AddProperty("name", &SampleList::name);
    }

    bool Serialize(Act::IFileIO* writer) override {
        auto* binder = Act::Binder<SampleList>::Current();
        // The order written here is property block, child count, then children; Deserialize reads
        // them back in the same order.
        if (writer == nullptr || binder == nullptr || !binder->Table().WriteBlock(this, writer)) return false;
        if (!Act::WriteU32(writer, static_cast<std::uint32_t>(children.size()))) return false;
        for (Act::ISerializable* child : children) {
            // Each child goes through WriteChildObject, so children of any class can sit in one
            // list.
            if (!Act::WriteChildObject(writer, child)) return false;
        }
        return true;
    }
    bool Deserialize(Act::IFileIO* reader, int version) override {
        auto* binder = Act::Binder<SampleList>::Current();
        if (reader == nullptr || version != 1 || binder == nullptr) return false;
        if (!binder->Table().ReadBlock(this, reader)) return false;
        std::uint32_t count;
        if (!Act::ReadU32(reader, count)) return false;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(count); ++i) {
            // Children are read with the list's own version; a null child ends the read with
            // false, and the children already pushed stay for the destructor to release.
            Act::ISerializable* child = Act::ReadChildObject(reader, version);
            if (child == nullptr) return false;
            children.push_back(child);
        }
        return true;
    }
    bool QueryType(const std::type_info& type, void** out) override {
        return Act::AnswerQueryType(this, type, out);
    }
    Act::IPropertyBinder* GetBinder() override { return Act::Binder<SampleList>::Current(); }

    std::string name;
    std::vector<Act::ISerializable*> children;
};

// Class names handed to the binders in SampleBinders.
inline constexpr const char* kSampleObjectName = "SampleObject";
// Passed as the object binder's second name; the list binder has null there.
inline constexpr const char* kSampleObjectLegacy = ".?AVCSampleObject@@";
inline constexpr const char* kSampleListName = "SampleList";

// The sample binders (and the act binders) for the lifetime of the object.
struct SampleBinders {
    // Declared first, so the act registration is in place before the two sample binders are built
    // and outlives them, as members are destroyed in reverse order.
    Act::ActBinderRegistration act;
    Act::Binder<SampleObject> object{kSampleObjectName, kSampleObjectLegacy};
    Act::Binder<SampleList> list{kSampleListName, nullptr};
};

}  // namespace acttest
