// The staging folder inside the program folder: downloads land there under unique names, never
// beside or over a real file, on the same file system as their destinations.
//
// Threads: Create and Remove may run on any thread; the folder's descriptors do not change
// after Open.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace updater {

inline constexpr char kStagingFolderName[] = "update-staging";

// Whether a checked relative path lies in the staging folder (any case): never an update's target.
bool IsStagingPath(const std::string& relative);

// Opens relative (checked beforehand: normal components only) beneath dirfd without following
// any link: openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, else O_NOFOLLOW per component.
// -1 with errno set on failure.
int OpenBeneath(int dirfd, const std::string& relative, int flags, mode_t mode = 0);

// What must stay free on the staging folder's file system beyond an update's own bytes.
inline constexpr std::uint64_t kFreeSpaceMarginBytes = 64ull << 20;
// The dialog's log line when an update does not fit.
inline constexpr char kNoRoomLog[] = "Not enough free disk space for the update\r\n";

// The bytes free for the updater on the staging folder's file system; nullopt when unknown.
// Tests supply their own.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>()>;

class StagingFolder {
public:
    explicit StagingFolder(std::filesystem::path programFolder);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // Creates (when missing) and opens the folder; false with *error when it cannot, or when
    // its name is taken by a link or a file.
    bool Open(std::string* error);
    // Opens the folder only when it is there; false without an error when it is not.
    bool OpenIfPresent(std::string* error);
    bool IsOpen() const { return dirFd_ >= 0; }
    // After a failed open: a link or a file has the folder's name (none of the updater's making).
    bool TakenByOther() const;

    // A new empty file for writing under a unique name ending in suffix; -1 when none can be made.
    int Create(std::string* name, const char* suffix = ".part");
    // A unique name ending in suffix that nothing in the folder has yet.
    std::string UniqueName(const char* suffix);
    // name (as Create gave it) for reading; -1 when it is missing or not a regular file.
    int OpenRead(const std::string& name) const;
    // Removes name; a missing file is no error. Then the folder itself once empty.
    void Remove(const std::string& name);
    void RemoveFolderIfEmpty();
    // Removes what earlier runs left: downloads, extracted files, backups and half-written
    // journals. Only under the single-instance lock, with no install journal in the folder.
    void RemoveStale();

    // Whether bytes more, and the margin, fit on the folder's file system (open first); false with
    // *error saying how much is missing, or that the free space cannot be told.
    bool HasRoomFor(std::uint64_t bytes, std::string* error) const;
    // Replaces the file system's own count of free bytes (tests). Set before other threads use it.
    void SetFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

    int DirFd() const { return dirFd_; }
    const std::filesystem::path& Folder() const { return folder_; }
    int ProgramFolderFd() const { return folderFd_; }
    std::filesystem::path Path(const std::string& name) const { return folder_ / kStagingFolderName / name; }

private:
    std::filesystem::path folder_;
    int folderFd_ = -1;
    int dirFd_ = -1;
    std::atomic<std::uint32_t> counter_{0};
    FreeSpaceProbe freeSpace_;
};

}  // namespace updater
