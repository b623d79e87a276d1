/*
 * Turns file names from outside into relative paths of normal components, and outside text into
 * log-safe text. CheckedRelativePath reads backslashes as slashes, then walks the components
 * between slashes. Any component that is empty, "." or "..", a device name (checked by
 * IsDeviceName), or holds a control character or ':' rejects the whole name. Printable replaces
 * control characters with '?'.
 */
#include "updater/relative_path.h"

#include <algorithm>
#include <cctype>

namespace updater {
namespace {

// Names that open a device rather than a file on the other system the updates are made for,
// whatever their extension.
bool IsDeviceName(std::string_view part) {
    // The name is cut at its first dot and trailing spaces are dropped, so "nul.txt", "Nul .log"
    // and "aux" all reduce to a reserved base.
    std::string base(part.substr(0, part.find('.')));
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // Exactly one digit follows: "lpt1.log" gives "LPT1" and matches, while "COM10" has five
    // characters and passes.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

}  // namespace

std::optional<std::string> CheckedRelativePath(std::string_view name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::size_t start = 0;
    while (true) {
        // The last component has no slash after it; find returns npos, and min clamps that to the
        // end.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        // An empty part catches a leading slash ("/x"), a doubled or trailing slash, and an empty
        // name.
        if (part.empty() || part == "." || part == ".." || IsDeviceName(part)) return std::nullopt;
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7f || c == ':') return std::nullopt;
        }
        if (end == path.size()) break;
        start = end + 1;
    }
    return path;
}

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
    }
    return out;
}

}  // namespace updater
