// zqtool keygen: a new package key pair (512-bit modulus, e = 65537) as NAME.key and NAME.pub;
// with --ed25519 an update signing key pair in PEM under the same names.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "framework/file_writer.h"
#include "tools/writers/package_writer.h"
#include "tools/writers/update_writer.h"
#include "tools/zqtool/commands.h"

namespace zqtool {

int CmdKeygen(int argc, char** argv) {
    std::string name;
    std::optional<std::uint64_t> seed;  // none: a key from the system's entropy source
    bool ed25519 = false;
    bool quiet = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ed25519") {
            ed25519 = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "-o" && i + 1 < argc) {
            name = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            char* end = nullptr;
            seed = std::strtoull(argv[++i], &end, 0);
            if (end == argv[i] || *end != '\0') {
                return BadCommandLine("keygen", "--seed wants a number");
            }
        } else {
            return BadCommandLine("keygen", "unexpected argument \"" + a + "\"");
        }
    }
    if (name.empty()) {
        return BadCommandLine(
            "keygen",
            "usage: zqtool keygen [--quiet] [--seed N] -o NAME (--seed only for test keys) | "
            "zqtool keygen [--quiet] --ed25519 -o NAME");
    }
    if (ed25519) {
        if (seed) return BadCommandLine("keygen", "--seed makes package keys only");
        const std::optional<qvtools::Ed25519KeyPair> pair = qvtools::GenerateEd25519Key();
        if (!pair) {
            std::fprintf(stderr, "zqtool keygen: cannot make an Ed25519 key\n");
            return 1;
        }
        if (!ZQ4::WriteFileAtomically(name + ".key", pair->privatePem.data(), pair->privatePem.size(), true) ||
            !ZQ4::WriteFileAtomically(name + ".pub", pair->publicPem.data(), pair->publicPem.size())) {
            std::fprintf(stderr, "zqtool keygen: cannot write %s.key and %s.pub\n", name.c_str(), name.c_str());
            return 1;
        }
        if (!quiet) std::printf("wrote %s.key (private) and %s.pub\n", name.c_str(), name.c_str());
        return 0;
    }
    qvtools::PrivateKey key = qvtools::GenerateKey(512, seed);
    // The private half is its owner's alone from the moment it exists; both files are written
    // whole or not at all.
    const std::string priv = qvtools::FormatPrivateKey(key);
    if (!ZQ4::WriteFileAtomically(name + ".key", priv.data(), priv.size(), true)) {
        std::fprintf(stderr, "zqtool keygen: cannot write %s.key\n", name.c_str());
        return 1;
    }
    const std::string pub = qvtools::FormatPublicKey(key);
    if (!ZQ4::WriteFileAtomically(name + ".pub", pub.data(), pub.size())) {
        std::fprintf(stderr, "zqtool keygen: cannot write %s.pub\n", name.c_str());
        return 1;
    }
    if (!quiet) std::printf("wrote %s.key (private) and %s.pub\n", name.c_str(), name.c_str());
    return 0;
}

}  // namespace zqtool
