// A program folder with an installed version and an update staged for it, and its state read back
// whole (names, kinds, modes, bytes) to compare before and after.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/tests/temp_dir.h"
#include "updater/file_install.h"
#include "updater/updater_settings.h"

namespace updater::test {

// Everything beneath root except the staging folder: "path" -> "kind mode bytes-or-link".
inline std::map<std::string, std::string> FolderState(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (rel == kStagingFolderName) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string v = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            v = "link " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            v = "dir " + v;
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            v = "file " + v + std::string(std::istreambuf_iterator<char>(in), {});
        }
        state[rel] = v;
    }
    return state;
}

inline std::vector<std::string> StagingContents(const std::string& root) {
    std::vector<std::string> names;
    const std::filesystem::path staging = std::filesystem::path(root) / kStagingFolderName;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staging, ec)) names.push_back(e.path().filename().string());
    return names;
}

// Version 3 installed: an executable, a data file, a folder with one more. The update replaces the
// executable and the data file and adds files in an existing and in a new folder.
struct InstallFixture {
    qvtest::TempDir program;
    StagingFolder staging{program.Root()};
    std::vector<InstallItem> items;

    InstallFixture() {
        ::umask(022);  // folders the update makes get 0755 less the umask
        program.Write("qavrin", "old program");
        ::chmod(program.Path("qavrin").c_str(), 0755);
        program.Write("data/a.pak", "old a");
        ::chmod(program.Path("data/a.pak").c_str(), 0640);
        program.Write("data/keep.txt", "untouched");
        program.Write("config.ini", "[updater]\r\nversion=3\r\nauto_boot=1\r\n");
        std::string error;
        EXPECT_TRUE(staging.Open(&error)) << error;
        Stage("qavrin", "new program");
        Stage("data/a.pak", "new a");
        Stage("data/b.pak", "new b");
        Stage("sub/deeper/c.txt", "new c");
        Stage("top.txt", "");
    }
    void Stage(const std::string& target, const std::string& bytes) {
        std::string name;
        const int fd = staging.Create(&name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        items.push_back({name, target});
    }
    int Version() const { return ReadUpdaterSettings(program.Root()).version; }
    std::map<std::string, std::string> State() const { return FolderState(program.Root()); }
};

}  // namespace updater::test
