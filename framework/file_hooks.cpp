// POSIX file hooks and the CP932 -> OS path translation; see file_hooks.h.
#include "framework/file_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fs/regular_file.h"
#include "platform/text/text.h"

namespace ZQ4 {

namespace {

// All bits set: a descriptor from a successful open is non-negative, so once cast to FileHandle it
// never equals this value, and the default open and close use it to mean "no file".
constexpr FileHandle kInvalidHandle = ~FileHandle{0};

// Guards g_programFolder; SetProgramFolder writes it and FolderOrCwd copies it under this lock, so
// either may run on any thread.
std::mutex g_folderMutex;
std::string g_programFolder;  // empty: the current directory

// Falls back to "." when getcwd fails, for example when the path is longer than the buffer;
// relative paths then resolve as "./name".
std::string CurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
    return buf.data();
}

// lstat examines the link itself, so a dangling symbolic link counts as existing and is not looked
// up in another case.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Only ASCII letters are folded; every other byte, including the bytes of multibyte UTF-8 names,
// must match exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    std::size_t n = a.size();
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (platform::text::AsciiToLower(a[i]) != platform::text::AsciiToLower(b[i])) return false;
    }
    return true;
}

// Name of an entry of dir equal to name but for ASCII case; the smallest such name when there
// are several, so the choice does not depend on the directory's order.
std::optional<std::string> FindIgnoringCase(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(d)) {
        // With "Save.dat" and "SAVE.dat" both present and "save.dat" asked for, "SAVE.dat" wins
        // because 'A' (0x41) sorts before 'a' (0x61).
        if (EqualsIgnoringAsciiCase(name, e->d_name) && (!best || *best > e->d_name)) best = e->d_name;
    }
    closedir(d);
    return best;
}

// base + "/" + rel, where each component of rel that does not exist as spelled is looked up
// case-insensitively; from the first component found in no form on, rel is kept as given.
std::string ResolveBelow(const std::string& base, const std::string& rel) {
    std::string path = base;
    std::size_t pos = 0;
    bool searching = true;
    // Running to rel.size() inclusive takes the last component; empty components from "a//b" or a
    // trailing '/' are skipped. Example: base "/game" and rel "data/Save.DAT" with only
    // "/game/Data" on disk gives "/game/Data/Save.DAT" once the file name is also matched.
    while (pos <= rel.size()) {
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        // The separator is added only when missing, so a base of "/" gives "/a" rather than "//a".
        if (path.empty() || path.back() != '/') path += '/';
        // "." and ".." are never looked up. After a failed lookup, searching stays off, because a
        // directory that is not there has no entries to match.
        if (searching && part != "." && part != ".." && !Exists(path + part)) {
            if (auto found = FindIgnoringCase(path, part)) {
                part = *found;
            } else {
                searching = false;
            }
        }
        path += part;
    }
    return path;
}

// Returns a copy, so callers use the folder without holding the lock; while no folder is set,
// getcwd runs on every call.
std::string FolderOrCwd() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return g_programFolder.empty() ? CurrentDirectory() : g_programFolder;
}

}  // namespace

// Filled with the POSIX defaults during static initialisation.
FileHooks g_FileHooks = DefaultFileHooks();

void SetProgramFolder(const std::string& utf8Folder) {
    std::string folder = utf8Folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_programFolder = folder;
}

std::string ProgramFolder() {
    return FolderOrCwd();
}

std::optional<std::string> ToOsPath(const char* cp932Path) {
    if (cp932Path == nullptr || cp932Path[0] == '\0') return std::nullopt;
    std::string raw = cp932Path;
    // '\' is a separator only where it starts a character, never as a Shift-JIS trail byte.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lead byte takes the following byte with it, so a trail byte equal to 0x5C is kept as
        // data and not turned into '/'.
        if (platform::text::IsLeadByte(static_cast<unsigned char>(raw[i]))) {
            ++i;
        } else if (raw[i] == '\\') {
            raw[i] = '/';
        }
    }
    std::string utf8 = platform::text::Cp932ToUtf8OrAsIs(raw);
    std::string folder = FolderOrCwd();
    // Relative paths always resolve below the folder.
    if (utf8[0] != '/') return ResolveBelow(folder, utf8);
    // An absolute path resolves case-insensitively only inside the folder. With folder "/game",
    // "/game/DATA/x" is resolved; "/gamesave/x" fails the check on the byte after the prefix and
    // is returned unchanged.
    if (utf8.size() > folder.size() && utf8.compare(0, folder.size(), folder) == 0 &&
        utf8[folder.size()] == '/') {
        return ResolveBelow(folder, utf8.substr(folder.size() + 1));
    }
    return utf8;
}

std::optional<std::string> FromOsName(const std::string& utf8Name) {
    return platform::text::Utf8ToCp932(utf8Name);
}

FileHandle DefaultOpenFile(const char* path) {
    auto os = ToOsPath(path);
    if (!os) return kInvalidHandle;
    int fd = platform::fs::OpenRegularFile(os->c_str());
    return fd < 0 ? kInvalidHandle : static_cast<FileHandle>(fd);
}

FileHooks DefaultFileHooks() {
    FileHooks h;
    h.invalidHandle = [] { return kInvalidHandle; };
    h.isValid = [](FileHandle f) { return f != kInvalidHandle; };
    h.open = [](const char* path) { return DefaultOpenFile(path); };
    h.close = [](FileHandle f) {
        if (f != kInvalidHandle) ::close(static_cast<int>(f));
    };
    // Loops until count bytes have arrived, retrying EINTR. End of file stops the loop with true
    // and a short *got; an error stops it with false. *got reports the bytes received either way.
    h.read = [](FileHandle f, void* dst, unsigned count, unsigned* got) {
        unsigned total = 0;
        bool ok = true;
        while (total < count) {
            ssize_t r = ::read(static_cast<int>(f), static_cast<char*>(dst) + total, count - total);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            total += static_cast<unsigned>(r);
        }
        if (got != nullptr) *got = total;
        return ok;
    };
    h.seek = [](FileHandle f, int offset, int origin) -> unsigned {
        off_t r;
        switch (origin) {
            case 0:
                // Passing the offset through unsigned lets a start-relative position reach
                // 0xFFFFFFFF instead of becoming negative.
                r = lseek(static_cast<int>(f), static_cast<off_t>(static_cast<unsigned>(offset)), SEEK_SET);
                break;
            case 1:
                r = lseek(static_cast<int>(f), offset, SEEK_CUR);
                break;
            case 2:
                r = lseek(static_cast<int>(f), offset, SEEK_END);
                break;
            default:
                return 0;
        }
        // A failed lseek is reported as 0xFFFFFFFF.
        return r < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(r);
    };
    h.size = [](FileHandle f) -> unsigned {
        struct stat st;
        // When fstat fails, the size is 0.
        return fstat(static_cast<int>(f), &st) == 0 ? static_cast<unsigned>(st.st_size) : 0u;
    };
    h.tell = [](FileHandle f) -> unsigned {
        off_t r = lseek(static_cast<int>(f), 0, SEEK_CUR);
        return r < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(r);
    };
    return h;
}

}  // namespace ZQ4
