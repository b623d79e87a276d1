// Log lines for refused files; see load_log.h.
#include "framework/load_log.h"

#include <string>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace ZQ4 {

void LogUnloadedFile(const char* kind, const char* path) {
    if (!platform::log::Enabled() || path == nullptr) return;
    const std::string name = platform::text::Cp932ToUtf8(path).value_or(path);
    platform::log::Write("%s \"%s\" did not load: damaged, cut short or not a %s this program reads", kind,
                         name.c_str(), kind);
}

}  // namespace ZQ4
