// Little-endian field writes to a FileWriter for the model savers (materials, skins, mesh nodes).
// Each returns false once a write fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "framework/file_writer.h"
#include "framework/maths.h"

namespace ZQ4 {

inline bool WriteU32(FileWriter& w, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return w.Write(b, 4);
}
inline bool WriteF32(FileWriter& w, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return WriteU32(w, bits);
}
// A 32-bit byte length, then the bytes.
inline bool WriteString(FileWriter& w, const std::string& s) {
    return WriteU32(w, static_cast<std::uint32_t>(s.size())) &&
           w.Write(s.data(), static_cast<unsigned>(s.size()));
}
inline bool WriteMatrix(FileWriter& w, const MATRIX& m) {
    for (const auto& row : m.m)
        for (float f : row)
            if (!WriteF32(w, f)) return false;
    return true;
}

}  // namespace ZQ4
