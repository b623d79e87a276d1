// Package and disk listings by regular expression; see file_enumerator.h.
// g++ 12 sees uninitialised std::function members inside <regex> (a false positive at -O1).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "framework/file_enumerator.h"

#include <cstring>

#include "framework/file_hooks.h"
#include "framework/package_set.h"
#include "platform/text/text.h"

namespace ZQ4 {

bool FileEnumerator::Matches(const std::string& name) {
    if (!pattern_) return true;
    try {
        return std::regex_match(name, *pattern_);
    } catch (const std::regex_error&) {
        return false;  // too complex for this name: not a match
    }
}

bool FileEnumerator::FindFirst(const char* directory, const char* pattern, const PackageSet* set) {
    path_.clear();
    set_ = set;
    iterator_.reset();
    pattern_.reset();
    if (directory == nullptr) return false;
    if (pattern != nullptr) {
        try {
            pattern_.emplace(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            set_ = nullptr;  // a pattern from a script that is no expression: a clean false
            return false;
        }
    }
    directory_ = directory;
    if (set_ != nullptr) {
        if (!set_->FindDirectory(directory, cursor_, end_)) {
            set_ = nullptr;
            return false;
        }
        if (!platform::text::EndsWithPathSeparator(directory_)) directory_ += '/';
        return WalkPackage();
    }
    auto os = ToOsPath(directory);
    std::error_code ec;
    if (!os || !std::filesystem::is_directory(*os, ec)) return false;
    auto it = std::make_shared<std::filesystem::directory_iterator>(*os, ec);
    if (ec) return false;
    iterator_ = std::move(it);
    return WalkDisk();
}

bool FileEnumerator::FindNext() {
    if (set_ != nullptr) {
        if (cursor_ == end_) return false;
        ++cursor_;
        return WalkPackage();
    }
    if (!iterator_ || *iterator_ == std::filesystem::directory_iterator()) return false;
    std::error_code ec;
    iterator_->increment(ec);
    if (ec) {
        iterator_.reset();
        return false;
    }
    return WalkDisk();
}

bool FileEnumerator::WalkPackage() {
    for (; cursor_ != end_; ++cursor_) {
        if (Matches(*cursor_)) {
            path_ = directory_ + *cursor_;
            return true;
        }
    }
    return false;
}

bool FileEnumerator::WalkDisk() {
    const std::filesystem::directory_iterator done;
    std::error_code ec;
    for (; *iterator_ != done; iterator_->increment(ec)) {
        if (ec) break;
        const auto& entry = **iterator_;
        if (entry.is_directory(ec)) continue;
        // Names reach scripts as CP932; a name with no CP932 form cannot be opened by them.
        auto name = FromOsName(entry.path().filename().string());
        if (!name || !Matches(*name)) continue;
        path_ = directory_;
        if (!path_.empty() && !platform::text::EndsWithPathSeparator(path_)) path_ += '/';
        path_ += *name;
        return true;
    }
    return false;
}

std::string WildcardToRegex(const std::string& wildcard) {
    std::string out = "^";
    for (std::size_t i = 0; i < wildcard.size(); ++i) {
        const char c = wildcard[i];
        const auto u = static_cast<unsigned char>(c);
        if (platform::text::IsLeadByte(u) && i + 1 < wildcard.size()) {
            out += c;
            const char trail = wildcard[++i];
            if (std::strchr("\\^$.|?*+()[]{}/-", trail) != nullptr) out += '\\';
            out += trail;
        } else if (c == '*') {
            if (i > 0 && wildcard[i - 1] == '*') continue;  // "**" is "*"; a run would backtrack
            out += "[\\s\\S]*";
        } else if (c == '?') {
            // One character: a lead byte and its trail, or one single-byte character.
            out += "(?:[\\x81-\\x9F\\xE0-\\xFC][\\s\\S]|[\\s\\S])";
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += '[';
            out += platform::text::AsciiToLower(c);
            out += platform::text::AsciiToUpper(c);
            out += ']';
        } else if ((c >= '0' && c <= '9') || u >= 0x80) {
            out += c;
        } else {
            out += '\\';
            out += c;
        }
    }
    out += '$';
    return out;
}

}  // namespace ZQ4
