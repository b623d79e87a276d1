// RSA block decoding for package headers; see package_key.h.
#include "framework/package_key.h"

#include <openssl/bn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "framework/file_hooks.h"
#include "platform/fs/regular_file.h"

namespace ZQ4 {

namespace {

// The development public key (tools/keys/dev-package.pub), as 32-bit pieces, most significant first.
constexpr std::uint32_t kDevModulus[16] = {
    0xAAEE7434, 0x83D4A626, 0x05538FD0, 0xCABE3C1A, 0xF8E3C020, 0x99BE32C9, 0xBC6345E5, 0x975A40F7,
    0x4609BCCB, 0x82D8E968, 0x7BB64AD7, 0xC061323D, 0xB1DCE98F, 0x550BE63F, 0xCDD87EC6, 0xAE165D7B,
};
constexpr std::uint32_t kDevExponent = 0x10001;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

bool PackageKey::IsUsable() const {
    if (blockSize < 16 || modulus.size() != blockSize || exponent.empty()) return false;
    return modulus[0] != 0 && (modulus.back() & 1) != 0;
}

PackageKey BuiltInPackageKey() {
    PackageKey key;
    key.blockSize = 64;
    for (std::uint32_t w : kDevModulus) {
        for (int s = 24; s >= 0; s -= 8) key.modulus.push_back(static_cast<std::uint8_t>(w >> s));
    }
    key.exponent = {static_cast<std::uint8_t>(kDevExponent >> 16),
                    static_cast<std::uint8_t>(kDevExponent >> 8), static_cast<std::uint8_t>(kDevExponent)};
    return key;
}

PackageKey BuildPackageKey(std::string* file, std::string* why) {
    std::string path;
    if (const char* env = std::getenv("QAVRIN_PACKAGE_KEY"); env != nullptr && env[0] != '\0') {
        path = env;
    } else {
        std::string beside = ProgramFolder() + "/package.pub";
        if (platform::fs::Exists(beside.c_str())) path = beside;
    }
    if (file) *file = path;
    if (path.empty()) return BuiltInPackageKey();
    std::string cause;
    if (auto key = LoadPublicKeyFile(path, &cause)) return *key;
    if (why) *why = "the package key file " + path + " " + cause;
    return PackageKey{64, {}, {}};
}

std::optional<std::map<std::string, std::vector<std::uint8_t>>> ParseKeyText(std::string_view text) {
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        std::string name = Trim(std::string_view(line).substr(0, eq));
        std::string hex = Trim(std::string_view(line).substr(eq + 1));
        if (name.empty() || hex.empty() || hex.size() > 4096) return std::nullopt;
        if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        std::size_t zeros = 0;
        while (zeros + 1 < bytes.size() && bytes[zeros] == 0) ++zeros;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(zeros));
        values[name] = std::move(bytes);
    }
    return values;
}

std::optional<PackageKey> LoadPublicKeyFile(const std::string& utf8Path, std::string* why) {
    auto refuse = [why](std::string cause) -> std::optional<PackageKey> {
        if (why) *why = std::move(cause);
        return std::nullopt;
    };
    // A key file is a few lines of hex; anything much larger is not one.
    errno = 0;
    auto text = platform::fs::ReadRegularFile(utf8Path.c_str(), 64 * 1024);
    if (!text) {
        const int error = errno;
        if (error == ENOENT) return refuse("does not exist");
        if (error == EISDIR || error == EINVAL) return refuse("is not a regular file");
        if (error == 0) return refuse("is too large to be a key file");
        return refuse(std::string("cannot be read: ") + std::strerror(error));
    }
    auto values = ParseKeyText(*text);
    if (!values) return refuse("does not parse as a key file (one name=hex line per value)");
    // The private exponent, or the primes it comes from.
    for (const char* part : {"d", "p", "q"}) {
        if (!values->count(part)) continue;
        // The pair's name when the file is its NAME.key.
        const std::filesystem::path file(utf8Path);
        const std::string name = file.extension() == ".key" ? file.stem().string() : "NAME";
        return refuse("holds a private key (" + std::string(part) + "=): only " + name +
                      ".pub, the key pair's public half, belongs beside the program");
    }
    if (!values->count("n") || !values->count("e")) return refuse("holds no public key (n= and e=)");
    PackageKey key;
    key.modulus = (*values)["n"];
    key.exponent = (*values)["e"];
    key.blockSize = static_cast<std::uint32_t>(key.modulus.size());
    // Package keys have a 512-bit modulus; a longer exponent than modulus only costs time.
    if (key.blockSize != 64 || key.exponent.size() > key.modulus.size() || !key.IsUsable()) {
        return refuse("does not hold a 512-bit public key");
    }
    return key;
}

namespace {

// OpenSSL's big numbers, one set per thread: a BN_CTX must not be shared, and header blocks use
// the same key over and over, so each thread keeps the Montgomery constants of the last modulus
// it saw.
struct BigNumbers {
    BigNumbers()
        : ctx(BN_CTX_new()), n(BN_new()), e(BN_new()), base(BN_new()), result(BN_new()),
          mont(BN_MONT_CTX_new()) {}
    ~BigNumbers() {
        BN_MONT_CTX_free(mont);
        BN_free(result);
        BN_free(base);
        BN_free(e);
        BN_free(n);
        BN_CTX_free(ctx);
    }
    BigNumbers(const BigNumbers&) = delete;
    BigNumbers& operator=(const BigNumbers&) = delete;

    bool Ready() const { return ctx && n && e && base && result && mont; }

    // False when the numbers cannot be set (out of memory).
    bool Use(const std::vector<std::uint8_t>& modulusBytes, const std::vector<std::uint8_t>& exponentBytes) {
        if (modulusBytes != modulus) {
            modulus.clear();
            if (!BN_bin2bn(modulusBytes.data(), static_cast<int>(modulusBytes.size()), n)) return false;
            odd = BN_is_odd(n) != 0;
            if (odd && !BN_MONT_CTX_set(mont, n, ctx)) return false;
            modulus = modulusBytes;
        }
        if (exponentBytes != exponent) {
            exponent.clear();
            if (!BN_bin2bn(exponentBytes.data(), static_cast<int>(exponentBytes.size()), e)) return false;
            exponent = exponentBytes;
        }
        return true;
    }

    BN_CTX* ctx;
    BIGNUM* n;
    BIGNUM* e;
    BIGNUM* base;
    BIGNUM* result;
    BN_MONT_CTX* mont;
    bool odd = false;
    std::vector<std::uint8_t> modulus;   // the bytes n and mont belong to
    std::vector<std::uint8_t> exponent;  // the bytes e belongs to
};

BigNumbers& ThreadNumbers() {
    thread_local BigNumbers numbers;
    return numbers;
}

std::atomic<unsigned> g_decodeThreads{0};

}  // namespace

bool ModPow(const std::uint8_t* base, const std::vector<std::uint8_t>& exponent,
            const std::vector<std::uint8_t>& modulus, std::uint8_t* out) {
    const std::size_t k = modulus.size();
    if (k == 0 || k > 4096 || exponent.size() > 4096) return false;
    BigNumbers& b = ThreadNumbers();
    if (!b.Ready() || !b.Use(modulus, exponent) || BN_is_zero(b.n)) return false;
    if (!BN_bin2bn(base, static_cast<int>(k), b.base) || BN_ucmp(b.base, b.n) >= 0) return false;
    // Montgomery for the odd moduli every key has; the general route for the rest.
    const int ok = b.odd ? BN_mod_exp_mont(b.result, b.base, b.e, b.n, b.ctx, b.mont)
                         : BN_mod_exp(b.result, b.base, b.e, b.n, b.ctx);
    return ok == 1 && BN_bn2binpad(b.result, out, static_cast<int>(k)) == static_cast<int>(k);
}

int DecodeKeyBlock(const PackageKey& key, const std::uint8_t* in, std::uint8_t* out) {
    if (!key.IsUsable()) return -1;
    const std::size_t k = key.blockSize;
    std::uint8_t m[512];
    if (k > sizeof m || !ModPow(in, key.exponent, key.modulus, m)) return -1;
    if (m[0] != 0x00 || m[1] != 0x01) return -1;
    std::size_t i = 0;
    while (2 + i < k && m[2 + i] == 0xFF) ++i;
    if (2 + i >= k || m[2 + i] != 0x00 || i < 8) return -1;
    std::size_t payload = k - 3 - i;
    std::memcpy(out, m + 3 + i, payload);
    return static_cast<int>(payload);
}

void SetKeyBlockDecodeThreads(unsigned threads) {
    g_decodeThreads = threads;
}

void DecodeKeyBlocks(const PackageKey& key, const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                     int* lengths) {
    const std::size_t k = key.blockSize;
    // Threads take runs of blocks from a shared counter, so a thread slowed by the machine's
    // other work holds up no fixed share. Each run is many cache lines of output, and lengths of
    // neighbouring runs rarely share a line.
    constexpr std::size_t kRun = 256;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t from = next.fetch_add(kRun); from < count; from = next.fetch_add(kRun)) {
            const std::size_t to = std::min(count, from + kRun);
            for (std::size_t i = from; i < to; ++i) lengths[i] = DecodeKeyBlock(key, in + i * k, out + i * k);
        }
    };
    unsigned threads = g_decodeThreads.load();
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Starting a thread costs about as much as a run of blocks: small headers stay on this one.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, (count + kRun - 1) / kRun));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    work();
    for (auto& th : pool) th.join();
}

}  // namespace ZQ4
