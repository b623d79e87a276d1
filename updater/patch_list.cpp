/*
 * Turns a patch-list body into a PatchList. picojson parses the text, then the top-level "version"
 * and "files" are checked, and each element becomes a PatchEntry or, when its dst is not an
 * acceptable relative path, a passedOver text. Any structural error stops the read through Fail,
 * which keeps the entries gathered so far but marks the list not ok and gives a reason.
 * RedirectTarget is separate from this: it strips the scheme from a redirect's Location.
 */
#include "updater/patch_list.h"

#include <picojson.h>

#include <cmath>
#include <exception>
#include <limits>

namespace updater {
namespace {

// True only when s is exactly count characters long and all of them are hexadecimal digits of
// either case; "ABC" with count 4 fails on length alone.
bool IsHexDigits(std::string_view s, std::size_t count) {
    if (s.size() != count) return false;
    for (char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

PatchList Fail(PatchList list, std::string why) {
    list.ok = false;
    list.error = std::move(why);
    return list;
}

}  // namespace

std::optional<std::string> RedirectTarget(std::string_view location) {
    const std::size_t at = location.find("://");
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(location.substr(at + 3));
}

PatchList ReadPatchList(std::string_view body, bool requireSha256) {
    PatchList list;
    picojson::value root;
    std::string error;
    try {
        // picojson reports a syntax error through error and leaves it empty on success, so a
        // non-empty error is the single failure test once the try block ends.
        picojson::parse(root, body.begin(), body.end(), &error);
    } catch (const std::exception& e) {
        // A number beyond double's range ends the parse with an exception.
        error = e.what();
    }
    if (!error.empty()) return Fail(std::move(list), "not JSON: " + error);
    if (!root.is<picojson::object>()) return Fail(std::move(list), "not an object");
    const picojson::object& top = root.get<picojson::object>();

    const auto version = top.find("version");
    if (version == top.end() || !version->second.is<double>()) return Fail(std::move(list), "no \"version\" number");
    // trunc drops a fraction first, so 3.9 becomes version 3. The range check then rejects
    // anything outside int32 before the cast, which would otherwise be undefined.
    const double v = std::trunc(version->second.get<double>());
    if (!std::isfinite(v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return Fail(std::move(list), "\"version\" out of range");
    list.version = static_cast<std::int32_t>(v);

    const auto files = top.find("files");
    if (files == top.end() || !files->second.is<picojson::array>())
        return Fail(std::move(list), "no \"files\" array");
    for (const picojson::value& element : files->second.get<picojson::array>()) {
        if (!element.is<picojson::object>()) return Fail(std::move(list), "an element is not an object");
        const picojson::object& e = element.get<picojson::object>();
        auto text = [&](const char* key) -> const std::string* {
            const auto it = e.find(key);
            return it != e.end() && it->second.is<std::string>() ? &it->second.get<std::string>() : nullptr;
        };
        const std::string* src = text("src");
        const std::string* dst = text("dst");
        if (!src || !dst) return Fail(std::move(list), "an element without \"src\" or \"dst\"");
        const std::optional<std::string> path = CheckedRelativePath(*dst);
        // An element whose dst contains "./" or ".\" anywhere, or fails CheckedRelativePath, is
        // recorded and skipped rather than failing the list, so one bad name does not stop the
        // others.
        if (dst->find("./") != std::string::npos || dst->find(".\\") != std::string::npos || !path) {
            list.passedOver.push_back(*dst);
            continue;
        }
        const std::string* hash = text("hash");
        const auto size = e.find("size");
        const auto compress = e.find("compress");
        // These keys are checked only after dst is accepted, so a skipped element may lack them
        // without failing the list.
        if (!hash || size == e.end() || !size->second.is<double>() || compress == e.end() ||
            !compress->second.is<bool>())
            return Fail(std::move(list), "\"" + Printable(*dst) + "\": a missing or mistyped \"hash\", \"size\" or \"compress\"");
        const double n = size->second.get<double>();
        // The condition is negated as a whole so that NaN fails too. 4294967295.0 is 2^32 - 1, so
        // every accepted size fits uint32, and 12.5 fails the trunc comparison.
        if (!(n >= 0 && n <= 4294967295.0 && n == std::trunc(n)))
            return Fail(std::move(list), "\"" + Printable(*dst) + "\": \"size\" not an integer of 0 to 2^32 - 1");
        PatchEntry entry;
        entry.dst = *path;
        entry.src = *src;
        entry.hash = *hash;
        entry.size = static_cast<std::uint32_t>(n);
        entry.compress = compress->second.get<bool>();
        // A "sha256" key that is present but has the wrong type fails the list instead of counting
        // as absent. Accepted digits are stored in lower case, as PatchEntry documents, so "AB…"
        // and "ab…" compare the same later.
        if (e.count("sha256") != 0) {
            const std::string* sha = text("sha256");
            if (!sha || !IsHexDigits(*sha, 64))
                return Fail(std::move(list), "\"" + Printable(*dst) + "\": \"sha256\" not 64 hexadecimal digits");
            entry.sha256 = *sha;
            for (char& c : entry.sha256) {
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
            }
        } else if (requireSha256) {
            return Fail(std::move(list), "\"" + Printable(*dst) + "\": no \"sha256\" in a signed list");
        }
        list.entries.push_back(std::move(entry));
    }
    list.ok = true;
    return list;
}

}  // namespace updater
