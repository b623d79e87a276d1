// zqtool list and extract: a package read back through the project's own mount and reader.
// Packages store only path hashes, so this is how a package's contents are checked.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/file_hooks.h"
#include "framework/package_key.h"
#include "framework/package_reader.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"
#include "platform/text/text.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/output_folder.h"

namespace zqtool {

namespace {

namespace fs = std::filesystem;

// key is a public key file path, paths a file of candidate names, and rest the positional
// arguments.
struct Args {
    std::string key, paths;
    bool quiet = false;
    std::vector<std::string> rest;
};

// --paths and --quiet are accepted only when withPaths is set, so for list they fall into the
// error branch; on false the caller returns 2.
bool Parse(const char* cmd, int argc, char** argv, bool withPaths, Args& a) {
    for (int i = 0; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--key" && i + 1 < argc) {
            a.key = argv[++i];
        } else if (withPaths && s == "--paths" && i + 1 < argc) {
            a.paths = argv[++i];
        } else if (withPaths && s == "--quiet") {
            a.quiet = true;
        } else if (!s.empty() && s[0] != '-') {
            a.rest.push_back(s);
        } else {
            BadCommandLine(cmd, "unexpected argument \"" + s + "\"");
            return false;
        }
    }
    return true;
}

// Without --key the key comes from BuildPackageKey, else from the given file. a.rest[0] must
// exist, which both callers check first.
bool MountOne(const char* cmd, const Args& a, ZQ4::PackageSet& set) {
    ZQ4::PackageKey key;
    if (a.key.empty()) {
        key = ZQ4::BuildPackageKey();
    } else if (auto k = ZQ4::LoadPublicKeyFile(a.key)) {
        key = *k;
    } else {
        std::fprintf(stderr, "zqtool %s: cannot read public key file %s\n", cmd, a.key.c_str());
        return false;
    }
    // Mount by absolute path so the package opens wherever the tool runs.
    std::error_code ec;
    std::string pak = fs::absolute(a.rest[0], ec).lexically_normal().string();
    // A missing path or a directory is reported as "no such file" before Mount is tried.
    if (!fs::is_regular_file(pak, ec)) {
        std::fprintf(stderr, "zqtool %s: no such file: %s\n", cmd, a.rest[0].c_str());
        return false;
    }
    if (!set.Mount(pak.c_str(), &key)) {
        std::fprintf(stderr, "zqtool %s: %s is not a package this key reads\n", cmd, a.rest[0].c_str());
        return false;
    }
    return true;
}

// "?" and eight letters 'g'..'v': the path that stands for a given path hash.
std::string LiteralPath(std::uint32_t hash) {
    // Nibbles run from the high end, each mapped onto 'g'..'v', so 0x1234abcd becomes "?hijkqrst".
    std::string s = "?";
    for (int shift = 28; shift >= 0; shift -= 4) s += static_cast<char>('g' + ((hash >> shift) & 15));
    return s;
}

}  // namespace

int CmdList(int argc, char** argv) {
    Args a;
    if (!Parse("list", argc, argv, false, a)) return 2;
    if (a.rest.size() != 1) return BadCommandLine("list", "usage: zqtool list [--key PUBLIC_KEY_FILE] PAK");
    ZQ4::PackageSet set;
    if (!MountOne("list", a, set)) return 1;
    std::printf("files %zu\n", set.Entries().size());
    for (const auto& e : set.Entries()) {
        // The printed hash is the stored value negated modulo 2^32, e.g. a stored 0x00000001
        // prints ffffffff; extract names its files the same way.
        std::printf("%08x %u %08x\n", 0u - e.pathHash, e.size, e.contentHash);
    }
    std::printf("directories %zu\n", set.Directories().size());
    for (const auto& [hash, names] : set.Directories()) {
        std::printf("%08x", hash);
        for (const auto& n : names) std::printf(" %s", platform::text::Cp932ToUtf8OrAsIs(n).c_str());
        std::printf("\n");
    }
    return 0;
}

int CmdExtract(int argc, char** argv) {
    Args a;
    if (!Parse("extract", argc, argv, true, a)) return 2;
    if (a.rest.size() != 2) {
        return BadCommandLine(
            "extract", "usage: zqtool extract [--quiet] [--key PUBLIC_KEY_FILE] [--paths FILE] PAK OUTDIR");
    }
    ZQ4::PackageSet set;
    if (!MountOne("extract", a, set)) return 1;
    OutputFolder outDir;
    std::string why;
    if (!outDir.Open(a.rest[1], why)) {
        std::fprintf(stderr, "zqtool extract: %s\n", why.c_str());
        return 1;
    }

    // Candidate names: path hash -> path, for the files the list names.
    std::vector<std::pair<std::uint32_t, std::string>> named;
    // Each line loses a trailing CR, blank lines are skipped, and the text is converted from UTF-8
    // to CP932 (kept as given if that fails) for lookup. Only names the set finds are kept, paired
    // with their stored hash and the original UTF-8 line.
    if (!a.paths.empty()) {
        std::ifstream in(a.paths);
        if (!in) {
            std::fprintf(stderr, "zqtool extract: cannot read %s\n", a.paths.c_str());
            return 1;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            auto cp932 = platform::text::Utf8ToCp932(line).value_or(line);
            if (const auto* e = set.Find(cp932.c_str())) named.emplace_back(e->pathHash, line);
        }
    }
    // Linear search: for a hash listed twice, the first name wins; no match gives an empty string.
    auto nameOf = [&](std::uint32_t stored) -> std::string {
        for (const auto& [h, p] : named) {
            if (h == stored) return p;
        }
        return {};
    };
    int failures = 0;
    int written = 0;
    // Files stream through one buffer of a few hundred kilobytes: it stays in the cache between
    // the read, the descrambling and the write, and no file is ever held whole.
    std::vector<char> buffer(256u << 10);
    for (const auto& e : set.Entries()) {
        ZQ4::PackageReader r;
        // Same negation as list, so an unnamed file gets the name list prints for it.
        std::uint32_t hash = 0u - e.pathHash;
        std::string literal = LiteralPath(hash);
        std::string name = nameOf(e.pathHash);
        std::string target;
        // Backslashes become slashes before normalizing. An absolute, empty or ".."-led result,
        // e.g. "a\\..\\..\\x" giving "../x", is refused and counted as a failure.
        if (!name.empty()) {
            std::string rel = name;
            for (auto& c : rel) {
                if (c == '\\') c = '/';
            }
            fs::path p = fs::path(rel).lexically_normal();
            if (p.is_absolute() || p.empty() || *p.begin() == "..") {
                std::fprintf(stderr, "zqtool extract: refusing path outside OUTDIR: %s\n", name.c_str());
                ++failures;
                continue;
            }
            target = p.generic_string();
        } else {
            // Files without a known name are saved under their eight hex digits.
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08x", hash);
            target = buf;
        }
        if (!r.Open(literal.c_str(), &set)) {
            std::fprintf(stderr, "zqtool extract: cannot read %s\n", target.c_str());
            ++failures;
            continue;
        }
        // Copies until e.size bytes are done. A zero-length read or a failed put stops it, and
        // success needs exactly e.size bytes, so a short stream or an overshooting last read both
        // fail.
        auto fill = [&](const OutputFolder::Put& put) {
            std::uint64_t copied = 0;
            while (copied < e.size && r.Read(buffer.data(), static_cast<unsigned>(buffer.size()))) {
                const std::size_t got = r.GetReadCount();
                if (got == 0 || !put(buffer.data(), got)) return false;
                copied += got;
            }
            return copied == e.size;
        };
        // A failed file is reported and counted, and the loop goes on with the rest.
        if (outDir.Write(target, fill, why)) {
            ++written;
        } else {
            std::fprintf(stderr, "zqtool extract: %s\n", why.c_str());
            ++failures;
        }
    }
    // Sync is needed only when something was written.
    if (written > 0 && !outDir.Sync(why)) {
        std::fprintf(stderr, "zqtool extract: %s\n", why.c_str());
        return 1;
    }
    if (!a.quiet) std::printf("wrote %d files to %s\n", written, a.rest[1].c_str());
    // Any failed file gives status 1, even when others were written.
    return failures == 0 ? 0 : 1;
}

}  // namespace zqtool
