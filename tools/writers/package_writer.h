// Package builder: writes "ZQPK" packages that ZQ4::PackageSet mounts and ZQ4::PackageReader
// reads. Header blocks are RSA-encoded with the private key; each file's data is scrambled with
// its own random key. The same seed gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtools {

struct PrivateKey {
    std::vector<std::uint8_t> n, e, d;  // big-endian
};

// A private key file: "n=", "e=", "d=" hex lines. On failure error says why.
std::optional<PrivateKey> LoadPrivateKeyFile(const std::string& utf8Path, std::string* error);
std::optional<PrivateKey> ParsePrivateKey(const std::string& text, std::string* error);

// A new key pair (bits >= 128, public exponent 65537). Without a seed the primes are drawn from
// the system's entropy source; with one the pair is reproducible (test fixtures only).
PrivateKey GenerateKey(unsigned bits, std::optional<std::uint64_t> seed = std::nullopt);
std::string FormatPrivateKey(const PrivateKey& key);
std::string FormatPublicKey(const PrivateKey& key);

struct PackageFile {
    std::string path;  // CP932, relative to the package folder, '/' or '\'
    std::vector<std::uint8_t> data;
    bool recordContentHash = true;  // false records 0: readers then hash the data themselves
};

// Builds the package in out. False with error text for a path too long for the hash, two paths
// with one path hash, an empty file list, or a key that cannot sign.
bool BuildPackage(const std::vector<PackageFile>& files, const PrivateKey& key, std::uint64_t seed,
                  std::vector<std::uint8_t>& out, std::string* error);

// Encodes one header block: 00 01 FF.. 00 payload, raised to d mod n. payload.size() <= k - 11.
bool EncodeKeyBlock(const PrivateKey& key, const std::vector<std::uint8_t>& payload, std::uint8_t* out);

// Scrambles plain bytes of a packaged file in place, as ZQ4::PackageReader undoes it.
void ScrambleFileData(std::uint8_t* data, std::size_t size, const std::uint32_t key[4]);

}  // namespace qvtools
