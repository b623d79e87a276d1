// ZQ4::PackageSet: the mounted "ZQPK" packages: a path-hash index of every packaged file (a
// later package replaces an entry with the same path hash), the file names listed per
// directory, and the whitelist of directories whose loose files may be read from disk.
//
// Threads: Mount on the start-up thread before other threads start; afterwards every thread
// may read. AddResourceDirectory (game thread) and IsLooseFileAllowed (any thread) may overlap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/package_key.h"

namespace ZQ4 {

struct PackageIndexEntry {
    std::uint32_t package = 0;
    std::uint32_t pathHash = 0;  // 0 - HashPath of the package-relative path
    std::uint32_t contentHash = 0;
    std::uint32_t offset = 0;  // from the start of the package file
    std::uint32_t size = 0;
    std::uint32_t key[4] = {};
};

// Loose files whose path (or package-relative path) starts with these four bytes, in any case or
// separator spelling, are never read from disk: "qavr" covers the packages "qavrin.pak",
// "qavrinb.pak" and the program itself, which a whitelisted "." must not expose.
constexpr std::uint32_t kRefusedLoosePrefixHash = 0xC5BC3D43u;  // HashPath("qavr")

class PackageSet {
public:
    using NameIterator = std::vector<std::string>::const_iterator;

    PackageSet() = default;
    ~PackageSet();
    PackageSet(const PackageSet&) = delete;
    PackageSet& operator=(const PackageSet&) = delete;

    // Reads a package's header into the set. Any refusal (missing file, bad magic, a block that
    // does not decode, a name table that does not inflate or holds too few names, counts the
    // file cannot hold, no files, no key) returns false and leaves the set as it was.
    bool Mount(const char* path, const PackageKey* key);

    const PackageIndexEntry* Find(const char* path) const;
    std::uint32_t HashPackagePath(const char* path) const;
    // Empty for an unknown number.
    const std::string& GetPackageName(std::uint32_t number) const;
    bool FindDirectory(const char* path, NameIterator& begin, NameIterator& end) const;

    void AddResourceDirectory(const char* path);
    bool IsLooseFileAllowed(const char* path, std::uint32_t length) const;

    std::size_t GetFileCount() const { return index_.size(); }
    std::size_t GetPackageCount() const { return names_.size(); }
    // Every entry, sorted by unsigned path hash (for listing tools).
    const std::vector<PackageIndexEntry>& Entries() const { return index_; }
    // Every directory listing, sorted by unsigned directory hash.
    const std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& Directories() const {
        return dirs_;
    }

private:
    enum class PathForm { kRelative, kDotRelative, kAbsolute, kForeignAbsolute };
    PathForm Classify(const char* path, std::size_t len) const;
    // The package-relative part of path, or false when path cannot lie in the package folder.
    bool PackageRelative(const char* path, std::size_t len, std::string& out) const;

    std::vector<std::string> names_;
    std::vector<std::FILE*> streams_;
    std::uint32_t relativePrefix_ = 0;
    std::uint32_t absolutePrefix_ = 0;
    std::string relativeFolder_;  // directory part of the path as mounted
    std::string absoluteFolder_;  // CP932, '/' separators, no trailing separator
    std::vector<PackageIndexEntry> index_;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> dirs_;

    mutable std::shared_mutex whitelistMutex_;
    // Registered directories: package-relative, resolved, ASCII lower-cased components.
    std::vector<std::vector<std::string>> whitelist_;
};

extern PackageSet* g_PackageSet;
void SetPackageSet(PackageSet* set);

// Start-up: mounts "qavrin.pak" (required) and then "qavrinb.pak" (optional: when it does not
// mount the game runs without it) from the program folder with BuildPackageKey(), and publishes
// the set with SetPackageSet. False, with nothing published, when "qavrin.pak" does not mount.
// A package that is there but does not mount, and a missing "qavrin.pak", get a log line; why
// "qavrin.pak" did not mount goes to *why when given. A configured key file that gives no key
// mounts nothing, and the line names it and the cause; one that gives a key is named in the line
// of a package it does not read.
bool MountGamePackages(PackageSet& set, std::string* why = nullptr);

}  // namespace ZQ4
