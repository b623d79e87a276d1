// The install journal over any bytes: the reader ends with a verdict, and recovery of a program
// folder whose staging folder holds those bytes as its journal ends with an outcome that agrees
// with it: a journal that does not read fails recovery and stays as it was for a person to see.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "updater/file_install.h"
#include "updater/staging_folder.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new program folder for each input, removed after it: an old file, a staged new one and a
// backup under the names the seeds use.
class Folder {
public:
    Folder() {
        const char* shm = "/dev/shm";
        std::string pattern = (fs::is_directory(shm) ? std::string(shm) : fs::temp_directory_path().string()) +
                              "/qv-journal-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const bool reads = updater::ReadsAsInstallJournal(text, &error);
    if (reads != error.empty()) std::abort();

    const Folder folder;
    const fs::path& program = folder.Path();
    const fs::path staging = program / updater::kStagingFolderName;
    fs::create_directories(staging);
    Write(program / "a.txt", "old");
    Write(staging / "1-0.part", "new");
    Write(staging / "1-1.backup", "backup");
    Write(staging / updater::kInstallJournalName, text);

    const updater::RecoveryOutcome outcome = updater::RecoverInstall(program, &error);
    if (outcome == updater::RecoveryOutcome::Nothing || outcome == updater::RecoveryOutcome::Blocked) std::abort();
    if (!reads) {
        if (outcome != updater::RecoveryOutcome::Failed) std::abort();
        if (Read(staging / updater::kInstallJournalName) != text) std::abort();
        if (Read(program / "a.txt") != "old") std::abort();
    }
    return 0;
}
