// Mounting "ZQPK" packages, the path-hash index and the loose-file whitelist; see package_set.h.
#include "framework/package_set.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "framework/byte_source.h"
#include "framework/file_hooks.h"
#include "framework/file_reader.h"
#include "framework/path_hash.h"
#include "platform/fs/regular_file.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace ZQ4 {

PackageSet* g_PackageSet = nullptr;

void SetPackageSet(PackageSet* set) {
    g_PackageSet = set;
}

namespace {

// Why a package of the program folder did not mount, also as a log line. A missing optional
// package is normal and says nothing. keyFile: the key file used (empty: the built-in key).
std::string LogRefusedPackage(const char* name, bool required, const std::string& keyFile) {
    auto os = ToOsPath(name);
    struct stat st {};
    if (!os || lstat(os->c_str(), &st) != 0) {
        if (required) platform::log::Write("start-up: %s did not mount: no such file", name);
        return "no such file";
    }
    // The key file is named so that a wrong key can be told from a damaged package.
    std::string why = "not a package this program reads (damaged, cut short or signed with another key";
    why += keyFile.empty() ? ")" : " than the package key file " + keyFile + ")";
    if (stat(os->c_str(), &st) != 0 || access(os->c_str(), R_OK) != 0) {
        why = "cannot be opened";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    }
    platform::log::Write("start-up: %s did not mount: %s", name, why.c_str());
    return why;
}

}  // namespace

bool MountGamePackages(PackageSet& set, std::string* why) {
    std::string keyFile, keyError;
    const PackageKey key = BuildPackageKey(&keyFile, &keyError);
    // A configured key file that gives no key refuses every package: it is the cause to name.
    if (!key.IsUsable()) {
        platform::log::Write("start-up: qavrin.pak did not mount: %s", keyError.c_str());
        if (why) *why = "qavrin.pak did not mount: " + keyError;
        return false;
    }
    if (!set.Mount("qavrin.pak", &key)) {
        const std::string reason = LogRefusedPackage("qavrin.pak", true, keyFile);
        if (why) *why = "qavrin.pak did not mount: " + reason;
        return false;
    }
    if (!set.Mount("qavrinb.pak", &key)) LogRefusedPackage("qavrinb.pak", false, keyFile);
    SetPackageSet(&set);
    return true;
}

namespace {

using platform::text::IsPathSeparator;

// Splits on separators (never on a trail byte), drops "." and empty parts, applies "..".
// False when ".." would climb above the start.
bool ResolveLexically(const char* p, std::size_t len, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    auto flush = [&]() {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (std::size_t i = 0; i < len; ++i) {
        if (platform::text::IsLeadByte(static_cast<unsigned char>(p[i])) && i + 1 < len) {
            part += p[i];
            part += p[++i];
        } else if (IsPathSeparator(p[i])) {
            if (!flush()) return false;
        } else {
            part += p[i];
        }
    }
    return flush();
}

std::string JoinPath(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (const auto& s : parts) {
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

// Same text but for ASCII case and the spelling of separators; a double-byte character must
// match byte for byte (its trail byte may be 0x5C or a letter).
bool SamePathText(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char x = a[i], y = b[i];
        if (platform::text::IsLeadByte(static_cast<unsigned char>(x))) {
            if (x != y || (i + 1 < n && a[i + 1] != b[i + 1])) return false;
            ++i;
        } else if (!(IsPathSeparator(x) && IsPathSeparator(y)) &&
                   platform::text::AsciiToLower(x) != platform::text::AsciiToLower(y)) {
            return false;
        }
    }
    return true;
}

// The real location of an existing file or folder (UTF-8), or empty.
std::string RealLocation(const std::string& osPath) {
    char* real = realpath(osPath.c_str(), nullptr);
    std::string out = real != nullptr ? real : "";
    std::free(real);
    return out;
}

// Whether inner lies strictly below outer (both real locations), by whole components.
bool LiesBelow(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty()) return false;
    if (outer == "/") return inner.size() > 1;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

struct StagedDirectory {
    std::uint32_t hash;
    std::vector<std::string> names;
};

}  // namespace

PackageSet::~PackageSet() {
    for (std::FILE* f : streams_) {
        if (f != nullptr) std::fclose(f);
    }
}

bool PackageSet::Mount(const char* path, const PackageKey* key) {
    if (path == nullptr || path[0] == '\0' || key == nullptr || !key->IsUsable()) return false;
    FileReader file;
    if (!file.Open(path)) return false;
    const std::uint64_t fileSize = file.GetSize();
    const std::uint32_t k = key->blockSize;
    std::uint8_t head[5];
    if (!file.Read(head, 5) || std::memcmp(head, "ZQPK", 4) != 0) return false;

    const std::uint64_t blocksInFile = (fileSize - 5) / k;
    std::uint64_t blocksRead = 0;
    std::vector<std::uint8_t> raw(k);
    std::vector<std::uint8_t> payload(k, 0);  // fields past a short payload keep earlier bytes
    auto blocksLeft = [&] { return blocksInFile - blocksRead; };
    auto readBlock = [&](std::uint8_t* out) {
        if (blocksLeft() == 0 || !file.Read(raw.data(), k)) return false;
        ++blocksRead;
        return DecodeKeyBlock(*key, raw.data(), out) >= 0;
    };

    if (!readBlock(payload.data())) return false;
    const std::uint32_t dirCount = LoadU32(&payload[0]);
    std::vector<StagedDirectory> dirs;
    if (dirCount > 0) {
        if (dirCount > blocksLeft()) return false;
        std::map<std::uint32_t, std::uint32_t> counts;  // ascending unsigned directory hash
        for (std::uint32_t i = 0; i < dirCount; ++i) {
            if (!readBlock(payload.data())) return false;
            counts[LoadU32(&payload[0])] = LoadU32(&payload[4]);
        }
        if (!readBlock(payload.data())) return false;
        const std::uint32_t compressedSize = LoadU32(&payload[0]);
        const std::uint32_t rawSize = LoadU32(&payload[4]);
        const std::uint32_t nameBlocks = LoadU32(&payload[8]);
        if (nameBlocks == 0 || nameBlocks > blocksLeft()) return false;
        const std::uint64_t bufferSize = std::uint64_t{k} * nameBlocks;
        // zlib never expands more than about 1032 times; a larger claim cannot be honest.
        if (compressedSize == 0 || compressedSize > bufferSize || rawSize == 0 ||
            rawSize > std::uint64_t{compressedSize} * 1032 + 64) {
            return false;
        }
        std::vector<std::uint8_t> compressed(bufferSize, 0);
        for (std::uint32_t j = 0; j < nameBlocks; ++j) {
            if (!readBlock(&compressed[std::size_t{j} * (k / 2)])) return false;
        }
        // Inflated as one call into rawSize bytes would be: done at the end of the stream, or
        // when the input ran out while output space remained. The buffer grows with the output
        // instead of taking rawSize on trust.
        std::vector<char> text(std::min<std::size_t>(rawSize, 1u << 16));
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) return false;
        zs.next_in = compressed.data();
        zs.avail_in = compressedSize;
        zs.next_out = reinterpret_cast<Bytef*>(text.data());
        zs.avail_out = static_cast<uInt>(text.size());
        bool inflated = false;
        bool grew = false;
        while (true) {
            const int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_STREAM_END || (ret == Z_OK && zs.avail_out > 0) || (ret == Z_BUF_ERROR && grew)) {
                inflated = true;
                break;
            }
            if (ret != Z_OK || text.size() >= rawSize) break;  // an error, or no space left
            const std::size_t used = zs.total_out;
            text.resize(std::min<std::size_t>(rawSize, text.size() * 4));
            zs.next_out = reinterpret_cast<Bytef*>(text.data() + used);
            zs.avail_out = static_cast<uInt>(text.size() - used);
            grew = true;
        }
        const std::size_t produced = zs.total_out;
        if (inflateEnd(&zs) != Z_OK || !inflated || produced == 0) return false;

        std::size_t pos = 0;
        for (const auto& [hash, count] : counts) {
            StagedDirectory dir{hash, {}};
            for (std::uint32_t n = 0; n < count; ++n) {
                const char* start = text.data() + pos;
                const void* nul = std::memchr(start, '\0', produced - pos);
                if (nul == nullptr) return false;  // fewer names than announced
                std::size_t len = static_cast<const char*>(nul) - start;
                dir.names.emplace_back(start, len);
                pos += len + 1;
            }
            std::sort(dir.names.begin(), dir.names.end());
            dir.names.erase(std::unique(dir.names.begin(), dir.names.end()), dir.names.end());
            dirs.push_back(std::move(dir));
        }
    }

    if (!readBlock(payload.data())) return false;
    const std::uint32_t fileCount = LoadU32(&payload[0]);
    if (fileCount == 0 || std::uint64_t{fileCount} * 3 > blocksLeft()) return false;
    const std::uint32_t packageNumber = static_cast<std::uint32_t>(names_.size());
    // The record blocks are most of the header: read them at once and decode them on several
    // threads, then apply them in order (a short payload keeps the bytes of the block before).
    const std::size_t recordBlocks = std::size_t{fileCount} * 3;
    std::vector<std::uint8_t> stored(recordBlocks * k);
    if (!file.Read(stored.data(), static_cast<unsigned>(stored.size()))) return false;
    blocksRead += recordBlocks;
    std::vector<std::uint8_t> decoded(recordBlocks * k);
    std::vector<int> lengths(recordBlocks, -1);
    DecodeKeyBlocks(*key, stored.data(), recordBlocks, decoded.data(), lengths.data());

    std::vector<PackageIndexEntry> entries(fileCount);
    std::uint8_t fields[3][16];
    for (std::size_t r = 0; r < fileCount; ++r) {
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t i = r * 3 + j;
            if (lengths[i] < 0) return false;
            std::memcpy(payload.data(), &decoded[i * k], static_cast<std::size_t>(lengths[i]));
            std::memcpy(fields[j], payload.data(), 16);
        }
        auto& e = entries[r];
        for (int w = 0; w < 4; ++w) e.key[w] = LoadU32(&fields[2][4 * w]);
        e.package = packageNumber;
        e.size = LoadU32(fields[0]) ^ e.key[0];
        e.offset = LoadU32(fields[0] + 4) ^ e.key[1];
        e.pathHash = LoadU32(fields[1]) ^ e.key[2];
        e.contentHash = LoadU32(fields[1] + 4) ^ e.key[3];
    }
    const std::uint64_t headerSize = 5 + std::uint64_t{k} * blocksRead;
    for (auto& e : entries) {
        e.offset = static_cast<std::uint32_t>(e.offset + headerSize);
        if (std::uint64_t{e.offset} + e.size > fileSize) return false;  // data outside the file
    }

    // Everything decoded: only now does the set change.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.pathHash < y.pathHash; });
    // Of records with one path hash the later wins; stable sort keeps them in record order.
    std::vector<PackageIndexEntry> fresh;
    fresh.reserve(entries.size());
    for (const auto& e : entries) {
        if (!fresh.empty() && fresh.back().pathHash == e.pathHash) {
            fresh.back() = e;
        } else {
            fresh.push_back(e);
        }
    }
    std::vector<PackageIndexEntry> merged;
    merged.reserve(index_.size() + fresh.size());
    auto oldIt = index_.begin();
    for (const auto& e : fresh) {
        while (oldIt != index_.end() && oldIt->pathHash < e.pathHash) merged.push_back(*oldIt++);
        if (oldIt != index_.end() && oldIt->pathHash == e.pathHash) ++oldIt;
        merged.push_back(e);
    }
    merged.insert(merged.end(), oldIt, index_.end());
    index_ = std::move(merged);

    for (auto& dir : dirs) {
        auto it = std::lower_bound(dirs_.begin(), dirs_.end(), dir.hash,
                                   [](const auto& d, std::uint32_t h) { return d.first < h; });
        if (it == dirs_.end() || it->first != dir.hash) {
            dirs_.insert(it, {dir.hash, std::move(dir.names)});
            continue;
        }
        std::vector<std::string> both;
        both.reserve(it->second.size() + dir.names.size());
        std::set_union(it->second.begin(), it->second.end(), dir.names.begin(), dir.names.end(),
                       std::back_inserter(both));
        it->second = std::move(both);
    }

    const std::size_t sep = platform::text::LastPathSeparator(path);
    std::string dir = sep == std::string::npos ? std::string() : std::string(path, sep);
    relativePrefix_ = sep == std::string::npos ? 0 : static_cast<std::uint32_t>(sep + 1);
    relativeFolder_ = dir;
    std::string absolute;
    if (!dir.empty() && IsPathSeparator(dir[0])) {
        absolute = dir;
    } else {
        std::string folder = ProgramFolder();
        absolute = FromOsName(folder).value_or(folder);
        if (!dir.empty()) absolute += "/" + dir;
    }
    std::vector<std::string> parts;
    if (ResolveLexically(absolute.data(), absolute.size(), parts)) {
        absoluteFolder_ = "/" + JoinPath(parts, '/');
    } else {
        absoluteFolder_ = absolute;
    }
    absolutePrefix_ = static_cast<std::uint32_t>(absoluteFolder_.size() + 1);

    names_.emplace_back(path);
    auto os = ToOsPath(path);
    streams_.push_back(os ? platform::fs::OpenRegularFileStream(os->c_str()) : nullptr);
    return true;
}

PackageSet::PathForm PackageSet::Classify(const char* path, std::size_t len) const {
    if (len >= 2 && path[1] == ':') return PathForm::kForeignAbsolute;
    if (len >= 2 && path[0] == '\\' && path[1] == '\\') return PathForm::kForeignAbsolute;
    if (len >= 1 && path[0] == '/') return PathForm::kAbsolute;
    if (len >= 2 && path[0] == '.' && IsPathSeparator(path[1])) return PathForm::kDotRelative;
    return PathForm::kRelative;
}

bool PackageSet::PackageRelative(const char* path, std::size_t len, std::string& out) const {
    switch (Classify(path, len)) {
        case PathForm::kForeignAbsolute:
            return false;  // drive letters and shares name nothing on this system
        case PathForm::kAbsolute:
            if (absolutePrefix_ == 0 || len <= absolutePrefix_ ||
                !SamePathText(path, absoluteFolder_.data(), absolutePrefix_ - 1) ||
                !IsPathSeparator(path[absolutePrefix_ - 1])) {
                return false;
            }
            out.assign(path + absolutePrefix_, len - absolutePrefix_);
            return true;
        case PathForm::kDotRelative:
            if (len < 2 + std::size_t{relativePrefix_}) return false;
            if (relativePrefix_ > 0 &&
                (!SamePathText(path + 2, relativeFolder_.data(), relativePrefix_ - 1) ||
                 !IsPathSeparator(path[1 + relativePrefix_]))) {
                return false;
            }
            out.assign(path + 2 + relativePrefix_, len - 2 - relativePrefix_);
            return true;
        case PathForm::kRelative:
            out.assign(path, len);
            return true;
    }
    return false;
}

std::uint32_t PackageSet::HashPackagePath(const char* path) const {
    if (path == nullptr || path[0] == '\0') return 0;
    const std::size_t len = std::strlen(path);
    switch (Classify(path, len)) {
        case PathForm::kForeignAbsolute:
            if (len > absolutePrefix_) return HashPath(path + absolutePrefix_, len - absolutePrefix_);
            break;
        case PathForm::kAbsolute: {
            std::string rel;
            if (PackageRelative(path, len, rel)) return HashPath(rel.data(), rel.size());
            break;
        }
        case PathForm::kDotRelative: {
            std::size_t skip = std::min(len, 2 + std::size_t{relativePrefix_});
            return HashPath(path + skip, len - skip);
        }
        case PathForm::kRelative:
            break;
    }
    return HashPath(path, len);
}

const PackageIndexEntry* PackageSet::Find(const char* path) const {
    if (path == nullptr || path[0] == '\0') return nullptr;
    const std::uint32_t stored = 0u - HashPackagePath(path);
    auto it = std::lower_bound(index_.begin(), index_.end(), stored,
                               [](const PackageIndexEntry& e, std::uint32_t h) { return e.pathHash < h; });
    return it != index_.end() && it->pathHash == stored ? &*it : nullptr;
}

const std::string& PackageSet::GetPackageName(std::uint32_t number) const {
    static const std::string kNone;
    return number < names_.size() ? names_[number] : kNone;
}

bool PackageSet::FindDirectory(const char* path, NameIterator& begin, NameIterator& end) const {
    if (path == nullptr) return false;
    if (path[0] == '.' && IsPathSeparator(path[1])) path += 2;
    const std::uint32_t hash = HashDirectoryPath(path, std::strlen(path));
    if (hash == 0) return false;
    auto it = std::lower_bound(dirs_.begin(), dirs_.end(), hash,
                               [](const auto& d, std::uint32_t h) { return d.first < h; });
    if (it == dirs_.end() || it->first != hash) return false;
    begin = it->second.begin();
    end = it->second.end();
    return true;
}

void PackageSet::AddResourceDirectory(const char* path) {
    if (path == nullptr) return;
    const std::size_t len = std::strlen(path);
    std::string rel;
    std::vector<std::string> parts;
    // Entries are kept as resolved components, so "a/./b", "A\\B" and "a//b/" register one
    // directory and a registration can never reach above the package folder.
    if (!PackageRelative(path, len, rel) || !ResolveLexically(rel.data(), rel.size(), parts) ||
        parts.empty()) {
        return;
    }
    for (auto& part : parts) part = platform::text::AsciiLower(part);
    if (JoinPath(parts, '\\').size() > kMaxPathLength) return;
    std::unique_lock lock(whitelistMutex_);
    if (std::find(whitelist_.begin(), whitelist_.end(), parts) == whitelist_.end()) {
        whitelist_.push_back(std::move(parts));
    }
}

bool PackageSet::IsLooseFileAllowed(const char* path, std::uint32_t length) const {
    if (path == nullptr || length == 0) return false;
    const std::size_t len = strnlen(path, length);
    if (len == 0) return false;
    if (HashPath(path, std::min<std::size_t>(len, 4)) == kRefusedLoosePrefixHash) return false;
    std::string rel;
    std::vector<std::string> parts;
    if (!PackageRelative(path, len, rel) || !ResolveLexically(rel.data(), rel.size(), parts) ||
        parts.empty()) {
        return false;
    }
    const std::string resolved = JoinPath(parts, '\\');
    if (HashPath(resolved.data(), std::min<std::size_t>(resolved.size(), 4)) == kRefusedLoosePrefixHash) {
        return false;
    }
    std::vector<std::string> lower = parts;
    for (auto& part : lower) part = platform::text::AsciiLower(part);
    // Registered directories that hold the path by whole components ("bgm/extra" holds
    // "bgm/extra/a.ogg", never "bgm/extrafoo/a.ogg" or "bgm/extra.ogg"), as component counts.
    std::vector<std::size_t> holders;
    {
        std::shared_lock lock(whitelistMutex_);
        for (const auto& dir : whitelist_) {
            if (lower.size() > dir.size() && std::equal(dir.begin(), dir.end(), lower.begin())) {
                holders.push_back(dir.size());
            }
        }
    }
    if (holders.empty()) return false;
    // Where the file really is: a symbolic link must lead neither out of the program folder nor
    // out of the registered directory. The directory is found the way the path itself is, in the
    // path's own spelling.
    auto os = ToOsPath(std::string(path, len).c_str());
    if (!os) return false;
    const std::string real = RealLocation(*os);
    if (!LiesBelow(real, RealLocation(ProgramFolder()))) return false;
    const std::string base(path, len - rel.size());
    for (const std::size_t count : holders) {
        const std::vector<std::string> dir(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        auto folder = ToOsPath((base + JoinPath(dir, '/')).c_str());
        if (folder && LiesBelow(real, RealLocation(*folder))) return true;
    }
    return false;
}

}  // namespace ZQ4
