/*
 * Checks the package key code against independent references. ModPow is compared with boost's powm
 * on random odd moduli of 16, 33 and 64 bytes. The key text parser is tried on good and bad lines,
 * and the built-in key's shape is checked. LoadPublicKeyFile is checked for both its accept or
 * refuse decision and its reason text, for each kind of bad key file, a FIFO, a directory and a
 * missing path.
 */
#include "framework/package_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>

#include "framework/tests/temp_dir.h"

namespace {

using boost::multiprecision::cpp_int;

// Big-endian and left-padded to exactly k bytes, the fixed width ModPow takes; e.g. v = 0x1234
// with k = 4 gives 00 00 12 34, and bits above 8k are dropped.
std::vector<std::uint8_t> ToBytes(const cpp_int& v, std::size_t k) {
    std::vector<std::uint8_t> out(k, 0);
    for (std::size_t i = 0; i < k; ++i) out[k - 1 - i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
    return out;
}

// The fast modular exponentiation agrees with boost's on random operands of several sizes.
TEST(PackageKey, ModPowAgreesWithReference) {
    std::mt19937_64 rng(3);
    auto random = [&](std::size_t bytes) {
        cpp_int v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | (rng() & 0xFF);
        return v;
    };
    for (std::size_t k : {16u, 33u, 64u}) {
        for (int round = 0; round < 20; ++round) {
            // Odd, with the top byte's high bit set, so n fills all k bytes; c is then reduced
            // below n.
            cpp_int n = random(k) | 1 | (cpp_int(0x80) << (8 * (k - 1)));
            cpp_int c = random(k) % n;
            // Rounds 0 and 1 pin the base to its extremes, 0 and n - 1; round 2 below forces e =
            // 0, for which powm gives 1.
            if (round == 0) c = 0;
            if (round == 1) c = n - 1;
            // 65537 on every third round, otherwise k random bytes on odd rounds and three on even
            // ones, so both short and full-width exponents are tried.
            cpp_int e = round % 3 == 0 ? cpp_int(65537) : random(round % 2 ? k : 3);
            if (round == 2) e = 0;
            std::vector<std::uint8_t> out(k);
            ASSERT_TRUE(ZQ4::ModPow(ToBytes(c, k).data(), ToBytes(e, k), ToBytes(n, k), out.data()));
            EXPECT_EQ(out, ToBytes(boost::multiprecision::powm(c, e, n), k))
                << "k=" << k << " round " << round;
        }
    }
    // An all-0xFF base equals the all-0xFF modulus, so ModPow must refuse it rather than reduce
    // it.
    std::vector<std::uint8_t> n(64, 0xFF), big(64, 0xFF);
    std::vector<std::uint8_t> out(64);
    EXPECT_FALSE(ZQ4::ModPow(big.data(), {3}, n, out.data()));  // base not below the modulus
}

TEST(PackageKey, KeyTextAndBuiltInKey) {
    // Covers a comment line, a blank line, spaces around '=', a CRLF ending, a leading zero byte
    // that is dropped (00C5 gives C5) and an odd digit count padded at the front (10001 gives 01
    // 00 01).
    auto v = ZQ4::ParseKeyText("# comment\n\nn = 00C5\r\ne=10001\n");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["n"], (std::vector<std::uint8_t>{0xC5}));
    EXPECT_EQ((*v)["e"], (std::vector<std::uint8_t>{0x01, 0x00, 0x01}));
    // Refused: no '=', a non-hex value, an empty name and an empty value.
    for (const char* bad : {"n", "n=xy", "=12", "n="}) EXPECT_FALSE(ZQ4::ParseKeyText(bad)) << bad;
    const auto key = ZQ4::BuiltInPackageKey();
    EXPECT_TRUE(key.IsUsable());
    EXPECT_EQ(key.modulus.size(), 64u);
    EXPECT_EQ(key.exponent, (std::vector<std::uint8_t>{0x01, 0x00, 0x01}));
}

// A key file that is refused says why, after the file's name in the start-up line.
TEST(PackageKey, KeyFilesHoldA512BitKey) {
    qvtest::TempDir dir;
    // 128 hex digits with a top byte of 0xCC, so exactly 512 bits, and the final 01 makes the
    // modulus odd.
    const std::string n64 = std::string(126, 'C') + "01";  // 64 bytes, odd
    const std::string notThe512 = "does not hold a 512-bit public key";
    const std::string onlyPub = ".pub, the key pair's public half, belongs beside the program";
    // The name in the refusal is NAME for k.pub but the stem for mygame.key, as the last d= case
    // shows.
    const std::string privateKey = "n=" + n64 + "\ne=10001\nd=" + std::string(126, '3') + "01\n";
    const struct {
        std::string text;
        bool loads;
        std::string why;  // empty when it loads
        const char* file = "k.pub";
    } cases[] = {
        {"n=" + n64 + "\ne=10001\n", true, ""},
        {"n=" + n64 + "\ne=" + std::string(128, 'F') + "\n", true, ""},
        // an exponent longer than the modulus
        {"n=" + n64 + "\ne=" + std::string(130, 'F') + "\n", false, notThe512},
        {"n=" + n64 + n64 + "\ne=10001\n", false, notThe512},      // 1024 bits
        {"n=" + n64.substr(2) + "\ne=10001\n", false, notThe512},  // 504 bits
        {"n=" + n64 + "\n", false, "holds no public key (n= and e=)"},
        {"n=" + std::string(126, 'C') + "02\ne=10001\n", false, notThe512},  // even
        {"n=zz\n", false, "does not parse as a key file (one name=hex line per value)"},
        // A private key file holds n and e too: it still must never travel with the program.
        {privateKey, false, "holds a private key (d=): only NAME" + onlyPub},
        {privateKey, false, "holds a private key (d=): only mygame" + onlyPub, "mygame.key"},
        {"n=" + n64 + "\ne=10001\np=" + n64.substr(64) + "\n", false,
         "holds a private key (p=): only NAME" + onlyPub},
    };
    for (const auto& c : cases) {
        dir.Write(c.file, c.text);
        std::string why;
        EXPECT_EQ(ZQ4::LoadPublicKeyFile(dir.Path(c.file), &why).has_value(), c.loads) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
    // Not a regular file: refused without waiting for a writer.
    ASSERT_EQ(mkfifo(dir.Path("fifo.pub").c_str(), 0600), 0);
    std::string why;
    EXPECT_FALSE(ZQ4::LoadPublicKeyFile(dir.Path("fifo.pub"), &why));
    EXPECT_EQ(why, "is not a regular file");
    EXPECT_FALSE(ZQ4::LoadPublicKeyFile(dir.Root(), &why));
    EXPECT_EQ(why, "is not a regular file");
    EXPECT_FALSE(ZQ4::LoadPublicKeyFile(dir.Path("missing.pub"), &why));
    EXPECT_EQ(why, "does not exist");
}

}  // namespace
