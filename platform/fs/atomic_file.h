// Writing a user's file without ever leaving it cut: the new contents go to a temporary file beside
// the target, reach the disk, and are renamed over the target in one step. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::fs {

// A new file beside osTarget (UTF-8) under a name no other writer uses, to be renamed over the
// target once complete: it has the target's permissions when the target exists, the usual ones
// otherwise; with ownerOnly it is readable and writable by its owner alone. Returns its descriptor
// (close-on-exec) and sets tempPath; -1 when the folder takes no new file.
int CreateTemporaryBeside(const std::string& osTarget, std::string& tempPath, bool ownerOnly = false);

// Whether fileName is a name CreateTemporaryBeside gives to a temporary file of a target named
// targetName: "." targetName "." then three groups of digits joined by "-", then ".tmp".
bool IsTemporaryNameOf(std::string_view fileName, std::string_view targetName);

// Removes the regular files beside osTarget named as its temporary files: what writers killed
// before their rename left. Only while no writer of that target can run (under the program's
// lock). The number removed.
int RemoveTemporariesOf(const std::string& osTarget);

// The whole file at osPath becomes bytes, or stays as it was (false).
bool WriteFileAtomically(const std::string& osPath, const void* bytes, std::size_t size,
                         bool ownerOnly = false);

}  // namespace platform::fs
