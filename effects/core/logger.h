// Kv::sLogger: the effects library's log. With an empty name it is disabled and writes nothing;
// otherwise every line goes to the diagnostic log, standard output and "<name>.log" (opened for
// appending per line, so a crash loses nothing). Texts are UTF-8. Any thread may write.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "effects/core/object.h"

namespace Kv {

class sLogger : public Singleton {
public:
    static constexpr std::size_t kMaxLine = 511;
    static constexpr std::uint32_t kMaxErrors = 3;

    explicit sLogger(std::string_view name);
    ~sLogger() override;

    static sLogger* Instance() { return instance_; }

    void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Only the first three errors are written; later ones take no line number.
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The formatted text as it is, without line number or time.
    void Raw(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes at most 511 bytes of text verbatim (never used as a format).
    void WriteLogLine(std::string_view text);

    bool Enabled() const { return !fileName_.empty(); }
    const std::string& FileName() const { return fileName_; }
    std::uint32_t LineNumber() const { return lineNumber_.load(); }
    std::uint32_t ErrorCount() const { return errorCount_.load(); }

private:
    void Line(const char* kind, const char* format, va_list args);

    static inline sLogger* instance_ = nullptr;
    std::string fileName_;
    std::atomic<std::uint32_t> lineNumber_{0};
    std::atomic<std::uint32_t> errorCount_{0};
};

// The current UTC time of the system clock as "hh:mm:ss".
std::string LogTimeText();

}  // namespace Kv
