#include "platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace platform::fs {
namespace {

// A name no other writer uses at the same time: the process, a counter and the clock.
// IsTemporaryNameOf reads this form back.
std::string TemporaryName(const std::filesystem::path& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    const auto now =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                               std::to_string(now % 1000000007ull);
    return (folder / ("." + name + "." + suffix + ".tmp")).string();
}

// Skips a non-empty run of decimal digits at the front of s; false when there is none.
bool SkipDigits(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    s.remove_prefix(n);
    return n > 0;
}

bool SkipText(std::string_view& s, std::string_view text) {
    if (s.substr(0, text.size()) != text) return false;
    s.remove_prefix(text.size());
    return true;
}

}  // namespace

bool IsTemporaryNameOf(std::string_view fileName, std::string_view targetName) {
    std::string_view s = fileName;
    return !targetName.empty() && SkipText(s, ".") && SkipText(s, targetName) && SkipText(s, ".") &&
           SkipDigits(s) && SkipText(s, "-") && SkipDigits(s) && SkipText(s, "-") && SkipDigits(s) &&
           s == ".tmp";
}

int RemoveTemporariesOf(const std::string& osTarget) {
    const std::filesystem::path target(osTarget);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return 0;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    // Names first: a folder changed while it is read may list an entry twice or skip one.
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir)) {
        if (IsTemporaryNameOf(e->d_name, name)) found.emplace_back(e->d_name);
    }
    const int fd = ::dirfd(dir);
    int removed = 0;
    for (const std::string& leftover : found) {
        // The writer makes regular files only: a link or a folder of that name is someone else's.
        struct stat st {};
        if (::fstatat(fd, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(fd, leftover.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int CreateTemporaryBeside(const std::string& osTarget, std::string& tempPath, bool ownerOnly) {
    const std::filesystem::path target(osTarget);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return -1;
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = TemporaryName(folder, name);
        // New files get the usual permissions (0666 less the umask).
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) return -1;
    // A replaced file keeps its permissions.
    struct stat st {};
    if (!ownerOnly && ::stat(osTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);
    tempPath = std::move(temp);
    return fd;
}

bool WriteFileAtomically(const std::string& osPath, const void* bytes, std::size_t size, bool ownerOnly) {
    std::string temp;
    const int fd = CreateTemporaryBeside(osPath, temp, ownerOnly);
    if (fd < 0) return false;
    const auto* p = static_cast<const unsigned char*>(bytes);
    bool ok = true;
    while (ok && size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    // The data reaches the disk before the name moves, so a crash leaves the old file or the new
    // one, never a cut one.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), osPath.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace platform::fs
