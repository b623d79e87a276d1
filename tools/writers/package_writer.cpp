// "ZQPK" package builder and key handling; see package_writer.h.
#include "tools/writers/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <boost/multiprecision/miller_rabin.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "framework/package_key.h"
#include "framework/path_hash.h"
#include "platform/text/text.h"

namespace qvtools {

namespace {

using boost::multiprecision::cpp_int;

// The header block size in bytes. Keys and packages both require a modulus of exactly this many
// bytes.
constexpr std::size_t kBlock = 64;

// Writes the word least significant byte first.
void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Exports big-endian with no padding, so a value below 2^504 comes out shorter than 64 bytes.
std::vector<std::uint8_t> ToBytes(const cpp_int& v) {
    std::vector<std::uint8_t> out;
    boost::multiprecision::export_bits(v, std::back_inserter(out), 8, true);
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// This is the extended Euclidean algorithm. It returns 0 when m reaches 0 before a reaches 1,
// which means a and m share a factor and there is no inverse; otherwise it moves a negative result
// into [0, m0). GenerateKey treats 0 as failure and also checks the product itself.
cpp_int ModInverse(cpp_int a, cpp_int m) {
    cpp_int m0 = m, x0 = 0, x1 = 1;
    while (a > 1) {
        if (m == 0) return 0;
        cpp_int q = a / m;
        cpp_int t = m;
        m = a % m;
        a = t;
        t = x0;
        x0 = x1 - q * x0;
        x1 = t;
    }
    if (x1 < 0) x1 += m0;
    return x1;
}

}  // namespace

// Needs all three of n, e and d, and requires n to be exactly 64 bytes. The sizes of e and d are
// not checked here.
std::optional<PrivateKey> ParsePrivateKey(const std::string& text, std::string* error) {
    auto values = ZQ4::ParseKeyText(text);
    if (!values) {
        if (error) *error = "malformed key file (expected name=hex lines)";
        return std::nullopt;
    }
    for (const char* name : {"n", "e", "d"}) {
        if (!values->count(name)) {
            if (error)
                *error = std::string("key file has no \"") + name + "\" (a private key holds n, e and d)";
            return std::nullopt;
        }
    }
    PrivateKey key{(*values)["n"], (*values)["e"], (*values)["d"]};
    if (key.n.size() != kBlock) {
        if (error) *error = "the key's modulus must be 512 bits";
        return std::nullopt;
    }
    return key;
}

std::optional<PrivateKey> LoadPrivateKeyFile(const std::string& utf8Path, std::string* error) {
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read key file " + utf8Path;
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return ParsePrivateKey(ss.str(), error);
}

// When a seed is given, the 64-bit seed is folded into a 32-bit seed for mt19937, and every word
// and the Miller-Rabin bases come from that generator. Without a seed, words come from
// random_device and only the primality test draws on gen.
PrivateKey GenerateKey(unsigned bits, std::optional<std::uint64_t> seed) {
    // Without a seed the primes come from the system's entropy source; a seed is for fixtures.
    std::random_device entropy;
    boost::random::mt19937 gen(seed ? static_cast<std::uint32_t>(*seed ^ (*seed >> 32)) : entropy());
    auto word = [&]() -> std::uint32_t { return seed ? static_cast<std::uint32_t>(gen()) : entropy(); };
    const cpp_int e = 65537;
    auto prime = [&](unsigned pbits) {
        while (true) {
            cpp_int p = 0;
            // Draws whole 32-bit words until at least pbits bits exist. The mask then cuts the
            // value to pbits bits, and the top two bits and the low bit are set.
            for (unsigned i = 0; i < pbits; i += 32) p = (p << 32) | word();
            p &= (cpp_int(1) << pbits) - 1;
            p |= (cpp_int(3) << (pbits - 2)) | 1;  // full size, odd
            // The condition that p - 1 is not a multiple of 65537 keeps e coprime with phi, since
            // e is prime.
            if (boost::multiprecision::miller_rabin_test(p, 32, gen) && (p - 1) % e != 0) return p;
        }
    };
    while (true) {
        cpp_int p = prime(bits / 2), q = prime(bits - bits / 2);
        if (p == q) continue;
        cpp_int n = p * q;
        // Setting two top bits normally gives n the full length. For bits = 512, each prime is at
        // least 3·2^254, so n is at least 9·2^508 and has 512 bits; this check still rejects any
        // other length.
        if (boost::multiprecision::msb(n) + 1 != bits) continue;
        cpp_int phi = (p - 1) * (q - 1);
        cpp_int d = ModInverse(e, phi);
        if (d == 0 || (d * e) % phi != 1) continue;
        return PrivateKey{ToBytes(n), ToBytes(e), ToBytes(d)};
    }
}

std::string FormatPrivateKey(const PrivateKey& key) {
    return "# Package key (private).\nn=" + Hex(key.n) + "\ne=" + Hex(key.e) + "\nd=" + Hex(key.d) + "\n";
}

std::string FormatPublicKey(const PrivateKey& key) {
    return "# Package key (public).\nn=" + Hex(key.n) + "\ne=" + Hex(key.e) + "\n";
}

// k is the modulus length. The check on payload + 11 leaves room for the 00 01 prefix, at least
// eight FF bytes and the 00 separator. With k = 64 and an 8-byte payload, bytes 2-54 are FF, byte
// 55 is 00 and bytes 56-63 hold the payload.
bool EncodeKeyBlock(const PrivateKey& key, const std::vector<std::uint8_t>& payload, std::uint8_t* out) {
    const std::size_t k = key.n.size();
    if (payload.size() + 11 > k) return false;
    std::vector<std::uint8_t> m(k, 0xFF);
    m[0] = 0x00;
    m[1] = 0x01;
    m[k - payload.size() - 1] = 0x00;
    std::copy(payload.begin(), payload.end(), m.end() - static_cast<std::ptrdiff_t>(payload.size()));
    return ZQ4::ModPow(m.data(), key.d, key.n, out);
}

// The key's four words are negated and laid out least significant byte first as a 16-byte key
// stream. Each stored byte also mixes in the stored byte four places earlier, so the data must be
// scrambled front to back.
void ScrambleFileData(std::uint8_t* data, std::size_t size, const std::uint32_t key[4]) {
    std::uint8_t k[16];
    std::uint8_t prev[4];
    for (int w = 0; w < 4; ++w) {
        std::uint32_t neg = 0u - key[w];
        for (int b = 0; b < 4; ++b) k[4 * w + b] = static_cast<std::uint8_t>(neg >> (8 * b));
    }
    std::memcpy(prev, k, 4);  // the bytes before the first one are the negated word 0
    // stored[p] = plain[p] ^ K[p % 16] ^ stored[p - 4]
    for (std::size_t p = 0; p < size; ++p) {
        std::uint8_t before = p < 4 ? prev[p] : data[p - 4];
        data[p] = static_cast<std::uint8_t>(data[p] ^ k[p % 16] ^ before);
    }
}

bool BuildPackage(const std::vector<PackageFile>& files, const PrivateKey& key, std::uint64_t seed,
                  std::vector<std::uint8_t>& out, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Checks come before any signing, so a failure leaves out untouched.
    if (files.empty()) return fail("no files to pack (a package holds at least one file)");
    if (key.n.size() != kBlock) return fail("the key's modulus must be 512 bits");

    // Sorted by path so the output does not depend on the order files were found in.
    std::vector<const PackageFile*> sorted;
    for (const auto& f : files) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->path < b->path; });

    std::map<std::uint32_t, const std::string*> hashes;
    std::map<std::uint32_t, std::vector<std::string>> listings;  // ascending unsigned directory hash
    for (const auto* f : sorted) {
        if (f->path.empty() || f->path.size() > ZQ4::kMaxPathLength) {
            return fail("path too long for the path hash (at most 259 bytes): " + f->path);
        }
        std::uint32_t h = ZQ4::HashPath(f->path.data(), f->path.size());
        auto [it, fresh] = hashes.emplace(h, &f->path);
        // Two distinct paths with one hash would be indistinguishable to a reader that looks files
        // up by hash, so the build is refused.
        if (!fresh) return fail("paths with one path hash: " + *it->second + " and " + f->path);
        std::size_t sep = platform::text::LastPathSeparator(f->path);
        if (sep == std::string::npos) continue;  // files of the package folder itself are not listed
        std::uint32_t dh = ZQ4::HashDirectoryPath(f->path.data(), sep);
        // A directory hash of 0 gets no listing entry.
        if (dh == 0) continue;
        listings[dh].push_back(f->path.substr(sep + 1));
    }
    // Each file adds three header blocks, and this bound keeps their count within 31 bits.
    if (std::uint64_t{files.size()} > 0x7FFFFFFF / 3) return fail("too many files");

    // Per-file keys come from this generator, so a given seed and file set always produce the same
    // keys.
    std::mt19937_64 rng(seed);
    std::vector<std::vector<std::uint8_t>> payloads;
    auto block = [&](std::initializer_list<std::uint32_t> words) {
        std::vector<std::uint8_t> p;
        for (auto w : words) PutU32(p, w);
        payloads.push_back(std::move(p));
    };
    // The header block order is: the directory count; for each directory, its hash and name count
    // in ascending hash order; the compressed-table sizes; the name blocks; the file count; and
    // then three blocks per file.
    block({static_cast<std::uint32_t>(listings.size())});
    if (!listings.empty()) {
        std::string text;
        for (auto& [dh, names] : listings) {
            std::sort(names.begin(), names.end());
            block({dh, static_cast<std::uint32_t>(names.size())});
            // Names go into the text in the same order as their directory blocks, each ending in a
            // NUL byte.
            for (const auto& n : names) {
                text += n;
                text += '\0';
            }
        }
        uLongf packedSize = compressBound(text.size());
        std::vector<std::uint8_t> packed(packedSize);
        if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                      9) != Z_OK) {
            return fail("cannot compress the name table");
        }
        packed.resize(packedSize);
        // Every name block but the last carries 32 bytes; the last carries up to 53.
        std::vector<std::vector<std::uint8_t>> nameBlocks;
        std::size_t pos = 0;
        // A block payload can be at most 64 - 11 = 53 bytes. For 100 packed bytes, the loop cuts
        // 32 (68 left), then 32 (36 left), and the last block takes 36 bytes, giving three blocks.
        while (packed.size() - pos > 53) {
            nameBlocks.emplace_back(packed.begin() + pos, packed.begin() + pos + 32);
            pos += 32;
        }
        nameBlocks.emplace_back(packed.begin() + pos, packed.end());
        block({static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(text.size()),
               static_cast<std::uint32_t>(nameBlocks.size())});
        for (auto& nb : nameBlocks) payloads.push_back(std::move(nb));
    }
    block({static_cast<std::uint32_t>(sorted.size())});
    // payloads holds every block written so far, and the 3 * files term counts the per-file blocks
    // still to come. Offsets count from the end of the header.
    const std::uint64_t headerSize = 5 + kBlock * (payloads.size() + 3 * sorted.size());

    std::vector<std::uint8_t> data;
    std::uint64_t offset = 0;
    for (const auto* f : sorted) {
        std::uint32_t k[4];
        for (auto& w : k) w = static_cast<std::uint32_t>(rng());
        if (headerSize + offset + f->data.size() > 0xFFFFFFFFull) return fail("package larger than 4 GB");
        std::uint32_t size = static_cast<std::uint32_t>(f->data.size());
        // The path hash is stored negated, and both hashes are XORed with key words 2 and 3. The
        // third block carries the plain key so a reader can undo the XOR.
        std::uint32_t pathHash = 0u - ZQ4::HashPath(f->path.data(), f->path.size());
        std::uint32_t contentHash = f->recordContentHash ? ZQ4::HashBytes(f->data.data(), f->data.size()) : 0;
        block({size ^ k[0], static_cast<std::uint32_t>(offset) ^ k[1]});
        block({pathHash ^ k[2], contentHash ^ k[3]});
        block({k[0], k[1], k[2], k[3]});
        std::size_t at = data.size();
        data.insert(data.end(), f->data.begin(), f->data.end());
        ScrambleFileData(data.data() + at, f->data.size(), k);
        offset += f->data.size();
    }

    // The header is the "ZQPK" tag, a byte of 1, and one 64-byte slot for each signed block.
    out.assign(5 + kBlock * payloads.size(), 0);
    std::memcpy(out.data(), "ZQPK", 4);
    out[4] = 1;
    // Signing is the slow part (a 512-bit private exponent per block): spread it over threads, but
    // sign a small header on this thread (starting threads would cost more than they save).
    const std::size_t wanted = std::max<std::size_t>(1, payloads.size() / 64);
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>({wanted, 8, std::max(1u, std::thread::hardware_concurrency())}));
    // Each thread has its own flag, and a vector of char gives each flag its own memory location.
    // Each thread also writes a disjoint set of 64-byte slots, so the threads share no written
    // memory.
    std::vector<char> ok(threads, 1);
    auto sign = [&](unsigned t) {
        for (std::size_t i = t; i < payloads.size(); i += threads) {
            if (!EncodeKeyBlock(key, payloads[i], out.data() + 5 + kBlock * i)) ok[t] = 0;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(sign, t);
    sign(0);
    for (auto& th : pool) th.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return fail("the key cannot sign a header block");
    // The scrambled file data follows the header in sorted-path order, which matches the recorded
    // offsets.
    out.insert(out.end(), data.begin(), data.end());
    return true;
}

}  // namespace qvtools
