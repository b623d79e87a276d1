// Opening data files: only regular files are read. A FIFO, device or directory named where a data
// file is expected is refused at once; opening never blocks (a FIFO without a writer would).
// Any thread may call these.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace platform::fs {

// A close-on-exec descriptor of the regular file at path (symbolic links followed), or -1 with
// errno set: EISDIR for a directory, EINVAL for anything else that is not a regular file. flags
// are open(2)'s access and creation flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...); a file
// made by O_CREAT gets mode 0666 less the umask.
int OpenRegularFile(const char* path, int flags = O_RDONLY);

// The same as a stdio stream with a C mode ("r", "w", "a", each with optional "+" and "b"), or
// nullptr (also for any other mode).
std::FILE* OpenRegularFileStream(const char* path, const char* mode = "rb");

// The whole regular file, or nothing when it cannot be opened, does not fit in maxBytes or a read
// fails.
std::optional<std::string> ReadRegularFile(const char* path, std::size_t maxBytes);

// Something exists at path (a link counts, even a dangling one).
bool Exists(const char* path);

}  // namespace platform::fs
