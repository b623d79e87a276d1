// FileEnumerator: the files of one directory whose names match an ECMAScript regular expression
// (the whole name must match), from the packages' directory listings (package mode, names
// sorted, each once) or from the disk (disk mode, the file system's order, no subdirectories).
// One thread at a time per object; usually a local.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace ZQ4 {

class PackageSet;

class FileEnumerator {
public:
    // set null: disk mode. False when the directory is not listed (package mode; the disk is then
    // not searched), is not a directory on disk, matches nothing, or the pattern is not a valid
    // regular expression.
    bool FindFirst(const char* directory, const char* pattern, const PackageSet* set);
    bool FindNext();

    // The path of the file found by the last step that returned true: the directory as passed
    // and the name.
    const std::string& GetPath() const { return path_; }

private:
    bool Matches(const std::string& name);
    bool WalkPackage();
    bool WalkDisk();

    std::string path_;
    std::string directory_;
    const PackageSet* set_ = nullptr;
    std::vector<std::string>::const_iterator cursor_, end_;
    std::shared_ptr<std::filesystem::directory_iterator> iterator_;
    std::optional<std::regex> pattern_;
};

// A wildcard pattern ("*.rep", "save??.dat") as an anchored ECMAScript expression matching the
// same names: '*' any run, '?' one CP932 character, letters in either case, all else literal.
std::string WildcardToRegex(const std::string& wildcard);

}  // namespace ZQ4
