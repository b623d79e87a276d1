// Digests and signatures of updates through OpenSSL's EVP: MD5 and SHA-256 of downloaded files,
// Ed25519 signatures of patch lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

using DigestProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

struct FileDigests {
    std::string md5;     // 32 upper-case hexadecimal digits
    std::string sha256;  // 64 lower-case hexadecimal digits; empty unless asked for
};

// Reads fd from its current position to the end in blocks of 1024 bytes, calling progress with
// the bytes read so far and total after each block. nullopt when a read fails.
std::optional<FileDigests> DigestFile(int fd, std::uint32_t total, const DigestProgress& progress,
                                      bool withSha256);

// The MD5 of a file as 32 upper-case hexadecimal digits, with progress; empty text when the file
// cannot be opened or read.
std::string FileMD5Hex(const std::filesystem::path& file, std::uint32_t total, const DigestProgress& progress);

// Digests of bytes in memory: MD5 upper-case, SHA-256 lower-case.
std::string Md5Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// An MD5 fed in pieces.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void Update(const void* bytes, std::size_t n);
    // 32 upper-case hexadecimal digits of everything fed; empty when the digest failed.
    std::string HexUpper();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// MD5 and, when asked, SHA-256 of bytes fed in pieces (a download digested while it arrives).
class DigestStream {
public:
    explicit DigestStream(bool withSha256);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    void Update(const void* bytes, std::size_t n);
    // The digests of everything fed; nullopt when one failed.
    std::optional<FileDigests> Finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

inline constexpr std::size_t kEd25519SignatureBytes = 64;

// Whether signature is an Ed25519 signature of message by the public key in publicKeyPem (PEM
// "PUBLIC KEY"). False, with *error set, when the key is not an Ed25519 public key or the
// signature does not verify.
bool VerifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature,
                   std::string* error);

}  // namespace updater
