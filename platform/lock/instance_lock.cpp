// Single-instance lock on flock.
#include "platform/lock/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// A directory only this user can write: $XDG_RUNTIME_DIR, else /tmp/qavrin-<uid> made 0700.
// Another user's directory (or a symbolic link planted in /tmp) is refused.
bool LockDirectory(fs::path* out, std::string* error) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (xdg != nullptr && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
        *out = xdg;
        return true;
    }
    fs::path dir = "/tmp/qavrin-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        if (error) *error = dir.string() + " is not a private directory of this user";
        return false;
    }
    *out = dir;
    return true;
}

std::string FileName(std::string_view name, const fs::path& folder) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) canonical = fs::absolute(folder, ec).lexically_normal();
    std::string key = canonical.string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a64(key)));
    std::string safe;
    for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return safe + "-" + hash + ".lock";
}

}  // namespace

fs::path InstanceLock::LockPath(std::string_view name, const fs::path& folder) {
    fs::path dir;
    if (!LockDirectory(&dir, nullptr)) return {};
    return dir / FileName(name, folder);
}

InstanceLock::Result InstanceLock::TryAcquire(std::string_view name, const fs::path& folder,
                                              std::unique_ptr<InstanceLock>* out, std::string* error) {
    fs::path dir;
    if (!LockDirectory(&dir, error)) return Result::Error;
    fs::path path = dir / FileName(name, folder);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return Result::Error;
    }
    // flock belongs to the open file description: a second open in this process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Result::Busy;
        if (error) *error = "cannot lock " + path.string() + ": " + std::strerror(err);
        return Result::Error;
    }
    out->reset(new InstanceLock(fd, std::move(path)));
    return Result::Acquired;
}

// The file stays: removing it would let a third process lock a fresh inode while a second one
// still waits on the old.
InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace platform
