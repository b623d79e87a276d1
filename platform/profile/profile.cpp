/*
 * Reads and edits Windows-style INI text held in memory, and reads single values from INI files.
 * FindProfileValue and SetProfileValue scan line by line with the same rules: blanks trimmed, ';'
 * lines skipped, names compared with ASCII case folded, and only the first section of a name
 * active. ReadProfileString and ReadProfileInt load the file through ReadSmallFile, look the value
 * up and fall back to the default. ParseProfileInt turns found text into a number with 32-bit
 * wraparound. SetProfileValue returns new text and leaves writing it to the caller.
 */
#include "platform/profile/profile.h"

#include <cstdint>
#include <limits>

#include "platform/fs/regular_file.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace platform::profile {
namespace {

// INI files are small settings files; anything larger is not one and reads as absent.
constexpr std::uintmax_t kMaxIniBytes = 4u << 20;

// Newline is not a blank, since lines are split on it; '\r' is, so CRLF lines trim cleanly.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (text::AsciiToLower(a[i]) != text::AsciiToLower(b[i])) return false;
    }
    return true;
}

// Strips one pair of matching double or single quotes; 'a" has unequal ends and stays as it is.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// A missing file gives nullopt silently; one that exists but cannot be read, is not a regular file
// or exceeds kMaxIniBytes also gives nullopt, and is logged through log::WriteOnce.
std::optional<std::string> ReadSmallFile(const std::string& osPath) {
    auto text = fs::ReadRegularFile(osPath.c_str(), kMaxIniBytes);
    if (!text && fs::Exists(osPath.c_str()))
        log::WriteOnce("INI file \"" + osPath + "\" cannot be read: not a readable regular file of at most 4 MB");
    return text;
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool sectionSeen = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without '\n' empties text, so the loop ends after handling it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // Only the first section of a name counts.
            if (inSection) return std::nullopt;
            // A header without ']' takes the rest of the line as its name.
            std::size_t close = line.find(']');
            std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            inSection = !sectionSeen && SameName(name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection) continue;
        std::size_t eq = line.find('=');
        std::string_view name = Trim(line.substr(0, eq));
        if (!SameName(name, key)) continue;
        // A matching line without '=' is a key with an empty value, not a missing key.
        if (eq == std::string_view::npos) return std::string();
        return std::string(Unquote(Trim(line.substr(eq + 1))));
    }
    return std::nullopt;
}

int ParseProfileInt(std::string_view value, int def) {
    std::string_view v = Trim(value);
    if (v.empty()) return def;
    bool negative = false;
    if (v.front() == '+' || v.front() == '-') {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    // Windows hands back the low 32 bits of what it read.
    std::uint32_t n = 0;
    // Digits stop at the first non-digit. Example: "-5" gives n=5, then 0u-5 is 4294967291, which
    // converts back to -5; "4294967297" wraps to 1.
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10u + static_cast<std::uint32_t>(c - '0');
    }
    if (negative) n = 0u - n;
    return static_cast<int>(n);
}

std::string ReadProfileString(const std::string& osPath, std::string_view section, std::string_view key,
                              std::string_view def) {
    std::string result;
    std::optional<std::string> text = ReadSmallFile(osPath);
    std::optional<std::string> found;
    if (text) found = FindProfileValue(*text, section, key);
    // Only the default loses trailing blanks; a found value was already trimmed by
    // FindProfileValue.
    if (found) {
        result = std::move(*found);
    } else {
        while (!def.empty() && IsBlank(def.back())) def.remove_suffix(1);
        result = std::string(def);
    }
    if (result.size() > kProfileStringMax) {
        // The walk steps over whole characters up to the cut: with a lead byte at 254, i jumps to
        // 256, past 255, so the cut moves back to 254 and the pair is dropped whole.
        std::size_t cut = kProfileStringMax;
        // Never leave half of a double-byte character at the end.
        std::size_t i = 0;
        while (i < cut) i += text::IsLeadByte(static_cast<unsigned char>(result[i])) ? 2 : 1;
        if (i > cut) cut = i - 2;
        result.resize(cut);
    }
    return result;
}

int ReadProfileInt(const std::string& osPath, std::string_view section, std::string_view key, int def) {
    std::optional<std::string> text = ReadSmallFile(osPath);
    // An absent key gives def; a key with an empty value reaches ParseProfileInt, which also gives
    // def, while "abc" gives 0.
    if (!text) return def;
    std::optional<std::string> found = FindProfileValue(*text, section, key);
    if (!found) return def;
    return ParseProfileInt(*found, def);
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Empty text takes "\r\n"; otherwise a single "\r\n" anywhere makes every new line use it.
    const std::string_view eol = text.find("\r\n") != std::string_view::npos || text.empty() ? "\r\n" : "\n";
    // The written key keeps the caller's spelling, so replacing "version" with key "VERSION"
    // changes the name's case too.
    const std::string entry = std::string(key) + "=" + std::string(value) + std::string(eol);
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t insertAt = std::string_view::npos;  // after the section's last entry
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line =
            Trim(text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos));
        if (!line.empty() && line.front() == '[') {
            // The section ends at the next header; a later section of the same name is never
            // entered.
            if (inSection) break;
            const std::size_t close = line.find(']');
            const std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            inSection = !sectionSeen && SameName(name, section);
            sectionSeen = sectionSeen || inSection;
            // insertAt starts just after the header, so an empty section gets its key directly
            // below it; each later entry line moves it past that line, while blank and comment
            // lines do not, so new keys land before trailing blank lines.
            if (inSection) insertAt = next;
        } else if (inSection && !line.empty() && line.front() != ';') {
            insertAt = next;
            if (SameName(Trim(line.substr(0, line.find('='))), key)) {
                // The whole matching line, its old line end included, is replaced by the new
                // entry.
                std::string result(text.substr(0, pos));
                result += entry;
                result += text.substr(next);
                return result;
            }
        }
        pos = next;
    }
    std::string result(text);
    if (sectionSeen) {
        // A last line without its line end gets one before the new entry.
        if (insertAt == text.size() && !text.empty() && text.back() != '\n') {
            result += eol;
            insertAt = result.size();
        }
        // Example: "[u]\nk=1" with n=2 has insertAt at the end after "1", so "\n" is appended
        // first, giving "[u]\nk=1\nn=2\n".
        result.insert(insertAt, entry);
        return result;
    }
    // No matching section: a header and entry are appended, after an unterminated last line gets
    // its line end.
    if (!result.empty() && result.back() != '\n') result += eol;
    result += "[" + std::string(section) + "]" + std::string(eol) + entry;
    return result;
}

}  // namespace platform::profile
