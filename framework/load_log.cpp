// Lines for refused files; see load_log.h.
#include "framework/load_log.h"

#include <string>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace ZQ4 {

namespace {

std::string UnloadedLine(const char* kind, const char* path) {
    const std::string name = platform::text::Cp932ToUtf8OrAsIs(path);
    return std::string(kind) + " \"" + name + "\" did not load: damaged, cut short or not a " + kind +
           " this program reads";
}

}  // namespace

void ReportUnloadedFile(const char* kind, const char* path) {
    if (path == nullptr) return;
    platform::log::WriteDataMistakeText(UnloadedLine(kind, path));
}

void LogUnloadedFile(const char* kind, const char* path) {
    if (!platform::log::Enabled() || path == nullptr) return;
    platform::log::WriteText(UnloadedLine(kind, path));
}

}  // namespace ZQ4
