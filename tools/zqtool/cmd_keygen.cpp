// zqtool keygen: a new package key pair (512-bit modulus, e = 65537) as NAME.key and NAME.pub.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "tools/writers/package_writer.h"
#include "tools/zqtool/commands.h"

namespace zqtool {

int CmdKeygen(int argc, char** argv) {
    std::string name;
    std::optional<std::uint64_t> seed;  // none: a key from the system's entropy source
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) {
            name = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            char* end = nullptr;
            seed = std::strtoull(argv[++i], &end, 0);
            if (end == argv[i] || *end != '\0') {
                std::fprintf(stderr, "zqtool keygen: --seed wants a number\n");
                return 1;
            }
        } else {
            std::fprintf(stderr, "zqtool keygen: unexpected argument \"%s\"\n", a.c_str());
            return 1;
        }
    }
    if (name.empty()) {
        std::fprintf(stderr,
                     "zqtool keygen: usage: zqtool keygen [--seed N] -o NAME (--seed only for test keys)\n");
        return 1;
    }
    qvtools::PrivateKey key = qvtools::GenerateKey(512, seed);
    {
        std::ofstream priv(name + ".key");
        std::error_code ec;  // the private half is for its owner only
        std::filesystem::permissions(name + ".key",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        priv << qvtools::FormatPrivateKey(key);
        if (!priv.good()) {
            std::fprintf(stderr, "zqtool keygen: cannot write %s.key\n", name.c_str());
            return 1;
        }
    }
    std::ofstream(name + ".pub") << qvtools::FormatPublicKey(key);
    return 0;
}

}  // namespace zqtool
