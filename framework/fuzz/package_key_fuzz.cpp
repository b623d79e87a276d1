// Fuzz target: package key files as QAVRIN_PACKAGE_KEY names them: the key text parser, the key
// the program would mount with, and header blocks (the input's own bytes) decoded with it.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "framework/fuzz/fuzz_package.h"
#include "framework/package_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ZQ4::ParseKeyText(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::MemoryFile file(data, size);
    if (!file.Ok()) return 0;
    ::setenv("QAVRIN_PACKAGE_KEY", file.Path(), 1);
    const ZQ4::PackageKey key = ZQ4::BuildPackageKey();
    if (key.IsUsable() != ZQ4::LoadPublicKeyFile(file.Path()).has_value()) __builtin_trap();
    if (!key.IsUsable()) return 0;
    const std::size_t k = key.blockSize;
    std::vector<std::uint8_t> block(k), out(k);
    for (std::size_t at = 0; at < size || at == 0; at += k) {
        for (std::size_t i = 0; i < k; ++i) block[i] = at + i < size ? data[at + i] : static_cast<std::uint8_t>(i);
        block[0] = 0;  // below any modulus with a non-zero first byte
        const int n = ZQ4::DecodeKeyBlock(key, block.data(), out.data());
        if (n > static_cast<int>(k) - 11) __builtin_trap();
    }
    return 0;
}
