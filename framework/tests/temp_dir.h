// A temporary folder for tests, removed with its contents when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder. If
    // it fails, root_ stays empty.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
        root_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    // The error_code overload keeps remove_all from throwing inside a destructor; failures are
    // ignored.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Copying is deleted so only one object removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(Path(rel)); }
    // Creates any missing parent folders first, then writes the data as raw bytes.
    void Write(const std::string& rel, const std::string& data) const {
        auto p = std::filesystem::path(Path(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // A file that cannot be opened reads as an empty string.
    std::string Read(const std::string& rel) const {
        std::ifstream in(Path(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    std::string root_;
};

}  // namespace qvtest
