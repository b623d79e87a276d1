// The package key: the RSA public key (512-bit modulus) that decodes package header blocks,
// PKCS #1 v1.5 block type 1. The built-in key is the project's development public key; a key
// file named by QAVRIN_PACKAGE_KEY, or "package.pub" in the program folder, replaces it for
// data made with another key.
//
// Key files are text, one "name=hex" line per value (big-endian hex, no prefix; lines starting
// with '#' are comments): a public key file holds n and e, a private key file n, e and d.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZQ4 {

struct PackageKey {
    std::uint32_t blockSize = 64;
    std::vector<std::uint8_t> exponent;  // big-endian
    std::vector<std::uint8_t> modulus;   // big-endian, blockSize bytes

    bool IsUsable() const;
};

// The key start-up mounts with: the replacement key when one is configured, else the built-in
// one. A configured key file that does not load gives an unusable key (mounting then fails)
// rather than a silent fall-back. *file gets the key file used (empty: the built-in key); *why,
// when the key is unusable, a phrase naming the file and the cause.
PackageKey BuildPackageKey(std::string* file = nullptr, std::string* why = nullptr);
PackageKey BuiltInPackageKey();

// name -> big-endian bytes (no leading zero bytes). nullopt on a malformed line.
std::optional<std::map<std::string, std::vector<std::uint8_t>>> ParseKeyText(std::string_view text);
// A public key file with a 512-bit modulus and an exponent no longer than it; nullopt otherwise,
// with the cause in *why ("holds a private key ...", to follow the file's name). A file that also
// holds a private part is refused: it must never travel with the program.
std::optional<PackageKey> LoadPublicKeyFile(const std::string& utf8Path, std::string* why = nullptr);

// out = base^exponent mod modulus, all big-endian; out has modulus.size() bytes.
// False when base >= modulus or the modulus is zero.
bool ModPow(const std::uint8_t* base, const std::vector<std::uint8_t>& exponent,
            const std::vector<std::uint8_t>& modulus, std::uint8_t* out);

// Decodes one block of key.blockSize bytes and copies its payload to the start of out (which
// holds blockSize bytes; bytes after the payload are left alone). Returns the payload length,
// or -1 when the block does not decode or its padding is not 00 01, at least 8 x FF, 00.
int DecodeKeyBlock(const PackageKey& key, const std::uint8_t* in, std::uint8_t* out);

// Decodes count consecutive blocks of in into the blocks of out at the same offsets, and
// lengths[i] = DecodeKeyBlock of block i: large runs are shared out among threads, one per core
// unless SetKeyBlockDecodeThreads says otherwise. Any thread; returns when every block is done.
void DecodeKeyBlocks(const PackageKey& key, const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                     int* lengths);
// The most threads DecodeKeyBlocks uses; 0 (the default) means one per core. For benchmarks and
// tests that measure or exercise a given number.
void SetKeyBlockDecodeThreads(unsigned threads);

}  // namespace ZQ4
