// Fields of fixed-layout records (chip records, map chip records) in byte buffers: little-endian,
// unaligned, as this platform stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Act {

template <class T>
T RecordField(const std::uint8_t* record, std::size_t offset) {
    T v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;
}

template <class T>
void PutRecordField(std::uint8_t* record, std::size_t offset, T v) {
    std::memcpy(record + offset, &v, sizeof v);
}

}  // namespace Act
