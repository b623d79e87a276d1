// Diagnostic log to stderr, off unless asked for.
#include "platform/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform::log {

namespace {
std::atomic<bool> g_enabled{false};
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;
}  // namespace

void InitFromCommandLine(int argc, const char* const* argv) {
    bool on = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--log") == 0) on = true;
    }
    const char* env = std::getenv("QAVRIN_LOG");
    if (env && std::strcmp(env, "1") == 0) on = true;
    if (on) SetEnabled(true);
}

bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }

void SetEnabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

void WriteText(std::string_view text) {
    if (!Enabled()) return;
    WriteAlways(text);
}

void WriteAlways(std::string_view text) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

void Write(const char* format, ...) {
    if (!Enabled()) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    WriteText(text);
}

void SetSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace platform::log
