// Writing below an output folder without following links; see output_folder.h.
#include "tools/zqtool/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace zqtool {

namespace {

// Each '/' starts a new part, and empty parts are kept: "a//b" gives {"a","","b"}, "a/" gives
// {"a",""} and "" gives {""}. The <= bound yields the trailing empty part, which Write then
// rejects.
std::vector<std::string> Split(const std::string& rel) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        parts.push_back(rel.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// The directory name below dir, made when missing; -1 when it is a link or not a directory.
int OpenChild(int dir, const std::string& name) {
    // First try to open; if the name is missing, make it and open once more. An EEXIST from
    // mkdirat (the folder appeared in between) also falls through to the second open. For a link,
    // O_NOFOLLOW with O_DIRECTORY fails with ELOOP or ENOTDIR, and errno is left for the caller.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return fd;
        if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    return -1;
}

// Repeats partial writes and retries on EINTR. A write returning 0 counts as a failure so the loop
// cannot spin, and errno is left for the caller.
bool WriteFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// The error from create_directories is ignored; if the folder is still unusable, the open below
// fails and its errno is reported.
bool OutputFolder::Open(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) error = "cannot open the folder " + path + ": " + std::strerror(errno);
    return fd_ >= 0;
}

bool OutputFolder::Write(const std::string& rel, const void* data, std::size_t size, std::string& error) {
    // A single buffer becomes a Fill that calls put once.
    return Write(rel, [&](const Put& put) { return put(data, size); }, error);
}

bool OutputFolder::Write(const std::string& rel, const Fill& fill, std::string& error) {
    const std::vector<std::string> parts = Split(rel);
    for (const std::string& p : parts) {
        if (p.empty() || p == "." || p == "..") {
            error = "not a plain relative path: " + rel;
            return false;
        }
    }
    // Working on a duplicate lets the walk close each directory it leaves without ever closing
    // fd_.
    int dir = ::dup(fd_);
    if (dir < 0) {
        error = std::string("cannot write ") + rel + ": " + std::strerror(errno);
        return false;
    }
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        walked += parts[i];
        int next = OpenChild(dir, parts[i]);
        // Saved before close, which may overwrite errno.
        int err = errno;
        ::close(dir);
        if (next < 0) {
            error = err == ELOOP || err == ENOTDIR
                        ? walked + " is a symbolic link or not a folder; nothing is written through it"
                        : "cannot make the folder " + walked + ": " + std::strerror(err);
            return false;
        }
        dir = next;
        walked += '/';
    }
    const std::string& name = parts.back();
    struct stat st {};
    // Only a file that already exists gets the fsync before the rename. New files wait for Sync.
    const bool replacing = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        ::close(dir);
        error = rel + " exists and is not a regular file (a symbolic link is not replaced)";
        return false;
    }
    // A fresh name (O_EXCL never follows a link), renamed over the target: the target's old
    // contents stay whole until the new ones are complete.
    std::random_device entropy;
    std::string temp;
    int fd = -1;
    // Up to 16 random names. Any failure other than EEXIST stops at once, and if every name
    // collides, fd stays -1.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = "." + name + "." + std::to_string(entropy()) + ".tmp";
        fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    bool writeFailed = false;
    int err = 0;
    // The disk starts on each few megabytes as soon as they are written, so that the flush at the
    // end waits for the tail only instead of the whole of a large file.
    constexpr off_t kWritebackStep = 8 << 20;
    off_t written = 0, started = 0;
    const bool filled = fd >= 0 && fill([&](const void* data, std::size_t size) {
        writeFailed = !WriteFully(fd, data, size);
        if (writeFailed) {
            err = errno;
            return false;
        }
        written += static_cast<off_t>(size);
        if (written - started >= kWritebackStep) {
            ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
            started = written;
        }
        return true;
    });
    // No temporary file was made, so errno still holds openat's error.
    if (fd < 0) err = errno;
    bool ok = filled && (!replacing || ::fsync(fd) == 0);
    if (filled && !ok) err = errno;
    // A close failure is recorded only when nothing failed earlier, so the first error is the one
    // reported.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (fd >= 0) unlinkat(dir, temp.c_str(), 0);
        // fill returning false without a failed put means its own source failed, hence "cannot
        // read".
        error = fd >= 0 && !filled && !writeFailed ? "cannot read " + rel
                                                   : "cannot write " + rel + ": " + std::strerror(err);
    }
    ::close(dir);
    return ok;
}

bool OutputFolder::Sync(std::string& error) {
    // syncfs flushes the whole file system holding the folder, which covers every file written so
    // far. It fails when Open never succeeded.
    if (fd_ >= 0 && ::syncfs(fd_) == 0) return true;
    error = std::string("cannot flush the written files to disk: ") + std::strerror(errno);
    return false;
}

}  // namespace zqtool
