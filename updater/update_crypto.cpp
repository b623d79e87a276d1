/*
 * Computes digests and checks signatures through OpenSSL's EVP interface. Each digest context sits
 * in a unique_ptr that frees it and is made by NewDigest, which yields null when creating or
 * initialising it fails. The public functions report such failures, or a failed final step, as an
 * empty string or nullopt. MD5 results are written with upper-case hex digits and SHA-256 with
 * lower-case ones. The stream classes keep their contexts in a private Context, so the header
 * needs no OpenSSL types.
 */
#include "updater/update_crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace updater {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx NewDigest(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    // A context that fails to initialise is dropped, so callers only have to test for null.
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) ctx.reset();
    return ctx;
}

// Each byte becomes two digits, high nibble first: 0x3A gives "3A" with kUpper and "3a" with
// kLower.
std::string Hex(const unsigned char* bytes, unsigned n, const char* digits) {
    std::string out;
    out.reserve(n * 2u);
    for (unsigned i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// EVP_MAX_MD_SIZE fits any digest, and n receives its real length; the empty result on failure is
// what callers test for.
std::string Finish(EVP_MD_CTX* ctx, const char* digits) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (EVP_DigestFinal_ex(ctx, md, &n) != 1) return {};
    return Hex(md, n, digits);
}

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

}  // namespace

struct Md5Stream::Context {
    MdCtx ctx = NewDigest(EVP_md5());
};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {}
Md5Stream::~Md5Stream() = default;

// The first failure drops the context, so every later Update is skipped and HexUpper returns empty
// text.
void Md5Stream::Update(const void* bytes, std::size_t n) {
    if (context_->ctx && EVP_DigestUpdate(context_->ctx.get(), bytes, n) != 1) context_->ctx.reset();
}

std::string Md5Stream::HexUpper() {
    return context_->ctx ? Finish(context_->ctx.get(), kUpper) : std::string();
}

struct DigestStream::Context {
    MdCtx md5 = NewDigest(EVP_md5());
    MdCtx sha;
    bool failed = false;
};

DigestStream::DigestStream(bool withSha256) : context_(std::make_unique<Context>()) {
    if (withSha256) context_->sha = NewDigest(EVP_sha256());
    // Marked failed from the start when a context that is needed could not be made.
    context_->failed = !context_->md5 || (withSha256 && !context_->sha);
}
DigestStream::~DigestStream() = default;

void DigestStream::Update(const void* bytes, std::size_t n) {
    Context& c = *context_;
    if (c.failed) return;
    if (EVP_DigestUpdate(c.md5.get(), bytes, n) != 1 || (c.sha && EVP_DigestUpdate(c.sha.get(), bytes, n) != 1))
        c.failed = true;
}

std::optional<FileDigests> DigestStream::Finish() {
    Context& c = *context_;
    if (c.failed) return std::nullopt;
    // Set before finalising so that a second Finish returns nullopt instead of finalising the
    // contexts again.
    c.failed = true;  // once
    FileDigests out;
    out.md5 = updater::Finish(c.md5.get(), kUpper);
    if (c.sha) out.sha256 = updater::Finish(c.sha.get(), kLower);
    if (out.md5.empty() || (c.sha && out.sha256.empty())) return std::nullopt;
    return out;
}

// total is only passed on to progress, never compared with the bytes read; an empty progress
// function is skipped. Reads interrupted by EINTR are retried.
std::optional<FileDigests> DigestFile(int fd, std::uint32_t total, const DigestProgress& progress,
                                      bool withSha256) {
    MdCtx md5 = NewDigest(EVP_md5());
    MdCtx sha = withSha256 ? NewDigest(EVP_sha256()) : nullptr;
    if (!md5 || (withSha256 && !sha)) return std::nullopt;
    unsigned char block[1024];
    std::uint32_t done = 0;
    while (true) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        EVP_DigestUpdate(md5.get(), block, static_cast<std::size_t>(n));
        if (sha) EVP_DigestUpdate(sha.get(), block, static_cast<std::size_t>(n));
        done += static_cast<std::uint32_t>(n);
        if (progress) progress(done, total);
    }
    FileDigests out;
    out.md5 = Finish(md5.get(), kUpper);
    if (sha) out.sha256 = Finish(sha.get(), kLower);
    if (out.md5.empty() || (sha && out.sha256.empty())) return std::nullopt;
    return out;
}

// Opens with O_CLOEXEC and closes the descriptor itself on every path after a successful open.
std::string FileMD5Hex(const std::filesystem::path& file, std::uint32_t total, const DigestProgress& progress) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::optional<FileDigests> d = DigestFile(fd, total, progress, false);
    ::close(fd);
    return d ? d->md5 : std::string();
}

namespace {

std::string DigestHex(const EVP_MD* md, std::string_view bytes, const char* digits) {
    MdCtx ctx = NewDigest(md);
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return {};
    return Finish(ctx.get(), digits);
}

}  // namespace

std::string Md5Hex(std::string_view bytes) {
    return DigestHex(EVP_md5(), bytes, kUpper);
}

std::string Sha256Hex(std::string_view bytes) {
    return DigestHex(EVP_sha256(), bytes, kLower);
}

bool VerifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature,
                   std::string* error) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
    // Key text over 64 KiB is refused; the BIO is freed by its unique_ptr on this path as well.
    if (!bio || publicKeyPem.size() > 64 * 1024) {
        *error = "the public key cannot be read";
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // Any key type other than Ed25519 is refused, even when it parses as a public key.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        *error = "the public key is not an Ed25519 public key in PEM";
        return false;
    }
    // An Ed25519 signature is exactly 64 bytes, so any other length fails before OpenSSL is asked.
    if (signature.size() != kEd25519SignatureBytes) {
        *error = "the signature is not " + std::to_string(kEd25519SignatureBytes) + " bytes";
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 in EVP takes no digest: a null one is given at init and the one-shot
    // EVP_DigestVerify is used.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        *error = "cannot verify";
        return false;
    }
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                    signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size());
    // Any result other than 1 fails, whether the signature is wrong or the check hit an error.
    if (ok != 1) {
        *error = "the signature does not verify";
        return false;
    }
    return true;
}

}  // namespace updater
