/*
 * Reads and writes the updater's keys in the "updater" section of config.ini in the given folder,
 * through the platform profile helpers. Reading falls back to each key's default. Writing loads
 * the whole file text, sets each key in turn on that text, and replaces the file atomically, so
 * other sections and lines survive.
 */
#include "updater/updater_settings.h"

#include <initializer_list>
#include <utility>

#include "platform/fs/atomic_file.h"
#include "platform/fs/regular_file.h"
#include "platform/profile/profile.h"

namespace updater {
namespace {

constexpr char kSection[] = "updater";
// The largest settings file read back before a write: 4 << 20 = 4,194,304 bytes.
constexpr std::size_t kMaxSettingsBytes = 4u << 20;

}  // namespace

std::filesystem::path SettingsPath(const std::filesystem::path& folder) {
    return folder / "config.ini";
}

UpdaterSettings ReadUpdaterSettings(const std::filesystem::path& folder) {
    namespace profile = platform::profile;
    const std::string path = SettingsPath(folder).string();
    UpdaterSettings s;
    s.version = profile::ReadProfileInt(path, kSection, "version", 0);
    // Any nonzero integer counts as on.
    s.autoUpdate = profile::ReadProfileInt(path, kSection, "auto_update", 0) != 0;
    s.autoBoot = profile::ReadProfileInt(path, kSection, "auto_boot", 0) != 0;
    s.server = profile::ReadProfileString(path, kSection, "server", "");
    s.publicKey = profile::ReadProfileString(path, kSection, "public_key", "");
    return s;
}

namespace {

// Sets keys of the section, every other key and line kept, through a temporary file and a rename.
bool SetSettingsKeys(const std::filesystem::path& folder,
                     std::initializer_list<std::pair<const char*, std::string>> values) {
    const std::string path = SettingsPath(folder).string();
    std::string text;
    // A missing file leaves text empty, so the write creates the file holding only these keys.
    if (platform::fs::Exists(path.c_str())) {
        std::optional<std::string> old = platform::fs::ReadRegularFile(path.c_str(), kMaxSettingsBytes);
        // A settings file that cannot be read is left alone rather than replaced by a few keys.
        if (!old) return false;
        text = std::move(*old);
    }
    // Keys are applied in list order, and each call works on the text the previous call returned.
    for (const auto& [key, value] : values) text = platform::profile::SetProfileValue(text, kSection, key, value);
    return platform::fs::WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace

bool WriteUpdaterSettings(const std::filesystem::path& folder, const UpdaterSettings& settings) {
    return SetSettingsKeys(folder, {{"version", std::to_string(settings.version)},
                                    {"auto_update", settings.autoUpdate ? "1" : "0"},
                                    {"auto_boot", settings.autoBoot ? "1" : "0"}});
}

bool WriteInstalledVersion(const std::filesystem::path& folder, int version) {
    return SetSettingsKeys(folder, {{"version", std::to_string(version)}});
}

}  // namespace updater
