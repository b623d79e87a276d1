// RSA block decoding for package headers; see package_key.h.
#include "framework/package_key.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/file_hooks.h"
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
    key.exponent = {static_cast<std::uint8_t>(kDevExponent >> 16), static_cast<std::uint8_t>(kDevExponent >> 8),
                    static_cast<std::uint8_t>(kDevExponent)};
    return key;
}

PackageKey BuildPackageKey() {
    std::string file;
    if (const char* env = std::getenv("QAVRIN_PACKAGE_KEY"); env != nullptr && env[0] != '\0') {
        file = env;
    } else {
        std::string beside = ProgramFolder() + "/package.pub";
        if (std::ifstream(beside).good()) file = beside;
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
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto values = ParseKeyText(ss.str());
    if (!values || !values->count("n") || !values->count("e")) return std::nullopt;
    PackageKey key;
    key.modulus = (*values)["n"];
    key.exponent = (*values)["e"];
    key.blockSize = static_cast<std::uint32_t>(key.modulus.size());
    if (!key.IsUsable()) return std::nullopt;
    return key;
}

bool ModPow(const std::uint8_t* base, const std::vector<std::uint8_t>& exponent,
            const std::vector<std::uint8_t>& modulus, std::uint8_t* out) {
    std::size_t k = modulus.size();
    if (k <= 64 && exponent.size() <= 64) {
        // Header blocks: fixed-size integers, no allocation.
        using Fixed = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<
            1024, 1024, boost::multiprecision::unsigned_magnitude, boost::multiprecision::unchecked, void>>;
        Fixed n, c, e;
        boost::multiprecision::import_bits(n, modulus.data(), modulus.data() + k, 8, true);
        boost::multiprecision::import_bits(c, base, base + k, 8, true);
        boost::multiprecision::import_bits(e, exponent.data(), exponent.data() + exponent.size(), 8, true);
        if (n == 0 || c >= n) return false;
        Fixed m = boost::multiprecision::powm(c, e, n);
        std::memset(out, 0, k);
        std::uint8_t tmp[128];
        std::uint8_t* end = boost::multiprecision::export_bits(m, tmp, 8, true);
        std::size_t len = static_cast<std::size_t>(end - tmp);
        if (m == 0) len = 0;
        if (len > k) return false;
        std::memcpy(out + (k - len), tmp, len);
        return true;
    }
    cpp_int n = FromBytes(modulus.data(), k);
    cpp_int c = FromBytes(base, k);
    if (n == 0 || c >= n) return false;
    cpp_int e = FromBytes(exponent.data(), exponent.size());
    cpp_int m = boost::multiprecision::powm(c, e, n);
    std::vector<std::uint8_t> bytes;
    boost::multiprecision::export_bits(m, std::back_inserter(bytes), 8, true);
    if (bytes.size() > k) return false;
    std::memset(out, 0, k - bytes.size());
    std::memcpy(out + (k - bytes.size()), bytes.data(), bytes.size());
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
