// zqtool update: writes a signed update folder from its JSON description (see
// tools/writers/update_writer.h), or checks one with --verify.
//
//   {"version": 3, "server": "updates.example:8080",
//    "files": [{"dst": "data/a.pak", "file": "build/a.pak", "compress": false}]}
//
// "file" is read beside the description (default: the dst); "compress" defaults to false. An entry
// with "folder" in place of "file" is an update archive of that folder (beside the description):
//   {"dst": "update1.dat", "folder": "build/new"}
// --server HOST[:PORT] replaces the description's "server" (where the folder will be published).
// update --dump ARCHIVE lists an update archive and checks it as the updater would.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/writers/json_text.h"
#include "tools/writers/update_writer.h"
#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {
namespace {

// Writes a signed update folder from a JSON description, checks an existing folder with --verify,
// or lists an update archive with --dump. In write mode, ReadDescription loads every listed file,
// or packs every listed folder into an update archive, into memory. An optional --server then
// replaces the description's server, and WriteUpdateFolder signs and writes the result. The key
// file is read as text and passed unchanged to the verify or write call.
int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool update: %s\n", what.c_str());
    return 1;
}

constexpr char kUsage[] =
    "usage: zqtool update DESCRIPTION.json OUTDIR --key PRIVATE_KEY [--server HOST[:PORT]]"
    " | zqtool update --verify OUTDIR --key PUBLIC_KEY"
    " | zqtool update --dump ARCHIVE";

bool ReadDescription(const std::string& path, qvtools::UpdateDescription& d, std::string& error) {
    std::string text;
    if (!ReadAll(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    picojson::value root;
    error = qvtools::ParseJson(root, text);
    if (!error.empty()) return false;
    // Preset so that every structural failure below can return false and still report the expected
    // shape.
    error = "a description is {\"version\": N, \"server\": \"host[:port]\", \"files\": [{\"dst\": ...}]}";
    if (!root.is<picojson::object>()) return false;
    const picojson::value& version = root.get("version");
    const picojson::value& server = root.get("server");
    const picojson::value& files = root.get("files");
    if (!version.is<double>() || !server.is<std::string>() || !files.is<picojson::array>()) return false;
    const double v = version.get<double>();
    // Accepts only whole numbers from 0 to 2^31 - 1. A value of 3.5 fails because the cast gives
    // 3. NaN fails every comparison.
    if (!(v >= 0 && v <= 2147483647.0 && v == static_cast<std::int32_t>(v))) {
        error = "\"version\" must be an integer of 0 to 2^31 - 1";
        return false;
    }
    d.version = static_cast<std::int32_t>(v);
    d.server = server.get<std::string>();
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (const picojson::value& f : files.get<picojson::array>()) {
        if (!f.is<picojson::object>() || !f.get("dst").is<std::string>()) return false;
        qvtools::UpdateFile file;
        file.dst = f.get("dst").get<std::string>();
        const std::string source = f.get("file").is<std::string>() ? f.get("file").get<std::string>() : file.dst;
        // Anything other than a JSON true, including a missing key, means no compression.
        file.compress = f.get("compress").is<bool>() && f.get("compress").get<bool>();
        // A folder entry is packed into an archive in memory and always marked compressed. Naming
        // "file" as well is an error.
        if (f.get("folder").is<std::string>()) {
            if (f.contains("file")) {
                error = file.dst + ": \"file\" or \"folder\", not both";
                return false;
            }
            const std::filesystem::path packed = folder / f.get("folder").get<std::string>();
            std::optional<std::string> archive = qvtools::PackUpdateArchive(packed, &error);
            if (!archive) {
                error = packed.string() + ": " + error;
                return false;
            }
            file.data = std::move(*archive);
            file.compress = true;
        } else if (!ReadAll((folder / source).string(), file.data)) {
            error = "cannot read " + (folder / source).string();
            return false;
        }
        d.files.push_back(std::move(file));
    }
    // Cleared so that success does not carry the preset shape message.
    error.clear();
    return true;
}

}  // namespace

int CmdUpdate(int argc, char** argv) {
    bool verify = false;
    bool dump = false;
    std::string key;
    std::optional<std::string> server;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dump") {
            dump = true;
        } else if (a == "--verify") {
            verify = true;
        } else if (a == "--key" && i + 1 < argc) {
            key = argv[++i];
        } else if (a == "--server" && i + 1 < argc) {
            server = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    if (dump) {
        // --dump excludes every other option and takes exactly one archive.
        if (verify || !key.empty() || server || args.size() != 1) return BadCommandLine("update", kUsage);
        std::string listing;
        std::string error;
        const bool ok = qvtools::DumpUpdateArchive(args[0], &listing, &error);
        // The listing is printed even when the check fails, so the entries read so far stay
        // visible.
        std::fputs(listing.c_str(), stdout);
        if (!ok) return Fail(args[0] + ": " + error);
        std::printf("%s: every entry inflates to its size and digest\n", args[0].c_str());
        return 0;
    }
    // Verify takes one folder. Writing takes the description and the output folder. --server has
    // no meaning when verifying.
    if (key.empty() || args.size() != (verify ? 1u : 2u) || (verify && server))
        return BadCommandLine("update", kUsage);
    std::string keyText;
    if (!ReadAll(key, keyText)) return Fail("cannot read " + key);
    std::string error;
    if (verify) {
        if (!qvtools::VerifyUpdateFolder(args[0], keyText, &error)) return Fail(args[0] + ": " + error);
        std::printf("%s: signature, list and files verified\n", args[0].c_str());
        return 0;
    }
    qvtools::UpdateDescription description;
    if (!ReadDescription(args[0], description, error)) return Fail(args[0] + ": " + error);
    if (server) description.server = *server;
    if (!qvtools::WriteUpdateFolder(description, keyText, args[1], &error)) return Fail(error);
    return 0;
}

}  // namespace zqtool
