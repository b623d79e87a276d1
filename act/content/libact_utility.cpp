/*
 * Implements the libact utility natives for scripts: file searches and file queries, local time
 * and timers, CP932 text helpers, coloured console logging, key state, the cursor and desktop
 * actions. Most natives check their argument count first and throw "Invalid arguments." on a
 * mismatch. Those that keep per-script state (open searches, the log level) work through the
 * ScriptAPI registered in the calling VM. Script strings are CP932: paths pass through OsPath
 * before any OS call, and text for the console or desktop is converted to UTF-8, with the raw
 * bytes used when conversion fails.
 */
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive inside <regex>
#include "act/content/libact_utility.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include "act/content/native_args.h"
#include "act/content/script_api.h"
#include "act/core/file_io.h"
#include "framework/file_enumerator.h"
#include "framework/file_hooks.h"
#include "platform/clock/clock.h"
#include "platform/desktop/desktop.h"
#include "platform/text/text.h"

namespace Act {

namespace {

constexpr const char* kInvalidArguments = "Invalid arguments.";

using native::ArgumentCount;
using native::StringAt;

// An integer argument (a float is truncated); fallback for any other type.
SQInteger IntegerAt(HSQUIRRELVM v, SQInteger idx, SQInteger fallback = 0) {
    if (sq_gettype(v, idx) == OT_INTEGER) {
        SQInteger value = 0;
        sq_getinteger(v, idx, &value);
        return value;
    }
    if (sq_gettype(v, idx) == OT_FLOAT) {
        SQFloat value = 0;
        sq_getfloat(v, idx, &value);
        // The cast truncates toward zero, so -1.7 gives -1 and 2.9 gives 2.
        return static_cast<SQInteger>(value);
    }
    return fallback;
}

SQInteger PushString(HSQUIRRELVM v, std::string_view text) {
    // Pushes by length, so embedded zero bytes are kept; the 1 returned is the number of values
    // the native leaves for the script.
    sq_pushstring(v, text.data(), static_cast<SQInteger>(text.size()));
    return 1;
}

SQInteger PushInteger(HSQUIRRELVM v, SQInteger value) {
    sq_pushinteger(v, value);
    return 1;
}

SQInteger PushBool(HSQUIRRELVM v, bool value) {
    sq_pushbool(v, value ? SQTrue : SQFalse);
    return 1;
}

// The API found by environment, registered in the calling VM; null otherwise.
ScriptAPI* CallingAPI(HSQUIRRELVM v) {
    ScriptAPI* api = ScriptAPI::FindByEnvironment(v);
    // An API found through the environment but registered in a different VM counts as not found.
    return api != nullptr && api->IsRegisteredIn(v) ? api : nullptr;
}

// CP932 path -> the OS's name (relative paths below the program folder).
std::optional<std::string> OsPath(const std::string& cp932) {
    return ZQ4::ToOsPath(cp932.c_str());
}

// Characters of CP932 text: a lead byte with a byte after it is one character of two bytes.
std::size_t CharLength(std::string_view text, std::size_t pos) {
    // A lead byte in the last position counts as a single byte, so stepping by this length never
    // passes the end of the text.
    return platform::text::IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

// ---- Searches ----

// One search: the matching names of one folder, taken when it started, and the current one.
struct FindRecord {
    std::vector<std::string> names;  // CP932
    std::size_t current = 0;
};

std::shared_ptr<FindRecord> FindOf(ScriptAPI* api, SQInteger id) {
    // Null for an unknown id. The record is shared, so a caller's copy stays valid even if
    // FindClose erases the entry meanwhile.
    auto it = api->findHandles.find(static_cast<int>(id));
    return it == api->findHandles.end() ? nullptr : std::static_pointer_cast<FindRecord>(it->second);
}

// The names of the folder that match the pattern's last part (wildcards '*' and '?', any case),
// "." and ".." first as the folder listing has them, then the rest in name order.
std::vector<std::string> MatchingNames(const std::string& pattern) {
    const std::size_t sep = platform::text::LastPathSeparator(pattern);
    const std::string folder = sep == std::string::npos ? std::string(".") : pattern.substr(0, sep + 1);
    std::string wildcard = sep == std::string::npos ? pattern : pattern.substr(sep + 1);
    if (wildcard == "*.*") wildcard = "*";  // also names without a dot
    std::vector<std::string> names;
    const auto osFolder = OsPath(folder);
    std::error_code ec;
    // A pattern ending in a separator (empty wildcard), a folder that does not convert, or one
    // that is not a directory yields no names.
    if (wildcard.empty() || !osFolder || !std::filesystem::is_directory(*osFolder, ec)) return names;
    std::regex match;
    // A wildcard the regex cannot compile yields an empty list rather than a thrown error.
    try {
        match = std::regex(ZQ4::WildcardToRegex(wildcard));
    } catch (const std::regex_error&) {
        return names;
    }
    // "." and ".." are added only when the wildcard matches them: "*" takes both, "*.dat" takes
    // neither.
    for (const char* dots : {".", ".."}) {
        if (std::regex_match(dots, match)) names.emplace_back(dots);
    }
    std::vector<std::string> found;
    // An iteration error ends the listing with the names found so far. Names that do not convert
    // to CP932 are left out.
    for (std::filesystem::directory_iterator it(*osFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = ZQ4::FromOsName(it->path().filename().string());
        if (name && std::regex_match(*name, match)) found.push_back(*name);
    }
    // Only ASCII case is folded, and only for ordering. Because std::sort is not stable, names
    // that differ only in case have no fixed order between them.
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return platform::text::AsciiLower(a) < platform::text::AsciiLower(b);
    });
    names.insert(names.end(), found.begin(), found.end());
    return names;
}

// ---- Time ----

template <int std::tm::*Field, int Offset>
SQInteger LocalTimeField(HSQUIRRELVM v) {
    // Each call reads the clock afresh, so GetHour followed by GetMinute across an hour boundary
    // can mix two different times.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return PushInteger(v, local.*Field + Offset);
}

// ---- Console ----

// Windows console colour bits (blue 1, green 2, red 4, bright 8) as an ANSI colour number.
int AnsiColour(int bits, int normal, int bright) {
    // Windows puts blue in the low bit, while ANSI puts red there. Example: bits 3 (blue and
    // green) give rgb 4|2 = 6, so 30 + 6 = 36; adding the bright bit 8 gives 96.
    const int rgb = ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
    return ((bits & 8) ? bright : normal) + rgb;
}

void WriteConsole(std::string_view cp932, int attribute) {
    // Escape codes are added only when stdout is a terminal; redirected output stays plain text.
    const std::string out = ConsoleText(cp932, attribute, isatty(STDOUT_FILENO) != 0);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Echo's second argument is an index into this list, not an attribute itself.
constexpr std::array<int, 14> kEchoColours = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                              0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F};

template <int Threshold, int Attribute>
SQInteger LogAt(HSQUIRRELVM v) {
    // The API is looked up before the argument count is checked. A message filtered out by the
    // level therefore returns without error even when the arguments are wrong.
    ScriptAPI* api = CallingAPI(v);
    if (api == nullptr) return sq_throwerror(v, "API instance not found.");
    if (api->logLevel < Threshold) return 0;
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    WriteConsole(StringAt(v, 2), Attribute);
    return 0;
}

// ---- Keys and cursors ----

// Windows virtual-key codes and the DirectInput key codes of the same keys.
struct KeyPair {
    int vk;
    int dik;
};
constexpr KeyPair kKeys[] = {
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x13, 0xC5},
    {0x14, 0x3A}, {0x1B, 0x01}, {0x20, 0x39}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0x2C, 0xB7}, {0x2D, 0xD2}, {0x2E, 0xD3},
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07},
    {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A}, {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20},
    {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25},
    {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13},
    {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15},
    {0x5A, 0x2C}, {0x5B, 0xDB}, {0x5C, 0xDC}, {0x5D, 0xDD}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49},
    {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x70, 0x3B}, {0x71, 0x3C},
    {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43},
    {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45}, {0x91, 0x46}, {0xA0, 0x2A}, {0xA1, 0x36},
    {0xA2, 0x1D}, {0xA3, 0x9D}, {0xA4, 0x38}, {0xA5, 0xB8}, {0xBA, 0x92}, {0xBB, 0x27}, {0xBC, 0x33},
    {0xBD, 0x0C}, {0xBE, 0x34}, {0xBF, 0x35}, {0xC0, 0x91}, {0xDB, 0x1A}, {0xDC, 0x7D}, {0xDD, 0x1B},
    {0xDE, 0x90}, {0xE2, 0x73}, {0xF0, 0x3A}, {0x1C, 0x79}, {0x1D, 0x7B}, {0x19, 0x94}, {0xF3, 0x29},
    {0xF4, 0x29},
};

// The keys Windows reports for either side ("SHIFT", "CONTROL", "MENU"): the right-hand key.
constexpr KeyPair kRightHand[] = {{0x10, 0x36}, {0x11, 0x9D}, {0x12, 0xB8}};

// Windows' system cursor ids (IDC_*) and the shapes shown for them; any other id hides the cursor.
struct CursorPair {
    int id;
    platform::desktop::SystemCursor shape;
};
using Shape = platform::desktop::SystemCursor;
constexpr CursorPair kCursors[] = {
    {32512, Shape::Arrow},    {32513, Shape::IBeam},    {32514, Shape::Wait},     {32515, Shape::Crosshair},
    {32516, Shape::Arrow},    {32640, Shape::SizeAll},  {32641, Shape::Arrow},    {32642, Shape::SizeNWSE},
    {32643, Shape::SizeNESW}, {32644, Shape::SizeWE},   {32645, Shape::SizeNS},   {32646, Shape::SizeAll},
    {32648, Shape::No},       {32649, Shape::Hand},     {32650, Shape::WaitArrow}, {32651, Shape::Arrow},
};

// Script text (CP932) as UTF-8 for the desktop; text that does not convert goes as it is.
std::string ForDesktop(const std::string& cp932) {
    auto utf8 = platform::text::Cp932ToUtf8(cp932);
    return utf8 ? *utf8 : cp932;
}

}  // namespace

// ---- Files and directories ----

SQInteger FindFirstFile(HSQUIRRELVM v) {
    ScriptAPI* api = CallingAPI(v);
    if (ArgumentCount(v) != 1 || api == nullptr) return sq_throwerror(v, kInvalidArguments);
    auto record = std::make_shared<FindRecord>();
    record->names = MatchingNames(StringAt(v, 2));
    // No match pushes null, and no id is used up.
    if (record->names.empty()) {
        sq_pushnull(v);
        return 1;
    }
    // Ids count up from lastFindId and are never handed out again. current starts at 0, so
    // GetFindFileName gives the first name straight away.
    const int id = ++api->lastFindId;
    api->findHandles[id] = record;
    return PushInteger(v, id);
}

SQInteger FindNextFile(HSQUIRRELVM v) {
    ScriptAPI* api = CallingAPI(v);
    if (ArgumentCount(v) != 1 || api == nullptr) return sq_throwerror(v, kInvalidArguments);
    // A non-integer id is looked up as -1. At the last name this returns false and current stays
    // put, so GetFindFileName keeps returning the last name.
    auto record = FindOf(api, sq_gettype(v, 2) == OT_INTEGER ? IntegerAt(v, 2) : -1);
    if (!record || record->current + 1 >= record->names.size()) return PushBool(v, false);
    ++record->current;
    return PushBool(v, true);
}

SQInteger FindClose(HSQUIRRELVM v) {
    ScriptAPI* api = CallingAPI(v);
    if (ArgumentCount(v) != 1 || api == nullptr) return sq_throwerror(v, kInvalidArguments);
    const SQInteger id = sq_gettype(v, 2) == OT_INTEGER ? IntegerAt(v, 2) : -1;
    // True only when the id was open; closing the same id again gives false.
    return PushBool(v, api->findHandles.erase(static_cast<int>(id)) != 0);
}

SQInteger GetFindFileName(HSQUIRRELVM v) {
    ScriptAPI* api = CallingAPI(v);
    if (ArgumentCount(v) != 1 || api == nullptr) return sq_throwerror(v, kInvalidArguments);
    auto record = FindOf(api, sq_gettype(v, 2) == OT_INTEGER ? IntegerAt(v, 2) : -1);
    if (!record) {
        sq_pushnull(v);
        return 1;
    }
    // current is always inside names: only non-empty lists are stored, and FindNextFile never
    // steps past the last name.
    return PushString(v, record->names[record->current]);
}

SQInteger GetFileAttributes(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string path = StringAt(v, 2);
    const auto os = OsPath(path);
    struct stat info {};
    // -1 when the path does not convert or stat fails, for example for a missing file. stat
    // follows symbolic links.
    if (!os || ::stat(os->c_str(), &info) != 0) return PushInteger(v, -1);
    // Windows attribute bits: read-only 0x1, hidden 0x2, directory 0x10, archive (a file) 0x20.
    SQInteger attributes = S_ISDIR(info.st_mode) ? 0x10 : 0x20;
    // Only the owner's write bit is looked at; group and other permissions do not matter.
    if ((info.st_mode & S_IWUSR) == 0) attributes |= 0x1;
    const std::string name = std::filesystem::path(*os).filename().string();
    // Dot-names count as hidden; "." is excluded by the length check and ".." by name.
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= 0x2;
    return PushInteger(v, attributes);
}

SQInteger CreateDirectory(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const auto os = OsPath(StringAt(v, 2));
    // Creates a single level only: an existing folder or a missing parent gives 0.
    return PushInteger(v, os && ::mkdir(os->c_str(), 0777) == 0 ? 1 : 0);
}

SQInteger DeleteFile(HSQUIRRELVM v) {
    const SQInteger n = ArgumentCount(v);
    if (n < 1 || n > 2) return sq_throwerror(v, kInvalidArguments);
    // The trash is used by default. A bool or number second argument chooses; any other type
    // leaves the trash on.
    bool toTrash = true;
    if (n == 2) {
        if (sq_gettype(v, 3) == OT_BOOL) {
            SQBool flag = SQTrue;
            sq_getbool(v, 3, &flag);
            toTrash = flag != SQFalse;
        } else if (sq_gettype(v, 3) == OT_INTEGER || sq_gettype(v, 3) == OT_FLOAT) {
            toTrash = IntegerAt(v, 3) != 0;
        }
    }
    const auto os = OsPath(StringAt(v, 2));
    if (!os) return PushInteger(v, 0);
    // The trash is given the absolute form of the converted path.
    if (toTrash) return PushInteger(v, platform::desktop::MoveToTrash(std::filesystem::absolute(*os)) ? 1 : 0);
    // Files only, as without the trash a folder is not deleted.
    struct stat info {};
    // lstat is used, so a symbolic link is removed itself and not its target; a folder gives 0.
    const bool deleted = ::lstat(os->c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(os->c_str()) == 0;
    return PushInteger(v, deleted ? 1 : 0);
}

SQInteger GetFileSize(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string path = StringAt(v, 2);
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) {
        sq_pushnull(v);
        return 1;
    }
    // The size is reduced to an unsigned 32-bit value, so the result is never negative.
    return PushInteger(v, static_cast<SQInteger>(static_cast<std::uint32_t>(io->Size())));
}

// ---- Time ----

SQInteger GetYear(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_year, 1900>(v); }
// tm_mon counts from 0, so January gives 1. GetYear adds 1900 because tm_year counts years since
// 1900.
SQInteger GetMonth(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_mon, 1>(v); }
SQInteger GetDay(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_mday, 0>(v); }
SQInteger GetHour(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_hour, 0>(v); }
SQInteger GetMinute(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_min, 0>(v); }
SQInteger GetSecond(HSQUIRRELVM v) { return LocalTimeField<&std::tm::tm_sec, 0>(v); }

SQInteger TimeGetTime(HSQUIRRELVM v) {
    // Milliseconds from the platform clock.
    return PushInteger(v, static_cast<SQInteger>(platform::Clock().NowMs()));
}

SQInteger Sleep(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    // A non-number or a negative time would wait for ever: it sleeps 0.
    const SQInteger ms = IntegerAt(v, 2, 0);
    platform::Clock().SleepForMs(ms > 0 ? static_cast<std::uint32_t>(ms) : 0u);
    return 0;
}

// ---- Text ----

SQInteger StrSplit(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 3) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringAt(v, 2);
    // start and count are counted in characters, not bytes; a non-number argument counts as 0.
    const SQInteger start = IntegerAt(v, 3);
    const SQInteger count = IntegerAt(v, 4);
    std::size_t pos = 0;
    for (SQInteger i = 0; i < start; ++i) {
        // A start at or past the last character gives "".
        if (pos >= text.size()) return PushString(v, "");
        pos += CharLength(text, pos);
    }
    if (pos >= text.size()) return PushString(v, "");
    std::size_t end = pos;
    // Stops early at the end of the text. Example: "a", a two-byte character X, "b", with start 1
    // and count 1: pos is 1 and end is 3, so the result is X's two bytes.
    for (SQInteger i = 0; i < count && end < text.size(); ++i) end += CharLength(text, end);
    return PushString(v, std::string_view(text).substr(pos, end - pos));
}

SQInteger StrLen(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringAt(v, 2);
    SQInteger chars = 0;
    // Example: "a" followed by one two-byte character is 3 bytes and 2 characters.
    for (std::size_t pos = 0; pos < text.size(); pos += CharLength(text, pos)) ++chars;
    return PushInteger(v, chars);
}

SQInteger StrBytes(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    return PushInteger(v, static_cast<SQInteger>(StringAt(v, 2).size()));
}

SQInteger IsValidFileName(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string name = StringAt(v, 2);
    for (std::size_t pos = 0; pos < name.size(); pos += CharLength(name, pos)) {
        // Two-byte characters are accepted without any check.
        if (CharLength(name, pos) == 2) continue;
        const char c = name[pos];
        // As a signed byte, 31 or less takes in every byte from 0x80 (half-width katakana too).
        if (static_cast<signed char>(c) <= 31 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            return PushBool(v, false);
    }
    // An empty name passes as valid.
    return PushBool(v, true);
}

SQInteger StrTrim(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringAt(v, 2);
    auto blank = [&](std::size_t pos) {
        const char c = text[pos];
        // Only single-byte tab, newline, carriage return and space are trimmed; two-byte blanks
        // are kept.
        return CharLength(text, pos) == 1 && (c == '\t' || c == '\n' || c == '\r' || c == ' ');
    };
    std::size_t begin = 0;
    while (begin < text.size() && blank(begin)) ++begin;
    // The end of the last character that is not a blank.
    std::size_t end = begin;
    // Example: "  a b \n" gives begin 2 and end 5, so the result is "a b". Text made only of
    // blanks leaves begin at the end and gives "".
    for (std::size_t pos = begin; pos < text.size(); pos += CharLength(text, pos)) {
        if (!blank(pos)) end = pos + CharLength(text, pos);
    }
    return PushString(v, std::string_view(text).substr(begin, end - begin));
}

// ---- Console log ----

std::string ConsoleText(std::string_view cp932, int attribute, bool terminal) {
    const auto utf8 = platform::text::Cp932ToUtf8(cp932);
    const std::string text = utf8 ? *utf8 : std::string(cp932);
    // Output that is not a terminal, or a negative attribute, gets the converted text with no
    // escape codes.
    if (!terminal || attribute < 0) return text;
    // The low nibble is the foreground and the next nibble the background; a background of 0 adds
    // no code, so the terminal's own background stays.
    const int foreground = attribute & 0xF;
    const int background = (attribute >> 4) & 0xF;
    std::string out = "\x1b[" + std::to_string(AnsiColour(foreground, 30, 90));
    if (background != 0) out += ";" + std::to_string(AnsiColour(background, 40, 100));
    // The final reset stops the colour from carrying over to later output.
    return out + "m" + text + "\x1b[0m";
}

SQInteger Echo(HSQUIRRELVM v) {
    const SQInteger n = ArgumentCount(v);
    if (n < 1 || n > 2) return sq_throwerror(v, kInvalidArguments);
    int attribute = -1;
    if (n == 2) {
        // An index outside the list, or a non-number, means no colour.
        const SQInteger index = IntegerAt(v, 3, -1);
        if (index >= 0 && index < static_cast<SQInteger>(kEchoColours.size()))
            attribute = kEchoColours[static_cast<std::size_t>(index)];
    }
    WriteConsole(StringAt(v, 2), attribute);
    return 0;
}

SQInteger SetLogLevel(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    ScriptAPI* api = CallingAPI(v);
    if (api == nullptr) return sq_throwerror(v, "API instance not found.");
    // Clamped to -1..6: at -1 or 0 nothing is logged, at 6 every level is.
    api->logLevel = static_cast<int>(std::clamp<SQInteger>(IntegerAt(v, 2), -1, 6));
    return 0;
}

// At level n, each logger whose threshold is n or less prints. Example: level 3 prints Crit, Error
// and Warn.
SQInteger LogCrit(HSQUIRRELVM v) { return LogAt<1, 0x4C>(v); }
SQInteger LogError(HSQUIRRELVM v) { return LogAt<2, 0x0C>(v); }
SQInteger LogWarn(HSQUIRRELVM v) { return LogAt<3, 0x0E>(v); }
SQInteger LogInfo(HSQUIRRELVM v) { return LogAt<4, -1>(v); }
SQInteger LogNotice(HSQUIRRELVM v) { return LogAt<5, 0x0A>(v); }
SQInteger LogTrace(HSQUIRRELVM v) { return LogAt<6, 0x08>(v); }

// ---- Process, window and desktop ----

int VirtualKeyToDik(int virtualKey) {
    // The first row with the virtual key wins; an unlisted key gives 0.
    for (const KeyPair& key : kKeys) {
        if (key.vk == virtualKey) return key.dik;
    }
    return 0;
}

SQInteger GetAsyncKeyState(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const int vk = static_cast<int>(IntegerAt(v, 2));
    // An unmapped key is passed to IsKeyDown as code 0.
    bool down = platform::desktop::IsKeyDown(VirtualKeyToDik(vk));
    // The mouse buttons' virtual keys: left 1, right 2, middle 4, X1 5, X2 6.
    static constexpr std::array<int, 7> kMouseButtonOf = {-1, 0, 1, -1, 2, 3, 4};
    // For a mouse button's virtual key, the mouse state replaces the keyboard result.
    if (vk > 0 && vk < static_cast<int>(kMouseButtonOf.size()) && kMouseButtonOf[static_cast<std::size_t>(vk)] >= 0)
        down = platform::desktop::IsMouseButtonDown(kMouseButtonOf[static_cast<std::size_t>(vk)]);
    for (const KeyPair& key : kRightHand) {
        // For the side-neutral modifier keys, a press on either side counts as down.
        if (key.vk == vk) down = down || platform::desktop::IsKeyDown(key.dik);
    }
    // The high bit of a 16-bit state, sign-extended: negative while the key is down.
    return PushInteger(v, down ? -32768 : 0);
}

SQInteger GetUserName(HSQUIRRELVM v) {
    // Looks up the effective user's name through getpwuid_r with a 4096-byte scratch buffer; if
    // that fails, USER from the environment is used.
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    std::string name;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        name = found->pw_name;
    } else if (const char* user = std::getenv("USER")) {
        name = user;
    }
    const auto cp932 = ZQ4::FromOsName(name);
    // Throws when no name is found, when it is longer than 256 bytes, or when it does not convert
    // to CP932.
    if (name.empty() || name.size() > 256 || !cp932) return sq_throwerror(v, "Failed GetUserName API.");
    return PushString(v, *cp932);
}

SQInteger ExitApp(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 0) return sq_throwerror(v, kInvalidArguments);
    // The game's other threads (rendering, sound, network) are still running: static destructors
    // would pull their objects away under them. Console output is flushed and the process ends
    // with the handlers registered for a quick exit only.
    std::fflush(nullptr);
    // Exits with code 0; std::quick_exit does not return.
    std::quick_exit(0);
}

SQInteger CloseAppWindow(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 0) return sq_throwerror(v, kInvalidArguments);
    // Only minimises the main window; the process and its scripts keep running.
    platform::desktop::MinimiseMainWindow();
    return 0;
}

SQInteger MessageBox(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    // The message is shown as UTF-8 when it converts, otherwise as the raw bytes.
    platform::desktop::ShowMessage(ForDesktop(StringAt(v, 2)));
    return 0;
}

SQInteger Execute(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string target = StringAt(v, 2);
    // Links go to the opener as they are; anything else names a file, found as the file layer
    // finds it (relative to the program folder).
    std::string forOpener = ForDesktop(target);
    // Text containing "://", empty text, or text starting with '-' is passed on unchanged as
    // UTF-8. Anything else is converted as a path, and the UTF-8 text is used when that conversion
    // fails.
    if (target.find("://") == std::string::npos && !target.empty() && target[0] != '-') {
        if (auto os = OsPath(target)) forOpener = *os;
    }
    platform::desktop::OpenWithDesktop(forOpener);
    return 0;
}

SQInteger SetCursor(HSQUIRRELVM v) {
    if (ArgumentCount(v) != 1) return sq_throwerror(v, kInvalidArguments);
    // A non-number argument reads as 0, which matches no row and hides the cursor.
    const SQInteger id = IntegerAt(v, 2);
    Shape shape = Shape::Hidden;
    for (const CursorPair& cursor : kCursors) {
        // The loop goes through every row, so a later row with the same id would override an
        // earlier one.
        if (cursor.id == id) shape = cursor.shape;
    }
    platform::desktop::SetSystemCursor(shape);
    return 0;
}

}  // namespace Act
