// Lines for refused and missing files; see load_log.h.
#include "framework/load_log.h"

#include <string>

#include "framework/package_reader.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace ZQ4 {

namespace {

std::string UnloadedLine(const char* kind, const char* path) {
    // The path is stored as CP932, as the game named it, and is converted only for the text of the
    // line.
    const std::string name = platform::text::Cp932ToUtf8OrAsIs(path);
    // For example, kind "mesh" and path "a.msh" give: mesh "a.msh" did not load: damaged, cut
    // short or not a mesh this program reads.
    return std::string(kind) + " \"" + name + "\" did not load: damaged, cut short or not a " + kind +
           " this program reads";
}

}  // namespace

void ReportUnloadedFile(const char* kind, const char* path) {
    // This is the one function here that does not check platform::log::Enabled(), so the
    // data-mistake line is written whether or not the log is on.
    if (path == nullptr) return;
    platform::log::WriteDataMistakeText(UnloadedLine(kind, path));
}

void LogUnloadedFile(const char* kind, const char* path) {
    if (!platform::log::Enabled() || path == nullptr) return;
    platform::log::WriteOnce(UnloadedLine(kind, path));
}

void LogMissingFile(const char* kind, const char* path, const PackageSet* set) {
    if (!platform::log::Enabled() || path == nullptr) return;
    platform::log::WriteOnce(
        std::string(kind) + " \"" + platform::text::Cp932ToUtf8OrAsIs(path) +
        "\" cannot be read: " + (set != nullptr ? "not in the packages" : "no such file"));
}

void LogUnreadFile(const char* kind, const char* path, const PackageSet* set) {
    if (!platform::log::Enabled() || path == nullptr) return;
    PackageReader probe;
    // This second reader is opened only to tell a missing file from a refused one, and only when
    // the log is on; its Open result alone picks which line is written.
    if (probe.Open(path, set))
        LogUnloadedFile(kind, path);
    else
        LogMissingFile(kind, path, set);
}

}  // namespace ZQ4
