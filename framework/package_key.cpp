// RSA block decoding for package headers; see package_key.h.
#include "framework/package_key.h"

#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdlib>
#include <cstring>

#include "framework/file_hooks.h"
#include "platform/fs/regular_file.h"
#include "platform/log/log.h"

namespace ZQ4 {

namespace {

using boost::multiprecision::cpp_int;

// The development public key (tools/keys/dev-package.pub), as 32-bit pieces, most significant first.
constexpr std::uint32_t kDevModulus[16] = {
    0xAAEE7434, 0x83D4A626, 0x05538FD0, 0xCABE3C1A, 0xF8E3C020, 0x99BE32C9, 0xBC6345E5, 0x975A40F7,
    0x4609BCCB, 0x82D8E968, 0x7BB64AD7, 0xC061323D, 0xB1DCE98F, 0x550BE63F, 0xCDD87EC6, 0xAE165D7B,
};
constexpr std::uint32_t kDevExponent = 0x10001;

cpp_int FromBytes(const std::uint8_t* p, std::size_t n) {
    cpp_int v;
    boost::multiprecision::import_bits(v, p, p + n, 8, true);
    return v;
}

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

PackageKey BuildPackageKey() {
    std::string file;
    if (const char* env = std::getenv("QAVRIN_PACKAGE_KEY"); env != nullptr && env[0] != '\0') {
        file = env;
    } else {
        std::string beside = ProgramFolder() + "/package.pub";
        if (platform::fs::Exists(beside.c_str())) file = beside;
    }
    if (file.empty()) return BuiltInPackageKey();
    if (auto key = LoadPublicKeyFile(file)) return *key;
    platform::log::Write("package key file \"%s\" does not hold a usable public key", file.c_str());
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

std::optional<PackageKey> LoadPublicKeyFile(const std::string& utf8Path) {
    // A key file is a few lines of hex; anything much larger is not one.
    auto text = platform::fs::ReadRegularFile(utf8Path.c_str(), 64 * 1024);
    if (!text) return std::nullopt;
    auto values = ParseKeyText(*text);
    if (!values || !values->count("n") || !values->count("e")) return std::nullopt;
    PackageKey key;
    key.modulus = (*values)["n"];
    key.exponent = (*values)["e"];
    key.blockSize = static_cast<std::uint32_t>(key.modulus.size());
    // Package keys have a 512-bit modulus; a longer exponent than modulus only costs time.
    if (key.blockSize != 64 || key.exponent.size() > key.modulus.size() || !key.IsUsable()) return std::nullopt;
    return key;
}

namespace {

// Montgomery arithmetic for odd moduli of up to 512 bits: eight 64-bit limbs, least significant
// first. Header blocks use the same key over and over, so each thread keeps the constants of the
// last modulus it saw.
constexpr int kLimbs = 8;
using Limbs = std::array<std::uint64_t, kLimbs>;
using u128 = unsigned __int128;

struct Montgomery {
    std::vector<std::uint8_t> modulus;  // the big-endian bytes these constants belong to
    Limbs n{};
    std::uint64_t n0inv = 0;  // -n^-1 mod 2^64
    Limbs r2{};               // R^2 mod n, R = 2^512
};

Limbs FromBigEndian(const std::uint8_t* p, std::size_t len) {
    Limbs x{};
    for (std::size_t i = 0; i < len; ++i) {
        std::size_t bit = 8 * (len - 1 - i);
        x[bit / 64] |= static_cast<std::uint64_t>(p[i]) << (bit % 64);
    }
    return x;
}

bool GreaterOrEqual(const Limbs& a, const Limbs& b) {
    for (int i = kLimbs - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return true;
}

void Subtract(Limbs& a, const Limbs& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
        a[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
}

// a * b / R mod n (CIOS).
Limbs MontMul(const Limbs& a, const Limbs& b, const Montgomery& m) {
    std::uint64_t t[kLimbs + 2] = {};
    for (int i = 0; i < kLimbs; ++i) {
        u128 c = 0;
        for (int j = 0; j < kLimbs; ++j) {
            c = static_cast<u128>(t[j]) + static_cast<u128>(a[j]) * b[i] + (c >> 64);
            t[j] = static_cast<std::uint64_t>(c);
        }
        c = static_cast<u128>(t[kLimbs]) + (c >> 64);
        t[kLimbs] = static_cast<std::uint64_t>(c);
        t[kLimbs + 1] = static_cast<std::uint64_t>(c >> 64);
        const std::uint64_t q = t[0] * m.n0inv;
        c = static_cast<u128>(t[0]) + static_cast<u128>(q) * m.n[0];
        for (int j = 1; j < kLimbs; ++j) {
            c = static_cast<u128>(t[j]) + static_cast<u128>(q) * m.n[j] + (c >> 64);
            t[j - 1] = static_cast<std::uint64_t>(c);
        }
        c = static_cast<u128>(t[kLimbs]) + (c >> 64);
        t[kLimbs - 1] = static_cast<std::uint64_t>(c);
        t[kLimbs] = t[kLimbs + 1] + static_cast<std::uint64_t>(c >> 64);
    }
    Limbs r;
    std::copy(t, t + kLimbs, r.begin());
    if (t[kLimbs] != 0 || GreaterOrEqual(r, m.n)) Subtract(r, m.n);
    return r;
}

const Montgomery& MontgomeryFor(const std::vector<std::uint8_t>& modulus) {
    thread_local Montgomery m;
    if (m.modulus == modulus) return m;
    m.modulus = modulus;
    m.n = FromBigEndian(modulus.data(), modulus.size());
    std::uint64_t inv = m.n[0];  // Newton's iteration: correct to 64 bits after five steps
    for (int i = 0; i < 5; ++i) inv *= 2 - m.n[0] * inv;
    m.n0inv = 0 - inv;
    // R^2 mod n by doubling 1 a thousand and twenty-four times.
    Limbs x{};
    x[0] = 1;
    for (int i = 0; i < 2 * 64 * kLimbs; ++i) {
        std::uint64_t carry = x[kLimbs - 1] >> 63;
        for (int j = kLimbs - 1; j > 0; --j) x[j] = (x[j] << 1) | (x[j - 1] >> 63);
        x[0] <<= 1;
        if (carry != 0 || GreaterOrEqual(x, m.n)) Subtract(x, m.n);
    }
    m.r2 = x;
    return m;
}

}  // namespace

bool ModPow(const std::uint8_t* base, const std::vector<std::uint8_t>& exponent,
            const std::vector<std::uint8_t>& modulus, std::uint8_t* out) {
    const std::size_t k = modulus.size();
    if (k == 0 || k > 8 * kLimbs || (modulus.back() & 1) == 0) {
        // Even or large moduli never come from a key: the general (slower) route.
        cpp_int n = FromBytes(modulus.data(), k);
        cpp_int c = FromBytes(base, k);
        if (n == 0 || c >= n) return false;
        cpp_int e = FromBytes(exponent.data(), exponent.size());
        cpp_int r = boost::multiprecision::powm(c, e, n);
        std::vector<std::uint8_t> bytes;
        boost::multiprecision::export_bits(r, std::back_inserter(bytes), 8, true);
        if (r == 0) bytes.clear();
        if (bytes.size() > k) return false;
        std::memset(out, 0, k - bytes.size());
        std::memcpy(out + (k - bytes.size()), bytes.data(), bytes.size());
        return true;
    }
    const Montgomery& m = MontgomeryFor(modulus);
    const Limbs c = FromBigEndian(base, k);
    if (GreaterOrEqual(c, m.n)) return false;
    const Limbs cm = MontMul(c, m.r2, m);
    Limbs one{};
    one[0] = 1;
    Limbs acc = MontMul(one, m.r2, m);  // 1 in Montgomery form
    bool started = false;
    for (std::uint8_t byte : exponent) {
        for (int bit = 7; bit >= 0; --bit) {
            if (started) acc = MontMul(acc, acc, m);
            if ((byte >> bit) & 1) {
                acc = started ? MontMul(acc, cm, m) : cm;
                started = true;
            }
        }
    }
    const Limbs r = MontMul(acc, one, m);
    for (std::size_t i = 0; i < k; ++i) {
        std::size_t bitPos = 8 * (k - 1 - i);
        out[i] = static_cast<std::uint8_t>(r[bitPos / 64] >> (bitPos % 64));
    }
    return true;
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

}  // namespace ZQ4
