// Stored forms and text forms of the bindable member types.
#include "act/core/value_accessor.h"

#include <boost/lexical_cast.hpp>

#include <limits>

#include "act/core/exact_io.h"

namespace Act {

// Each byte is XORed into the hash and then multiplied by the prime. The uint32 arithmetic wraps
// modulo 2^32, so the result depends on byte order as well as content.
std::uint32_t Fnv1a(std::string_view bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

namespace {

// The value is converted to Text, its stored width, before formatting. Any exception becomes
// false, and text is assigned only after the cast succeeds, so it is left unchanged on failure.
template <class T, class Text = T>
bool ToText(const T& value, std::string& text) {
    try {
        text = boost::lexical_cast<std::string>(static_cast<Text>(value));
        return true;
    } catch (...) {
        return false;
    }
}

// Parses as Text (the stored width), then widens into the member.
template <class T, class Text = T>
bool FromText(const std::string& text, T& value) {
    try {
        // lexical_cast throws unless the whole text is one Text value, so stray characters or an
        // out-of-range number leave value untouched. For long, where Text is int32_t, "3000000000"
        // fails instead of being stored.
        value = static_cast<T>(boost::lexical_cast<Text>(text));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- int ----
template <>
bool ReadStoredValue(IFileIO* reader, int& value) {
    std::uint32_t w;
    if (!ReadU32(reader, w)) return false;
    // The word is reinterpreted as int32, so 0xFFFFFFFF reads as -1. If ReadU32 fails, value is
    // never assigned.
    value = static_cast<std::int32_t>(w);
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const int& value) {
    // Conversion to uint32 is modular, so -1 is written as 0xFFFFFFFF, which the read above turns
    // back into -1.
    return WriteU32(writer, static_cast<std::uint32_t>(value));
}
template <>
bool ValueToText(const int& value, std::string& text) {
    return ToText(value, text);
}
template <>
bool ValueFromText(const std::string& text, int& value) {
    return FromText(text, value);
}

// ---- float ----
template <>
bool ReadStoredValue(IFileIO* reader, float& value) {
    std::uint32_t w;
    if (!ReadU32(reader, w)) return false;
    // bit_cast keeps the exact bit pattern, including -0.0 and NaN payloads, so a float survives a
    // write and read unchanged.
    value = std::bit_cast<float>(w);
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const float& value) {
    return WriteU32(writer, std::bit_cast<std::uint32_t>(value));
}
template <>
bool ValueToText(const float& value, std::string& text) {
    return ToText(value, text);
}
template <>
bool ValueFromText(const std::string& text, float& value) {
    return FromText(text, value);
}

// ---- bool ----
template <>
bool ReadStoredValue(IFileIO* reader, bool& value) {
    std::uint8_t b;
    if (!ReadU8(reader, b)) return false;
    // Any nonzero byte reads as true, so a stored 2 loads as true and is written back as 1.
    value = b != 0;
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const bool& value) {
    return WriteU8(writer, value ? 1 : 0);
}
template <>
bool ValueToText(const bool& value, std::string& text) {
    return ToText(value, text);
}
template <>
bool ValueFromText(const std::string& text, bool& value) {
    return FromText(text, value);
}

// ---- std::string: u32 length, then the bytes; read as a C string (cut at a zero byte) ----
template <>
bool ReadStoredValue(IFileIO* reader, std::string& value) {
    std::uint32_t n;
    if (!ReadU32(reader, n)) return false;
    std::string bytes;
    // bytes is a local, so a failed read leaves the member as it was.
    if (!ReadBytes(reader, n, bytes)) return false;
    const std::size_t zero = bytes.find('\0');
    // The stored length counts every byte, but the value stops at the first zero. Length 5 with
    // bytes "ab\0cd" loads as "ab".
    if (zero != std::string::npos) bytes.resize(zero);
    value = std::move(bytes);
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const std::string& value) {
    // A size_t length above 4294967295 cannot fit the u32 length field, so it is refused before
    // anything is written.
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto n = static_cast<std::uint32_t>(value.size());
    return WriteU32(writer, n) && WriteExact(writer, value.data(), n);
}
template <>
bool ValueToText(const std::string& value, std::string& text) {
    // The text form is the bytes themselves, zero bytes included, with no conversion either way.
    text = value;
    return true;
}
template <>
bool ValueFromText(const std::string& text, std::string& value) {
    value = text;
    return true;
}

// ---- unsigned long and std::uint32_t: 32 stored bits, zero-extended ----
template <>
bool ReadStoredValue(IFileIO* reader, unsigned long& value) {
    std::uint32_t w;
    if (!ReadU32(reader, w)) return false;
    // Zero-extends: 0xFFFFFFFF reads as 4294967295.
    value = w;
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const unsigned long& value) {
    // Only the low 32 bits are stored: 4294967301 is written as 5.
    return WriteU32(writer, static_cast<std::uint32_t>(value));
}
template <>
bool ValueToText(const unsigned long& value, std::string& text) {
    // Formatting goes through uint32_t, so 4294967301 prints as "5", the same value a write and
    // read would give.
    return ToText<unsigned long, std::uint32_t>(value, text);
}
template <>
bool ValueFromText(const std::string& text, unsigned long& value) {
    // Parsed as uint32_t, so "4294967296" fails and the member keeps its value.
    return FromText<unsigned long, std::uint32_t>(text, value);
}

template <>
bool ReadStoredValue(IFileIO* reader, unsigned int& value) {
    // The member binds straight to ReadU32's uint32 reference, since unsigned int is std::uint32_t
    // here; no widening step is needed.
    return ReadU32(reader, value);
}
template <>
bool WriteStoredValue(IFileIO* writer, const unsigned int& value) {
    return WriteU32(writer, value);
}
template <>
bool ValueToText(const unsigned int& value, std::string& text) {
    return ToText(value, text);
}
template <>
bool ValueFromText(const std::string& text, unsigned int& value) {
    return FromText(text, value);
}

// ---- long: 32 stored bits, sign-extended ----
template <>
bool ReadStoredValue(IFileIO* reader, long& value) {
    std::uint32_t w;
    if (!ReadU32(reader, w)) return false;
    // Sign-extends into the 64-bit long: 0xFFFFFFFE reads as -2.
    value = static_cast<std::int32_t>(w);
    return true;
}
template <>
bool WriteStoredValue(IFileIO* writer, const long& value) {
    // Only the low 32 bits are written: -2 becomes 0xFFFFFFFE.
    return WriteU32(writer, static_cast<std::uint32_t>(value));
}
template <>
bool ValueToText(const long& value, std::string& text) {
    // Formatting goes through int32_t, so 2147483648 prints as "-2147483648", matching its stored
    // round trip.
    return ToText<long, std::int32_t>(value, text);
}
template <>
bool ValueFromText(const std::string& text, long& value) {
    // Parsed as int32_t, so text outside the 32-bit signed range fails and leaves the member
    // unchanged.
    return FromText<long, std::int32_t>(text, value);
}

}  // namespace Act
