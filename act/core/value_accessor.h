// Act::ValueAccessor and Act::TMemValue: the accessor of one bound member of an act class, as
// entered in its class's property table (mem_binder.h).
//
// The six member types an act class may bind, with their type codes and stored forms:
//
//   C++ member type                  code  Size()  stored value
//   int                                0     4     4 bytes, little-endian, two's complement
//   float                              1     4     IEEE-754 single, little-endian
//   bool                               2     1     1 byte, 0 or 1
//   std::string                        3    24     u32 length, then the bytes (no terminator)
//   unsigned long (or std::uint32_t)   4     4     4 bytes, little-endian
//   long                               5     4     4 bytes, little-endian, two's complement
//
// long and unsigned long are 64 bits in memory here but 32 bits in act files: a stored value is
// widened when read (sign- or zero-extended), and only its low 32 bits are written. Size() is the
// stored size (24 for strings, the figure act files were made with), not sizeof.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include "act/core/file_io.h"

namespace Act {

enum TypeCode : int {
    kTypeInt = 0,
    kTypeFloat = 1,
    kTypeBool = 2,
    kTypeString = 3,
    kTypeULong = 4,
    kTypeLong = 5,
};

// 32-bit FNV-1a (offset basis 0x811C9DC5, prime 16777619) over the bytes.
std::uint32_t Fnv1a(std::string_view bytes);

// The type code and stored size of each bindable member type.
template <class T>
struct StoredType;
template <>
struct StoredType<int> {
    static constexpr int kCode = kTypeInt;
    static constexpr std::uint32_t kSize = 4;
};
template <>
struct StoredType<float> {
    static constexpr int kCode = kTypeFloat;
    static constexpr std::uint32_t kSize = 4;
};
template <>
struct StoredType<bool> {
    static constexpr int kCode = kTypeBool;
    static constexpr std::uint32_t kSize = 1;
};
template <>
struct StoredType<std::string> {
    static constexpr int kCode = kTypeString;
    static constexpr std::uint32_t kSize = 24;
};
template <>
struct StoredType<unsigned long> {
    static constexpr int kCode = kTypeULong;
    static constexpr std::uint32_t kSize = 4;
};
template <>
struct StoredType<unsigned int> {
    static constexpr int kCode = kTypeULong;
    static constexpr std::uint32_t kSize = 4;
};
template <>
struct StoredType<long> {
    static constexpr int kCode = kTypeLong;
    static constexpr std::uint32_t kSize = 4;
};

// Stored values (exact reads and writes) and text forms of the bindable types, defined for each
// type above (value_accessor.cpp). Text follows boost::lexical_cast: a bool is "0" or "1" and reads
// back from "0" or "1" (optionally signed, with leading zeros); long and unsigned long read only
// values that fit their 32 stored bits. Each returns false and leaves the value alone on failure.
template <class T>
bool ReadStoredValue(IFileIO* reader, T& value);
template <class T>
bool WriteStoredValue(IFileIO* writer, const T& value);
template <class T>
bool ValueToText(const T& value, std::string& text);
template <class T>
bool ValueFromText(const std::string& text, T& value);

// The accessor of one member of C. Get/Set copy the member out of and into a T the caller points
// at (false for a null pointer); the text forms convert as above; Read/WriteValue move the stored
// value. Only Read/WriteValue, Size and TypeCode take part in act files.
template <class C>
class ValueAccessor {
public:
    ValueAccessor(std::string name, std::ptrdiff_t memberOffset)
        : name_(std::move(name)), memberOffset_(memberOffset) {}
    virtual ~ValueAccessor() = default;
    ValueAccessor(const ValueAccessor&) = delete;
    ValueAccessor& operator=(const ValueAccessor&) = delete;

    const std::string& Name() const { return name_; }
    // Byte offset of the member inside C (written only by the extended schema).
    std::ptrdiff_t MemberOffset() const { return memberOffset_; }

    // FNV-1a of the platform's name of T.
    virtual std::uint32_t TypeHash() const = 0;
    virtual bool GetValue(C* object, void* out) const = 0;
    virtual bool SetValue(C* object, const void* in) const = 0;
    virtual bool ReadValue(C* object, IFileIO* reader) const = 0;
    virtual bool WriteValue(C* object, IFileIO* writer) const = 0;
    virtual bool ToString(C* object, std::string& out) const = 0;
    virtual bool FromString(C* object, const std::string& text) const = 0;
    virtual std::uint32_t Size() const = 0;
    virtual int TypeCode() const = 0;

private:
    std::string name_;
    std::ptrdiff_t memberOffset_;
};

template <class C, class T>
class TMemValue final : public ValueAccessor<C> {
public:
    TMemValue(std::string name, T C::*member)
        : ValueAccessor<C>(std::move(name), OffsetOf(member)), member_(member) {}

    std::uint32_t TypeHash() const override { return Fnv1a(typeid(T).name()); }
    bool GetValue(C* object, void* out) const override {
        if (object == nullptr || out == nullptr) return false;
        *static_cast<T*>(out) = object->*member_;
        return true;
    }
    bool SetValue(C* object, const void* in) const override {
        if (object == nullptr || in == nullptr) return false;
        object->*member_ = *static_cast<const T*>(in);
        return true;
    }
    bool ReadValue(C* object, IFileIO* reader) const override {
        return object != nullptr && ReadStoredValue(reader, object->*member_);
    }
    bool WriteValue(C* object, IFileIO* writer) const override {
        return object != nullptr && WriteStoredValue(writer, object->*member_);
    }
    bool ToString(C* object, std::string& out) const override {
        return object != nullptr && ValueToText(object->*member_, out);
    }
    bool FromString(C* object, const std::string& text) const override {
        return object != nullptr && ValueFromText(text, object->*member_);
    }
    std::uint32_t Size() const override { return StoredType<T>::kSize; }
    int TypeCode() const override { return StoredType<T>::kCode; }

private:
    // A pointer to a data member is its byte offset in the Itanium C++ ABI that g++ and clang use.
    static std::ptrdiff_t OffsetOf(T C::*member) {
        static_assert(sizeof(member) == sizeof(std::ptrdiff_t));
        return std::bit_cast<std::ptrdiff_t>(member);
    }

    T C::*member_;
};

}  // namespace Act
