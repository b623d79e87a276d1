// The non-template half of the property-block reader: stored schemas and skips.
#include "act/core/mem_binder.h"

#include <array>

namespace Act {

std::uint32_t PropertyTypeSize(std::uint32_t typeCode) {
    static constexpr std::array<std::uint32_t, 12> kSizes = {4, 4, 1, 0, 4, 4, 2, 2, 1, 1, 8, 8};
    return typeCode < kSizes.size() ? kSizes[typeCode] : 0;
}

bool ReadStoredSchema(IFileIO* reader, bool extended, std::uint32_t& marker,
                      std::vector<StoredProperty>& stored) {
    marker = 0;
    stored.clear();
    std::uint32_t word;
    if (!ReadU32(reader, word)) return false;
    // Counts are compared as signed: 0x80000000 and above read as none.
    const auto count = static_cast<std::int32_t>(word);
    // Each entry takes at least 8 bytes, so a count beyond what is left cannot be believed.
    constexpr std::uint64_t kEntryBytes = 8;
    const std::optional<std::uint64_t> left = Remaining(reader);
    if (count > 0)
        stored.reserve(
            static_cast<std::size_t>(left ? std::min<std::uint64_t>(count, *left / kEntryBytes) : 0));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t length;
        if (!ReadU32(reader, length)) return false;
        StoredProperty p;
        if (!ReadBytes(reader, length, p.name)) return false;
        const std::size_t zero = p.name.find('\0');
        if (zero != std::string::npos) p.name.resize(zero);
        if (!ReadU32(reader, p.typeCode)) return false;
        p.size = p.typeCode == 12 ? 0 : PropertyTypeSize(p.typeCode);
        stored.push_back(std::move(p));
    }
    if (!extended) return true;
    if (!ReadU32(reader, marker)) {
        marker = 0;
        return false;
    }
    for (StoredProperty& p : stored) {
        std::uint32_t offset;
        if (!ReadU32(reader, p.typeHash) || !ReadU32(reader, p.size) || !ReadU32(reader, offset))
            return false;
    }
    return true;
}

bool SkipStoredValue(IFileIO* reader, std::uint32_t typeCode, std::uint32_t size) {
    if (typeCode == kTypeString) {
        std::uint32_t length;
        return ReadU32(reader, length) && Skip(reader, length);
    }
    return Skip(reader, size);
}

}  // namespace Act
