// Act::TMemBinder: the property table of an act class and the reader and writer of its property
// blocks.
//
// Property block (the first part of every stored object):
//
//   u8   schema flag          writers write 1; a reader reads a schema only when it is not 0
//   --- schema, only with the flag ---
//   u32  count
//   per property: u32 name length, the name's bytes (no terminator), u32 type code
//   (extended schema only: u32 1, then per property u32 type hash, u32 size, u32 member offset)
//   --- values ---
//   one value per stored property, in schema order (value_accessor.h gives each type's form)
//
// Writers store the properties in table order, which is byte order of the names. A reader matches
// the stored schema against the class's table by name and builds a read plan: a stored property
// the class has with the same type code is read into its member; any other stored value is
// skipped by its size (a string by its length prefix; code 12 and unknown codes skip nothing). The
// plan belongs to the class and is kept: a block stored without a schema is read with the plan of
// the last schema read for the class, or with the whole table in table order when there is none.
// Resource references store the schema and values without the flag byte (the Flagless forms).
//
// Hostile data: every length and count is checked against the bytes left before anything is
// allocated; a block whose schema or values are cut short fails.
//
// Threads: game thread only. The plan is shared by all objects of the class, so two reads of the
// same class must not interleave (each block's values are read right after its schema).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "act/core/exact_io.h"
#include "act/core/serializable.h"
#include "act/core/value_accessor.h"

namespace Act {

// Bytes skipped for a stored value of this type code that no property takes: 0->4, 1->4, 2->1,
// 3->0 (strings skip by their length prefix), 4->4, 5->4, 6->2, 7->2, 8->1, 9->1, 10->8, 11->8;
// 12 and codes outside 0-11 give 0.
std::uint32_t PropertyTypeSize(std::uint32_t typeCode);

// One property of a stored schema, as read.
struct StoredProperty {
    std::string name;  // up to its first zero byte
    std::uint32_t typeCode = 0;
    std::uint32_t size = 0;  // the type size table's, or the extended schema's
    std::uint32_t typeHash = 0;
    bool operator==(const StoredProperty&) const = default;
};

// Reads a schema (count and entries, and the extended part when asked) into stored; false when it
// was cut short, with what was read so far in stored. marker is the extended schema's marker (0
// without).
bool ReadStoredSchema(IFileIO* reader, bool extended, std::uint32_t& marker,
                      std::vector<StoredProperty>& stored);

// A skip of a stored value nobody takes: a string by its length prefix, anything else by size.
bool SkipStoredValue(IFileIO* reader, std::uint32_t typeCode, std::uint32_t size);

template <class C>
class TMemBinder final : public IBinderIO {
public:
    using Accessor = ValueAccessor<C>;

    // Adds (or replaces) the property name bound to member; the table stays sorted by name.
    template <class T>
    std::shared_ptr<TMemValue<C, T>> AddProperty(const char* name, T C::*member) {
        auto accessor = std::make_shared<TMemValue<C, T>>(name, member);
        readPlan_.clear();  // it may point at a replaced accessor
        planComplete_ = false;
        std::erase_if(properties_, [&](const auto& p) { return p->Name() == accessor->Name(); });
        properties_.push_back(accessor);
        std::stable_sort(properties_.begin(), properties_.end(),
                         [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
        return accessor;
    }

    // The accessor named exactly name, or null.
    Accessor* FindProperty(const char* name) const {
        if (name == nullptr) return nullptr;
        for (const auto& p : properties_) {
            if (std::strcmp(p->Name().c_str(), name) == 0) return p.get();
        }
        return nullptr;
    }
    const std::vector<std::shared_ptr<Accessor>>& Properties() const { return properties_; }

    // Empties the table and the plan (a binder does it before the class registers its properties).
    void Clear() {
        properties_.clear();
        readPlan_.clear();
        planComplete_ = false;
    }

    // Reads a stored schema and makes it the class's read plan (of what was read, when it was cut
    // short); false when it was cut short.
    bool ReadSchemaChecked(IFileIO* reader, bool extended) {
        std::uint32_t marker = 0;
        std::vector<StoredProperty> stored;
        const bool complete = ReadStoredSchema(reader, extended, marker, stored);
        // Objects of a class mostly share one schema: the same schema keeps its plan.
        if (complete && planComplete_ && marker == planMarker_ && stored == planSchema_) return true;
        readPlan_.clear();
        planSchema_.clear();
        planComplete_ = false;
        readPlan_.reserve(stored.size());
        const auto signedMarker = static_cast<std::int32_t>(marker);
        for (const StoredProperty& s : stored) {
            const Accessor* p = FindProperty(s.name.c_str());
            const bool match =
                p != nullptr &&
                ((marker == 0 && p->TypeCode() == static_cast<int>(s.typeCode)) || signedMarker < 0 ||
                 (signedMarker > 0 && p->TypeHash() == s.typeHash && p->Size() == s.size));
            readPlan_.push_back(match ? PlanEntry{p, 0, 0} : PlanEntry{nullptr, s.typeCode, s.size});
        }
        if (complete) {
            planSchema_ = std::move(stored);
            planMarker_ = marker;
            planComplete_ = true;
        }
        return complete;
    }
    void ReadSchema(IFileIO* reader, bool extended) override { ReadSchemaChecked(reader, extended); }

    // Writes the schema of the table; true when every write succeeded.
    bool WriteSchemaChecked(IFileIO* writer, bool extended) {
        bool ok = WriteU32(writer, static_cast<std::uint32_t>(properties_.size()));
        for (const auto& p : properties_) {
            const std::string& name = p->Name();
            const bool lengthOk = WriteU32(writer, static_cast<std::uint32_t>(name.size()));
            ok = lengthOk && WriteExact(writer, name.data(), static_cast<std::uint32_t>(name.size())) && ok;
            ok = WriteU32(writer, static_cast<std::uint32_t>(p->TypeCode())) && ok;
        }
        if (extended) {
            ok = WriteU32(writer, 1) && ok;
            for (const auto& p : properties_) {
                ok = WriteU32(writer, p->TypeHash()) && ok;
                ok = WriteU32(writer, p->Size()) && ok;
                ok = WriteU32(writer, static_cast<std::uint32_t>(p->MemberOffset())) && ok;
            }
        }
        return ok;
    }
    void WriteSchema(IFileIO* writer, bool extended) override { WriteSchemaChecked(writer, extended); }

    // Reads the values of one block with the plan (or the whole table when there is no plan).
    // False at the first value that cannot be read.
    bool ReadValues(C* object, IFileIO* reader) const {
        if (readPlan_.empty()) {
            for (const auto& p : properties_) {
                if (!p->ReadValue(object, reader)) return false;
            }
            return true;
        }
        for (const PlanEntry& e : readPlan_) {
            const bool ok = e.accessor != nullptr ? e.accessor->ReadValue(object, reader)
                                                  : SkipStoredValue(reader, e.typeCode, e.size);
            if (!ok) return false;
        }
        return true;
    }
    // Writes every property's value in table order; true when every write succeeded.
    bool WriteValues(C* object, IFileIO* writer) const {
        bool ok = true;
        for (const auto& p : properties_) ok = p->WriteValue(object, writer) && ok;
        return ok;
    }

    // A whole property block: the flag, the schema when the flag is set, the values. False when
    // any of them is cut short.
    bool ReadBlock(C* object, IFileIO* reader) {
        std::uint8_t flag;
        if (!ReadU8(reader, flag)) return false;
        if (flag != 0 && !ReadSchemaChecked(reader, false)) return false;
        return ReadValues(object, reader);
    }
    // Flag 1, the schema, the values; false when any write failed.
    bool WriteBlock(C* object, IFileIO* writer) {
        if (!WriteU8(writer, 1)) return false;
        const bool schemaOk = WriteSchemaChecked(writer, false);
        return WriteValues(object, writer) && schemaOk;
    }
    // The block of a resource reference: schema and values, no flag.
    bool ReadFlaglessBlock(C* object, IFileIO* reader) {
        return ReadSchemaChecked(reader, false) && ReadValues(object, reader);
    }
    bool WriteFlaglessBlock(C* object, IFileIO* writer) {
        const bool schemaOk = WriteSchemaChecked(writer, false);
        return WriteValues(object, writer) && schemaOk;
    }

    // Number of entries of the current read plan (0: the whole table is read).
    std::size_t PlanSize() const { return readPlan_.size(); }

private:
    // One stored value: read into accessor's member, or skipped (typeCode, size).
    struct PlanEntry {
        const Accessor* accessor;
        std::uint32_t typeCode;
        std::uint32_t size;
    };

    std::vector<std::shared_ptr<Accessor>> properties_;
    std::vector<PlanEntry> readPlan_;
    // The schema the plan was made from (when it was read whole).
    std::vector<StoredProperty> planSchema_;
    std::uint32_t planMarker_ = 0;
    bool planComplete_ = false;
};

}  // namespace Act
