// The file hooks: the eight replaceable operations every FileReader goes through, with POSIX
// defaults. Paths handed to the hooks are CP932 bytes with '\' or '/'; the default open converts
// them to the OS's UTF-8 names. Relative paths are relative to the program folder, and below the
// program folder an existing file is found whatever the case of its name (data made on Windows
// spells names with any case).
//
// Threads: the hook set is replaced only while no reader is in use (start-up, tests); any thread
// may call the hooks and the path helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ZQ4 {

using FileHandle = std::uintptr_t;

struct FileHooks {
    std::function<FileHandle()> invalidHandle;
    std::function<bool(FileHandle)> isValid;
    std::function<FileHandle(const char* path)> open;
    std::function<void(FileHandle)> close;
    std::function<bool(FileHandle, void* dst, unsigned count, unsigned* got)> read;
    // origin 0 begin (offset taken as unsigned), 1 current, 2 end; returns the new position,
    // 0xFFFFFFFF on failure; any other origin moves nothing and returns 0.
    std::function<unsigned(FileHandle, int offset, int origin)> seek;
    std::function<unsigned(FileHandle)> size;
    std::function<unsigned(FileHandle)> tell;
};

extern FileHooks g_FileHooks;

// The POSIX hooks that g_FileHooks holds at start.
FileHooks DefaultFileHooks();

// The default open: a regular file opened for reading, or the invalid handle. Package files are
// opened through this even when the open hook is replaced.
FileHandle DefaultOpenFile(const char* path);

// The folder relative paths start from (UTF-8, absolute). Until set, the current directory.
void SetProgramFolder(const std::string& utf8Folder);
std::string ProgramFolder();

// CP932 path (either separator) -> the UTF-8 path to hand to the OS: absolute, or below the
// program folder, with existing names under the program folder matched case-insensitively.
// A path that is not valid CP932 is taken as UTF-8 already. nullopt for null or empty.
std::optional<std::string> ToOsPath(const char* cp932Path);

// UTF-8 -> CP932 for names that come from the OS; nullopt when the name has no CP932 form.
std::optional<std::string> FromOsName(const std::string& utf8Name);

}  // namespace ZQ4
