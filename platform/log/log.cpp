// Diagnostic log to stderr, off unless asked for.
#include "platform/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/text/text.h"

namespace platform::log {

namespace {
// Relaxed order is enough, since only the flag itself is read and no other data is published with
// it.
std::atomic<bool> g_enabled{false};
std::mutex g_mutex;
std::function<void(std::string_view)> g_sink;

// Data mistake lines already written; its own lock, as WriteAlways takes g_mutex.
std::mutex g_mistakesMutex;
// Holds at most kDataMistakeLimit lines.
std::unordered_set<std::string> g_mistakes;
// Set once the single note about lines past the cap has been written; ForgetDataMistakes clears
// it.
bool g_mistakeLimitNoted = false;
std::unordered_set<std::string> g_once;  // WriteOnce's lines, under g_mistakesMutex

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it uses a copy because a va_list cannot be reused once
    // vsnprintf has consumed it. The buffer gets one extra byte for the terminating NUL, which is
    // trimmed afterwards. A negative or zero count gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    return text;
}

// Cuts a line to kDataMistakeLineBytes with a mark, at a UTF-8 character boundary.
std::string Bounded(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Trailing line ends are stripped first, so "x\n" and "x" count as the same line.
    if (text.size() <= kDataMistakeLineBytes) return std::string(text);
    static constexpr std::string_view kMark = "... (cut)";
    std::string line(text);
    // The cut leaves room for the nine-byte mark, so a line of 4104 bytes is cut to 4087 bytes and
    // then marked.
    platform::text::CutUtf8(line, kDataMistakeLineBytes - kMark.size());
    line += kMark;
    return line;
}
}  // namespace

void InitFromCommandLine(int argc, const char* const* argv) {
    bool on = false;
    for (int i = 1; i < argc; ++i) {
        // argv[0] is skipped, and "--log" may stand anywhere after it.
        if (argv[i] && std::strcmp(argv[i], "--log") == 0) on = true;
    }
    const char* env = std::getenv("QAVRIN_LOG");
    // Only exactly "1" counts; "0" or any other value leaves the log as it is.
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
    // A newline is added only when missing, so text that ends with one is not doubled.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    // One lock around each whole line keeps lines from different threads from interleaving.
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
    const std::string text = Format(format, args);
    va_end(args);
    WriteText(text);
}

void WriteDataMistake(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    WriteDataMistakeText(text);
}

void WriteDataMistakeText(std::string_view text) {
    std::string line = Bounded(text);
    {
        std::lock_guard lock(g_mistakesMutex);
        // A line already remembered writes nothing, whether or not the log is on.
        if (g_mistakes.count(line) != 0) return;
        // Past the cap, with the log on, new lines are written every time and never remembered.
        // With the log off, the first new line is swapped for one note and later ones are dropped.
        if (g_mistakes.size() < kDataMistakeLimit) {
            g_mistakes.insert(line);
        } else if (!Enabled()) {
            // Not remembered, so not written: only one line says the rest are left out.
            if (g_mistakeLimitNoted) return;
            g_mistakeLimitNoted = true;
            line = "more than " + std::to_string(kDataMistakeLimit) +
                   " distinct mistakes in the game's data: the rest are shown with --log";
        }
    }
    // The write happens after g_mistakesMutex is released, so the two locks are never held
    // together.
    WriteAlways(line);
}

void WriteOnce(std::string_view text) {
    if (!Enabled()) return;
    std::string line = Bounded(text);
    {
        std::lock_guard lock(g_mistakesMutex);
        if (g_once.count(line) != 0) return;
        // Past the cap a line is still written but not remembered, so its repeats are written too.
        if (g_once.size() < kDataMistakeLimit) g_once.insert(line);
    }
    WriteAlways(line);
}

void ForgetDataMistakes() {
    std::lock_guard lock(g_mistakesMutex);
    g_mistakes.clear();
    g_once.clear();
    // Clearing the flag lets the note about the cap appear again after a reset.
    g_mistakeLimitNoted = false;
}

void SetSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace platform::log
