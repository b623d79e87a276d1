// Opening regular files without blocking; see regular_file.h.
#include "platform/fs/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::fs {

// The file is opened non-blocking so a FIFO cannot stall the call, checked with fstat, and only
// then made blocking again; each failure closes the descriptor and leaves errno set for the
// caller.
int OpenRegularFile(const char* path, int flags) {
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK lets the open of a FIFO return at once; fstat then tells what was opened.
    int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat itself fails st stays zeroed, so S_ISDIR is false and EINVAL is reported.
        // errno is saved before close, which may overwrite it.
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    // Clearing O_NONBLOCK keeps later reads and writes blocking; if F_GETFL fails the flag stays
    // set.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::FILE* OpenRegularFileStream(const char* path, const char* mode) {
    if (mode == nullptr) return nullptr;
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = 0;
            break;
        case 'w':
            flags = O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    bool update = false;
    // Only '+' and 'b' may follow the first letter, in any order; "rt" or "w+x" fails with EINVAL.
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') {
            update = true;
        } else if (*c != 'b') {
            errno = EINVAL;
            return nullptr;
        }
    }
    flags |= update ? O_RDWR : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
    int fd = OpenRegularFile(path, flags);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, mode);
    // When fdopen fails the descriptor still belongs here and is closed.
    if (f == nullptr) ::close(fd);
    return f;
}

std::optional<std::string> ReadRegularFile(const char* path, std::size_t maxBytes) {
    int fd = OpenRegularFile(path);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The limit is checked before appending, so a file of exactly maxBytes is returned while
        // one byte more fails, as with ten bytes and a limit of 9.
        if (n < 0 || data.size() + static_cast<std::size_t>(n) > maxBytes) {
            ok = false;
            break;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return data;
}

bool Exists(const char* path) {
    struct stat st;
    // lstat does not follow links, so a dangling link exists.
    return path != nullptr && lstat(path, &st) == 0;
}

}  // namespace platform::fs
