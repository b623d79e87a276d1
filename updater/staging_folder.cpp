/*
 * Does the staging folder's file work through two descriptors: one for the program folder and one
 * for the staging folder beneath it. Open, or OpenIfPresent, must succeed first; it opens the
 * program folder and then the staging folder through OpenBeneath, which follows no link. After
 * that, Create, OpenRead, Remove and RemoveStale act by name relative to the staging descriptor.
 * Misplaced and OpenError name a link or a file that sits where the folder should be. HasRoomFor
 * asks the test probe, or else fstatvfs, for the free bytes.
 */
#include "updater/staging_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace updater {

int OpenBeneath(int dirfd, const std::string& relative, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT is among the flags.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    // ENOSYS (an old kernel) or EPERM (a filter) falls through to the manual walk; any other
    // failure, such as ELOOP from a link, is returned as it is.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    // Kernels without openat2 (or a filter refusing it): one component at a time, none a link.
    int at = dirfd;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        // Plain openat applies O_NOFOLLOW only to the last component, so the path is walked one
        // component at a time; each folder on the way is also opened with O_NOFOLLOW and
        // O_DIRECTORY.
        const int fd = last ? ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                            : ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the open's own error is kept for the caller; only descriptors
        // made here are closed, never dirfd.
        const int saved = errno;
        if (at != dirfd) ::close(at);
        errno = saved;
        if (fd < 0 || last) return fd;
        at = fd;
        start = slash + 1;
    }
}

bool IsStagingPath(const std::string& relative) {
    const std::string first = relative.substr(0, relative.find('/'));
    // The first component is compared letter by letter after lowering it, so "Update-Staging/x"
    // matches and "update-staging2" fails on length.
    if (first.size() != std::strlen(kStagingFolderName)) return false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(first[i])) != kStagingFolderName[i]) return false;
    }
    return true;
}

StagingFolder::StagingFolder(std::filesystem::path programFolder) : folder_(std::move(programFolder)) {}

StagingFolder::~StagingFolder() {
    if (dirFd_ >= 0) ::close(dirFd_);
    if (folderFd_ >= 0) ::close(folderFd_);
}

namespace {

// What stands in the staging folder's place: 'l' a symbolic link, 'f' anything else but a folder,
// 0 a folder or nothing.
char Misplaced(int folderFd) {
    struct stat st {};
    // With no program-folder descriptor, or nothing at the name, this gives 0, and OpenError falls
    // back to the errno text.
    if (folderFd < 0 || ::fstatat(folderFd, kStagingFolderName, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return 'l';
    return S_ISDIR(st.st_mode) ? 0 : 'f';
}

// Why the staging folder did not open as a folder: a link or a file in its place says so.
std::string OpenError(int folderFd, int openErrno) {
    switch (Misplaced(folderFd)) {
        case 'l': return std::string("the staging folder ") + kStagingFolderName + " is a symbolic link, not a folder";
        case 'f': return std::string("the staging folder ") + kStagingFolderName + " is a file, not a folder";
        default: return std::string("cannot open the staging folder: ") + std::strerror(openErrno);
    }
}

std::string Mebibytes(std::uint64_t bytes) {
    // Rounds up to whole mebibytes: the 64 << 20 margin prints as "64 MiB", and 1 byte as "1 MiB".
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

bool StagingFolder::TakenByOther() const {
    return !IsOpen() && Misplaced(folderFd_) != 0;
}

bool StagingFolder::HasRoomFor(std::uint64_t bytes, std::string* error) const {
    std::optional<std::uint64_t> free;
    if (freeSpace_) {
        free = freeSpace_();
    } else if (struct statvfs fs {}; dirFd_ >= 0 && ::fstatvfs(dirFd_, &fs) == 0) {
        // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
        free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    if (!free) {
        *error = "cannot tell the free space of the staging folder's file system";
        return false;
    }
    // bytes > free is tested first so the subtraction cannot wrap. For example, 100 MiB free and
    // 40 MiB needed leave 60 MiB, which is under the 64 MiB margin, so this fails.
    if (bytes > *free || *free - bytes < kFreeSpaceMarginBytes) {
        *error = "not enough free disk space: the update needs " + std::to_string(bytes) + " bytes and " +
                 Mebibytes(kFreeSpaceMarginBytes) + " to spare, and " + std::to_string(*free) + " bytes are free";
        return false;
    }
    return true;
}

bool StagingFolder::Open(std::string* error) {
    if (IsOpen()) return true;
    // A program-folder descriptor from an earlier call is kept and reused.
    if (folderFd_ < 0) folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        *error = "cannot open " + folder_.string() + ": " + std::strerror(errno);
        return false;
    }
    // EEXIST is accepted whatever holds the name; the open below then refuses a link or a file,
    // and OpenError says which.
    if (::mkdirat(folderFd_, kStagingFolderName, 0700) != 0 && errno != EEXIST) {
        *error = std::string("cannot make the staging folder: ") + std::strerror(errno);
        return false;
    }
    dirFd_ = OpenBeneath(folderFd_, kStagingFolderName, O_RDONLY | O_DIRECTORY);
    if (dirFd_ < 0) {
        *error = OpenError(folderFd_, errno);
        return false;
    }
    return true;
}

bool StagingFolder::OpenIfPresent(std::string* error) {
    if (IsOpen()) return true;
    if (folderFd_ < 0) folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        *error = "cannot open " + folder_.string() + ": " + std::strerror(errno);
        return false;
    }
    dirFd_ = OpenBeneath(folderFd_, kStagingFolderName, O_RDONLY | O_DIRECTORY);
    // When the folder is simply absent (ENOENT), *error stays untouched and false is returned.
    if (dirFd_ < 0 && errno != ENOENT) *error = OpenError(folderFd_, errno);
    return dirFd_ >= 0;
}

std::string StagingFolder::UniqueName(const char* suffix) {
    while (true) {
        // Names take the form pid-counter-suffix, for example "4242-7.part". Any fstatat failure
        // counts as free, and with no folder open the first candidate is returned.
        std::string candidate = std::to_string(::getpid()) + "-" + std::to_string(counter_.fetch_add(1)) + suffix;
        struct stat st {};
        if (dirFd_ < 0 || ::fstatat(dirFd_, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return candidate;
    }
}

int StagingFolder::Create(std::string* name, const char* suffix) {
    if (dirFd_ < 0) return -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate =
            std::to_string(::getpid()) + "-" + std::to_string(counter_.fetch_add(1)) + suffix;
        // O_EXCL together with O_NOFOLLOW makes an existing file or link give EEXIST, so the next
        // counter is tried, up to 1000 times; any other error stops at once.
        const int fd = ::openat(dirFd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int StagingFolder::OpenRead(const std::string& name) const {
    if (dirFd_ < 0) return -1;
    const int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // fstat checks the object actually opened, so a fifo or a folder under the name is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void StagingFolder::Remove(const std::string& name) {
    if (dirFd_ >= 0) ::unlinkat(dirFd_, name.c_str(), 0);
}

void StagingFolder::RemoveFolderIfEmpty() {
    // Fails, as it should, while anything is left in it.
    if (folderFd_ >= 0 && dirFd_ >= 0 && ::unlinkat(folderFd_, kStagingFolderName, AT_REMOVEDIR) == 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

void StagingFolder::RemoveStale() {
    if (dirFd_ < 0) return;
    // "." is opened anew because closedir closes the descriptor it was given, and dirFd_ must stay
    // open.
    const int fd = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return;
    }
    auto endsWith = [](const std::string& s, const char* tail) {
        const std::size_t n = std::strlen(tail);
        // The name must be longer than the tail, so a name that is only ".part" stays.
        return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
    };
    // Names are gathered first and removed after the listing closes, so the folder does not change
    // while readdir walks it.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (endsWith(name, ".part") || endsWith(name, ".backup") || endsWith(name, ".tmp")) names.push_back(name);
    }
    ::closedir(dir);
    // unlinkat removes links themselves and refuses folders.
    for (const std::string& name : names) ::unlinkat(dirFd_, name.c_str(), 0);
}

}  // namespace updater
