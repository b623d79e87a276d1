// The patch list: the JSON document that names the latest version and its downloads, read into
// PatchEntry records with every key, type, range and file name checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/relative_path.h"

namespace updater {

struct PatchEntry {
    std::string dst;     // relative to the program folder, "/" separated, checked
    std::string src;     // host[:port]/path
    std::string hash;    // MD5, 32 upper-case hexadecimal digits as listed (compared exactly)
    std::uint32_t size = 0;
    bool compress = false;  // true: an update archive
    std::string sha256;     // 64 lower-case hexadecimal digits; empty when not listed
};

struct PatchList {
    bool ok = false;          // false: the whole list failed (entries read before stay)
    std::string error;        // why, for the diagnostic log
    std::int32_t version = 0;
    std::vector<PatchEntry> entries;
    std::vector<std::string> passedOver;  // dst texts of elements passed over, as listed
};

// Reads a patch list body. With requireSha256 every accepted element must carry "sha256".
PatchList ReadPatchList(std::string_view body, bool requireSha256);

// The location of a redirect: the text after the first "://"; nullopt without one.
std::optional<std::string> RedirectTarget(std::string_view location);

}  // namespace updater
