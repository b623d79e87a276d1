// Whole-file reads and writes for the zqtool subcommands.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "framework/file_writer.h"

namespace zqtool {

// Bytes: a contiguous container of one-byte elements (std::string, std::vector<char or uint8_t>).
template <typename Bytes>
bool ReadAll(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The file appears only whole: a failed write leaves what was at path before.
template <typename Bytes>
bool WriteAll(const std::string& path, const Bytes& bytes) {
    static_assert(sizeof(*bytes.data()) == 1);
    return ZQ4::WriteFileAtomically(path, bytes.data(), bytes.size());
}

}  // namespace zqtool
