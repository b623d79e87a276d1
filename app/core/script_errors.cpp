// The table of distinct script errors and their repeat counts.
#include "app/core/script_errors.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/log/log.h"

namespace Varnok {

namespace {

// A game that makes a new message every step (a counter in the text) must not grow the table
// without end.
constexpr std::size_t kDistinctLimit = 1000;

struct Counted {
    std::string summary;
    std::uint64_t seen = 0;
    std::uint64_t summarised = 1;  // occurrences accounted for by lines already printed
};

std::mutex g_reportsMutex;
std::vector<Counted> g_errors;  // in the order first seen
std::unordered_map<std::string, std::size_t> g_index;
bool g_limitNoted = false;
bool g_holding = false;
std::string g_held;

bool PowerOfTen(std::uint64_t n) {
    if (n < 10) return false;
    while (n % 10 == 0) n /= 10;
    return n == 1;
}

std::string AgainLine(const Counted& c, std::uint64_t times) {
    return c.summary + " again " + std::to_string(times) + (times == 1 ? " time" : " times");
}

}  // namespace

bool NoteScriptError(const std::string& key, const std::string& summary) {
    std::string line;
    {
        std::lock_guard lock(g_reportsMutex);
        auto it = g_index.find(key);
        if (it == g_index.end()) {
            if (g_errors.size() < kDistinctLimit) {
                g_index.emplace(key, g_errors.size());
                g_errors.push_back({summary, 1, 1});
                return true;
            }
            if (platform::log::Enabled()) return true;
            if (g_limitNoted) return false;
            g_limitNoted = true;
            line = "more than " + std::to_string(kDistinctLimit) +
                   " distinct script errors: the rest are shown with --log";
        } else {
            Counted& c = g_errors[it->second];
            ++c.seen;
            if (!platform::log::Enabled() || !PowerOfTen(c.seen)) return false;
            line = AgainLine(c, c.seen - c.summarised);
            c.summarised = c.seen;
        }
    }
    WriteScriptErrorReport(line);
    return false;
}

void WriteScriptErrorReport(const std::string& text) {
    {
        std::lock_guard lock(g_reportsMutex);
        if (g_holding && !platform::log::Enabled()) {
            g_held += text;
            if (!text.empty() && text.back() != '\n') g_held += '\n';
            return;
        }
    }
    platform::log::WriteAlways(text);
}

void SummariseRepeatedScriptErrors() {
    if (!platform::log::Enabled()) return;
    std::string text;
    {
        std::lock_guard lock(g_reportsMutex);
        for (Counted& c : g_errors) {
            if (c.seen == c.summarised) continue;
            text += AgainLine(c, c.seen - c.summarised) + "\n";
            c.summarised = c.seen;
        }
    }
    if (!text.empty()) platform::log::WriteAlways(text);
}

void HoldScriptErrorReports() {
    std::lock_guard lock(g_reportsMutex);
    g_holding = true;
}

void ReleaseScriptErrorReports(bool print) {
    std::string text;
    {
        std::lock_guard lock(g_reportsMutex);
        g_holding = false;
        text.swap(g_held);
    }
    if (print && !text.empty()) platform::log::WriteAlways(text);
}

void ResetScriptErrors() {
    std::lock_guard lock(g_reportsMutex);
    g_errors.clear();
    g_index.clear();
    g_limitNoted = false;
    g_holding = false;
    g_held.clear();
    LastRaisedScriptError() = {};
}

RaisedScriptError& LastRaisedScriptError() {
    thread_local RaisedScriptError last;
    return last;
}

}  // namespace Varnok
