// Putting verified update files in place so that the program folder is always wholly old or wholly
// new, whatever fails and whenever the power goes: the staged files are synced, a journal naming
// every target, staged file and backup is synced, each old file moves to a backup in the staging
// folder and its new file is renamed into place, and only then the journal gets its commit mark and
// the version is recorded. A failure before the mark moves the backups back; the next start of
// either program finishes a committed journal or rolls back an uncommitted one.
//
// Threads: one installation or recovery at a time, under the single-instance lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/staging_folder.h"

namespace updater {

inline constexpr char kInstallJournalName[] = "install-journal";

// The steps of an installation that reach the disk.
enum class InstallStep { Write, Sync, Rename };
// Asked before each such step of an installation (not of a rollback); false fails the step as a
// disk error would. Tests fail, or end the process at, every step in turn.
using InstallFaultSeam = std::function<bool(InstallStep)>;

struct InstallItem {
    std::string staged;  // a file in the staging folder
    std::string target;  // a checked relative path in the program folder
};

// A target as the game's loose-file lookup compares names: each byte ASCII lower-cased. Targets
// with the same folded name are one file to the game.
std::string FoldedName(std::string_view target);

// Whether targets are fit to install together: each a checked relative path outside the staging
// folder, none twice (names that differ only in ASCII case count as the same), none a folder of
// another. False with *error naming the first that is not.
bool CheckInstallTargets(const std::vector<std::string>& targets, std::string* error);

// Puts the staged files in place and records version in the settings. New files get mode 0644,
// replaced ones keep their permission bits; missing subfolders are made. Targets are opened beneath
// the program folder without following links. False (with *error) when nothing changed; true once
// every file is in place, even when recording the version must wait for the next start.
bool InstallStagedFiles(StagingFolder& staging, const std::vector<InstallItem>& items, std::int32_t version,
                        std::string* error, const InstallFaultSeam& seam = {});

enum class RecoveryOutcome {
    Nothing,     // no journal: stale staging files removed
    Finished,    // a committed installation completed: version recorded, backups removed
    RolledBack,  // an interrupted installation undone: the old files are back
    Failed,      // the journal could not be carried out or read; it stays for the next attempt
    Blocked,     // a link or a file has the staging folder's name: no update of the updater's was there
};

// Whether text reads as an install journal, as recovery reads it first; false with *error.
bool ReadsAsInstallJournal(std::string_view text, std::string* error);

// At start, under the single-instance lock, before anything reads the folder. Whatever the
// outcome, temporary files that interrupted writes of config.ini left beside it go.
RecoveryOutcome RecoverInstall(const std::filesystem::path& folder, std::string* error);

}  // namespace updater
