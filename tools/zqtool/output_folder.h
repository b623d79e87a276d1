// The folder `zqtool extract` writes into. Paths below it are resolved one component at a time with
// no-follow opens, so an existing symbolic link inside the folder (to a file or a directory) is
// never written through and no file lands outside it; missing directories are made. A file is
// written under a temporary name beside its target and renamed into place. A file that replaces
// another is made durable before the rename, so the old contents survive a crash; new files are
// made durable together by Sync, which is far cheaper than one flush per file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zqtool {

class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens the folder at path (as given: a link there is the user's choice), making it and its
    // parents when missing.
    bool Open(const std::string& path, std::string& error);

    // rel: '/'-separated, relative, without "." or ".." components.
    bool Write(const std::string& rel, const void* data, std::size_t size, std::string& error);

    // Writes the file in pieces: fill calls put for each piece in order and returns false when
    // its source fails (then nothing replaces the target). put returns false on a write error.
    using Put = std::function<bool(const void* data, std::size_t size)>;
    using Fill = std::function<bool(const Put& put)>;
    bool Write(const std::string& rel, const Fill& fill, std::string& error);

    // Flushes everything written to the folder's file system to disk.
    bool Sync(std::string& error);

private:
    int fd_ = -1;
};

}  // namespace zqtool
