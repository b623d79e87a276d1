// zqtool pack: a directory tree -> "ZQPK" package, paths relative to the tree as the game reads them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/text/text.h"
#include "tools/writers/package_writer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace fs = std::filesystem;

// Packs every regular file under DIR into one package signed with the private key from --key,
// writing it to OUT only after the whole tree has been read. Each file is keyed by its path
// relative to DIR in forward-slash form and converted to CP932. The first name with no CP932 form,
// or the first unreadable file, stops the command with status 1 and nothing is written. A 64-bit
// seed is drawn at random unless --seed gives one, and it is passed to BuildPackage with the
// files.
int CmdPack(int argc, char** argv) {
    auto error = [](const std::string& what) {
        std::fprintf(stderr, "zqtool pack: %s\n", what.c_str());
        return 1;
    };
    std::string keyFile, out, dir;
    bool quiet = false;
    std::uint64_t seed = std::random_device{}();
    // Two random_device draws fill the high and low 32 bits. An explicit --seed overwrites this
    // later in the loop.
    seed = (seed << 32) ^ std::random_device{}();
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // Checked before the branches below so that their argv[++i] never reads past argc.
        if ((a == "--key" || a == "-o" || a == "--seed") && i + 1 >= argc)
            return BadCommandLine("pack", a + " needs a value");
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--key") {
            keyFile = argv[++i];
        } else if (a == "-o") {
            out = argv[++i];
        } else if (a == "--seed") {
            char* end = nullptr;
            // Base 0 takes decimal, "0x" hex or leading-zero octal: "0x10" and "16" both give 16.
            seed = std::strtoull(argv[++i], &end, 0);
            if (end == nullptr || *end != '\0') return BadCommandLine("pack", "--seed wants a number");
        } else if (dir.empty() && !a.empty() && a[0] != '-') {
            dir = a;
        } else {
            return BadCommandLine("pack", "unexpected argument \"" + a + "\"");
        }
    }
    if (keyFile.empty() || out.empty() || dir.empty()) {
        return BadCommandLine(
            "pack", "usage: zqtool pack [--quiet] --key PRIVATE_KEY_FILE [--seed N] -o OUT.pak DIR");
    }
    std::string why;
    auto key = qvtools::LoadPrivateKeyFile(keyFile, &why);
    if (!key) return error(why);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return error("no such directory: " + dir);

    std::vector<qvtools::PackageFile> files;
    // The error_code overloads keep the walk from throwing. The loop stops at the first error, and
    // that error is reported after the loop.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // generic_string uses '/' on every platform, so a file at DIR/data/a.bin is stored as
        // "data/a.bin".
        std::string rel = fs::relative(it->path(), dir, ec).generic_string();
        auto cp932 = platform::text::Utf8ToCp932(rel);
        if (!cp932) return error("file name has no CP932 form: " + rel);
        qvtools::PackageFile f{*cp932, {}};
        if (!ReadAll(it->path().string(), f.data)) return error("cannot read " + it->path().string());
        files.push_back(std::move(f));
    }
    if (ec) return error("cannot walk " + dir + ": " + ec.message());
    std::vector<std::uint8_t> bytes;
    if (!qvtools::BuildPackage(files, *key, seed, bytes, &why)) return error(why);
    if (!WriteAll(out, bytes)) return error("cannot write " + out);
    if (!quiet) std::printf("wrote %s: %zu files, %zu bytes\n", out.c_str(), files.size(), bytes.size());
    return 0;
}

}  // namespace zqtool
