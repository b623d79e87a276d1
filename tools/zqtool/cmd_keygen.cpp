// zqtool keygen: a new package key pair (512-bit modulus, e = 65537) as NAME.key and NAME.pub.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tools/writers/package_writer.h"
#include "tools/zqtool/commands.h"

namespace zqtool {

int CmdKeygen(int argc, char** argv) {
    std::string name;
    std::uint64_t seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" && i + 1 < argc) {
            name = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else {
            std::fprintf(stderr, "zqtool keygen: unexpected argument \"%s\"\n", a.c_str());
            return 1;
        }
    }
    if (name.empty()) {
        std::fprintf(stderr, "zqtool keygen: usage: zqtool keygen [--seed N] -o NAME\n");
        return 1;
    }
    qvtools::PrivateKey key = qvtools::GenerateKey(512, seed);
    std::ofstream(name + ".key") << qvtools::FormatPrivateKey(key);
    std::ofstream(name + ".pub") << qvtools::FormatPublicKey(key);
    return 0;
}

}  // namespace zqtool
