// The table of distinct script errors and their repeat counts.
#include "app/core/script_errors.h"

#include <squirrel.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/log/log.h"
#include "platform/text/text.h"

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

// The raise recorded on this thread and not yet reported or dropped.
struct Raised {
    std::string message;
    std::string place;
    std::string stack;
    SQUnsignedInteger caught = 0;  // the VM's count of caught errors when it was raised
    bool pending = false;
};

Raised& ThisThreadsRaise() {
    thread_local Raised raised;
    return raised;
}

// Pending, and no script has caught it since.
bool Uncaught(const Raised& r) {
    return r.pending && r.caught == sqx_caughterrors();
}

// Prints the raise's report when it is the first of its kind; the raise is no longer pending.
void ReportRaise(Raised& r, const std::string& context) {
    r.pending = false;
    const std::string summary = "script runtime error: " + r.message;
    if (!NoteScriptError(r.place + "\n" + r.message, summary + " (" + r.place + ")")) return;
    WriteScriptErrorReport(summary + "\n" + (context.empty() ? "" : context + "\n") + r.stack);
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
    ThisThreadsRaise() = {};
}

std::string CutScriptErrorMessage(std::string message) {
    if (message.size() <= kScriptErrorMessageLimit) return message;
    const std::size_t whole = message.size();
    platform::text::CutUtf8(message, kScriptErrorMessageLimit);
    message += "... (cut: " + std::to_string(whole) + " bytes in all)";
    return message;
}

void RecordScriptRaise(std::string message, std::string place, std::string stack) {
    Raised& r = ThisThreadsRaise();
    message = CutScriptErrorMessage(std::move(message));
    if (Uncaught(r)) {
        if (r.message == message) return;  // passed on by a native: the first raise names the place
        ReportRaise(r, "");
    }
    r.message = std::move(message);
    r.place = std::move(place);
    r.stack = std::move(stack);
    r.caught = sqx_caughterrors();
    r.pending = true;
}

bool ReportRaisedScriptError(const std::string& message, const std::string& context, std::string* place) {
    Raised& r = ThisThreadsRaise();
    if (!Uncaught(r)) {
        r.pending = false;
        return false;
    }
    if (r.message != message) {
        ReportRaise(r, "");
        return false;
    }
    if (place) *place = r.place;
    ReportRaise(r, context);
    return true;
}

void FlushRaisedScriptError() noexcept {
    Raised& r = ThisThreadsRaise();
    if (!Uncaught(r)) {
        r.pending = false;
        return;
    }
    try {
        ReportRaise(r, "");
    } catch (...) {
        // Out of memory while reporting: the report is lost rather than escaping a guard.
        r.pending = false;
    }
}

}  // namespace Varnok
