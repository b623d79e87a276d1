// The updater's settings: section "updater" of "config.ini" in the updater's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

struct UpdaterSettings {
    int version = 0;          // the installed version
    bool autoUpdate = false;  // start an available update without a click
    bool autoBoot = false;    // start the game when nothing is left to do
    std::string server;       // host[:port] of the update server; empty: none
    std::string publicKey;    // a key file in the folder that signs the patch list; empty: none
};

std::filesystem::path SettingsPath(const std::filesystem::path& folder);

// A missing file or key reads as its default.
UpdaterSettings ReadUpdaterSettings(const std::filesystem::path& folder);

// Writes "version", "auto_update" and "auto_boot" key by key, every other key and line kept,
// through a temporary file and a rename. False (the file unchanged) when it cannot be written.
bool WriteUpdaterSettings(const std::filesystem::path& folder, const UpdaterSettings& settings);

// Records only "version" the same way, once an update is in place.
bool WriteInstalledVersion(const std::filesystem::path& folder, int version);

}  // namespace updater
