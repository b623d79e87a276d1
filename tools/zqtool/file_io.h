// Whole-file reads and writes for the zqtool subcommands.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace zqtool {

// Bytes: a contiguous container of one-byte elements (std::string, std::vector<char or uint8_t>).
template <typename Bytes>
bool ReadAll(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

template <typename Bytes>
bool WriteAll(const std::string& path, const Bytes& bytes) {
    static_assert(sizeof(*bytes.data()) == 1);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace zqtool
