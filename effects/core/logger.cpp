// The effects library's log file.
#include "effects/core/logger.h"

#include <cstdio>
#include <ctime>

#include "effects/core/format.h"
#include "platform/log/log.h"

namespace Kv {

namespace {

std::tm UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts;
}

constexpr const char* kRule = "=========================================================";

}  // namespace

std::string LogTimeText() {
    const std::tm t = UtcNow();
    return FormatString("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
}

sLogger::sLogger(std::string_view name) {
    // The instance is registered even for an empty name, which leaves fileName_ empty and writes
    // no banner.
    instance_ = this;
    if (name.empty()) return;
    fileName_ = std::string(name) + ".log";
    // "w" empties any earlier log. The file is closed at once because each line reopens it for
    // appending.
    std::FILE* file = std::fopen(fileName_.c_str(), "w");
    if (file == nullptr) {
        // The logger stays enabled: each later line tries the file again.
        platform::log::WriteText("ログファイルが作成できませんでした");
        return;
    }
    std::fclose(file);
    const std::tm t = UtcNow();
    Raw("%s\n\t%.*s\nCompiled : %s %s\nExecute : %4d/%02d/%02d %02d:%02d:%02d\n%s\n", kRule,
        static_cast<int>(name.size()), name.data(), __DATE__, __TIME__, t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, kRule);
}

sLogger::~sLogger() {
    // Only a logger that is still the registered instance clears it, so destroying an older logger
    // does not unregister a newer one.
    if (instance_ == this) instance_ = nullptr;
}

void sLogger::Info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line("ログ", format, args);
    va_end(args);
}

void sLogger::Warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line("警告", format, args);
    va_end(args);
}

void sLogger::Error(const char* format, ...) {
    if (!Enabled()) return;
    // Every call counts, so the call numbered kMaxErrors + 1 and all later calls write nothing.
    if (errorCount_.fetch_add(1) + 1 > kMaxErrors) return;
    va_list args;
    va_start(args, format);
    Line("エラ-", format, args);
    va_end(args);
}

void sLogger::Raw(const char* format, ...) {
    if (!Enabled()) return;
    va_list args;
    va_start(args, format);
    // Raw adds no prefix and no line end.
    WriteLogLine(FormatLimited(kMaxLine, format, args));
    va_end(args);
}

void sLogger::Line(const char* kind, const char* format, va_list args) {
    if (!Enabled()) return;
    const std::string message = FormatLimited(kMaxLine, format, args);
    const std::uint32_t number = lineNumber_.fetch_add(1);
    WriteLogLine(FormatString("[%s #%03u](%s) %s\n", kind, number, LogTimeText().c_str(), message.c_str()));
}

void sLogger::WriteLogLine(std::string_view text) {
    if (!Enabled()) return;
    std::string line(text);
    if (line.size() > kMaxLine) {
        // A cut line keeps its line end, so the next line starts on a line of its own.
        const bool lineEnd = line.back() == '\n';
        // A cut line gets kMaxLine - 1 bytes plus the '\n', which is still at most kMaxLine bytes
        // in total.
        CutUtf8(line, lineEnd ? kMaxLine - 1 : kMaxLine);
        if (lineEnd) line += '\n';
    }
    // Holding the lock across all three outputs keeps lines from different threads from mixing.
    std::lock_guard lock(Mutex());
    platform::log::WriteText(line);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // The file is reopened for each line, so a failed open loses only that line and is tried again
    // on the next one.
    std::FILE* file = std::fopen(fileName_.c_str(), "a");
    if (file == nullptr) {
        platform::log::WriteText("ログファイルが開けません");
        return;
    }
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace Kv
