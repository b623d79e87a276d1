// Fuzz target: PackageSet::Mount over hostile package files, then every mounted file read back.
// The key is the identity (e = 1, n = 2^512 - 1), so the fuzzer writes header blocks in the
// clear. Input byte 0 chooses the form: even, the rest is the file after "ZQPK" and one byte;
// odd, the rest is records [length][payload] each wrapped in a well-padded block, then the
// bytes after a length of 0xFF as file data.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/fuzz/fuzz_package.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"

namespace {

std::vector<std::uint8_t> Build(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file = {'Z', 'Q', 'P', 'K', 1};
    if (size == 0) return file;
    if ((data[0] & 1) == 0) {
        file.insert(file.end(), data + 1, data + size);
        return file;
    }
    std::size_t i = 1;
    while (i < size) {
        std::size_t len = data[i++];
        if (len == 0xFF) {
            file.insert(file.end(), data + i, data + size);
            break;
        }
        len = std::min<std::size_t>(len % 54, size - i);
        std::vector<std::uint8_t> block(64, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[63 - len] = 0x00;
        std::copy(data + i, data + i + len, block.end() - static_cast<std::ptrdiff_t>(len));
        file.insert(file.end(), block.begin(), block.end());
        i += len;
    }
    return file;
}

std::string LiteralPath(std::uint32_t hash) {
    std::string s = "?";
    for (int shift = 28; shift >= 0; shift -= 4) s += static_cast<char>('g' + ((hash >> shift) & 15));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file = Build(data, size);
    fuzz::MemoryFile pak(file.data(), file.size());
    if (!pak.Ok()) return 0;
    {
        ZQ4::PackageSet set;
        if (set.Mount(pak.Path(), &fuzz::IdentityKey())) {
            for (const auto& e : set.Entries()) {
                ZQ4::PackageReader r;
                if (!r.Open(LiteralPath(0u - e.pathHash).c_str(), &set)) continue;
                std::uint8_t buf[4096];
                while (r.Read(buf, sizeof buf)) {
                }
                r.Seek(-3, 2);
                std::uint32_t word;
                r.ReadU32(word);
                r.GetHash();
            }
            for (const auto& [hash, names] : set.Directories()) {
                for (const auto& n : names) (void)n.size();
            }
        }
    }
    return 0;
}
