#include "updater/updater_settings.h"

#include "platform/fs/atomic_file.h"
#include "platform/fs/regular_file.h"
#include "platform/profile/profile.h"

namespace updater {
namespace {

constexpr char kSection[] = "updater";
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
    s.autoUpdate = profile::ReadProfileInt(path, kSection, "auto_update", 0) != 0;
    s.autoBoot = profile::ReadProfileInt(path, kSection, "auto_boot", 0) != 0;
    s.server = profile::ReadProfileString(path, kSection, "server", "");
    s.publicKey = profile::ReadProfileString(path, kSection, "public_key", "");
    return s;
}

bool WriteUpdaterSettings(const std::filesystem::path& folder, const UpdaterSettings& settings) {
    namespace profile = platform::profile;
    const std::string path = SettingsPath(folder).string();
    std::string text;
    if (platform::fs::Exists(path.c_str())) {
        std::optional<std::string> old = platform::fs::ReadRegularFile(path.c_str(), kMaxSettingsBytes);
        // A settings file that cannot be read is left alone rather than replaced by three keys.
        if (!old) return false;
        text = std::move(*old);
    }
    text = profile::SetProfileValue(text, kSection, "version", std::to_string(settings.version));
    text = profile::SetProfileValue(text, kSection, "auto_update", settings.autoUpdate ? "1" : "0");
    text = profile::SetProfileValue(text, kSection, "auto_boot", settings.autoBoot ? "1" : "0");
    return platform::fs::WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace updater
