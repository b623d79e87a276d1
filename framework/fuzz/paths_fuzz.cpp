#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive inside <regex>
// Fuzz target: path normalisation and hashes, the package set's path forms and whitelist, and
// wildcard conversion, over arbitrary bytes (no NUL needed where a length is given).
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "framework/file_enumerator.h"
#include "framework/package_set.h"
#include "framework/path_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so reading one byte too far is caught.
    std::vector<char> bytes(data, data + size);
    char buf[ZQ4::kPathBufferSize];
    ZQ4::NormalizePath(buf, bytes.data(), std::min(size, ZQ4::kMaxPathLength));
    ZQ4::HashPath(bytes.data(), size);
    ZQ4::HashDirectoryPath(bytes.data(), size);

    std::string text(data, data + size);
    text = text.substr(0, text.find('\0'));
    ZQ4::HashFilePath(text.c_str());
    static ZQ4::PackageSet set;  // never mounted: no package folder
    static const bool listed = (set.AddResourceDirectory("data"), true);
    (void)listed;
    ZQ4::PackageSet fresh;
    fresh.AddResourceDirectory(text.c_str());
    set.HashPackagePath(text.c_str());
    set.Find(text.c_str());
    set.IsLooseFileAllowed(text.c_str(), static_cast<std::uint32_t>(text.size()));
    ZQ4::PackageSet::NameIterator b, e;
    set.FindDirectory(text.c_str(), b, e);

    if (text.size() < 16) {
        try {
            std::regex re(ZQ4::WildcardToRegex(text), std::regex::ECMAScript);
            std::regex_match(text, re);
        } catch (const std::regex_error&) {
            __builtin_trap();  // every wildcard must become a valid expression
        }
    }
    return 0;
}
