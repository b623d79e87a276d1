// Writing a fuzz target's seed file: the seed programs of the fuzz presets share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtools {

// dir/name holds bytes afterwards; dir is made when missing.
inline void PutSeed(const std::filesystem::path& dir, const std::string& name,
                    const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qvtools
