// The table of distinct script errors and their repeat counts, and the record of the last raise.
#include "app/core/script_errors.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/core/script_host.h"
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
std::unordered_map<std::string, std::size_t> g_perPlace;  // distinct messages seen from a place
bool g_limitNoted = false;

bool PowerOfTen(std::uint64_t n) {
    if (n < 10) return false;
    while (n % 10 == 0) n /= 10;
    return n == 1;
}

std::string AgainLine(const Counted& c, std::uint64_t times) {
    return c.summary + " again " + std::to_string(times) + (times == 1 ? " time" : " times");
}

// The last raise the handler recorded on this thread; serial counts the raises recorded. caught: a
// script's try caught it since, so it names no failure.
struct Raised {
    std::string message;
    std::string place;
    std::string stack;
    std::uint64_t serial = 0;
    bool caught = false;
};

Raised& ThisThreadsRaise() {
    thread_local Raised raised;
    return raised;
}

const Raised* RaiseSince(const std::string& message, std::uint64_t mark) {
    const Raised& r = ThisThreadsRaise();
    return r.serial > mark && !r.caught && r.message == message ? &r : nullptr;
}

}  // namespace

bool NoteScriptError(const std::string& key, const std::string& place, const std::string& summary) {
    std::string line;
    {
        std::lock_guard lock(g_reportsMutex);
        auto it = g_index.find(key);
        if (it == g_index.end()) {
            const bool log = platform::log::Enabled();
            auto from = g_perPlace.find(place);
            if (!log && from != g_perPlace.end() && from->second >= kDistinctPerPlace) {
                // A place that prints no more keeps no more messages: it never fills the table
                // that other places' first errors need.
                if (from->second > kDistinctPerPlace) return false;
                ++from->second;
                line = "more than " + std::to_string(kDistinctPerPlace) + " distinct script errors from " +
                       place + ": the rest from there are printed with --log";
            } else if (g_errors.size() >= kDistinctLimit) {
                if (log) return true;
                if (g_limitNoted) return false;
                g_limitNoted = true;
                line = "more than " + std::to_string(kDistinctLimit) +
                       " distinct script errors: the rest are shown with --log";
            } else {
                g_index.emplace(key, g_errors.size());
                g_errors.push_back({summary, 1, 1});
                if (from == g_perPlace.end())
                    g_perPlace.emplace(place, 1);
                else
                    ++from->second;
                return true;
            }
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

void ResetScriptErrors() {
    std::lock_guard lock(g_reportsMutex);
    g_errors.clear();
    g_index.clear();
    g_perPlace.clear();
    g_limitNoted = false;
    ThisThreadsRaise() = {};
}

std::string CutScriptErrorMessage(std::string message) {
    if (message.size() <= kScriptErrorMessageLimit) return message;
    const std::size_t whole = message.size();
    platform::text::CutUtf8(message, kScriptErrorMessageLimit);
    message += "... (cut: " + std::to_string(whole) + " bytes in all)";
    return message;
}

void RecordScriptRaise(std::string message, std::string place, std::string stack, bool passedOn) {
    Raised& r = ThisThreadsRaise();
    message = CutScriptErrorMessage(std::move(message));
    if (passedOn && r.serial != 0 && !r.caught && r.message == message)
        return;  // the first raise names the place
    r.message = std::move(message);
    r.place = std::move(place);
    r.stack = std::move(stack);
    r.caught = false;
    ++r.serial;
}

void ScriptRaiseCaught() {
    ThisThreadsRaise().caught = true;
}

std::uint64_t ScriptRaiseMark() {
    return ThisThreadsRaise().serial;
}

std::string RaisedPlace(const std::string& message, std::uint64_t mark) {
    const Raised* r = RaiseSince(CutScriptErrorMessage(message), mark);
    return r ? r->place : std::string();
}

void ReportScriptFailure(const std::string& context, const std::string& failure, std::uint64_t mark,
                         HSQUIRRELVM v) noexcept {
    try {
        const std::string message = CutScriptErrorMessage(failure);
        if (const Raised* r = RaiseSince(message, mark)) {
            const std::string summary = "script runtime error: " + message;
            if (!NoteScriptError(r->place + "\n" + message, r->place, summary + " (" + r->place + ")")) return;
            WriteScriptErrorReport(summary + "\n" + (context.empty() ? "" : context + "\n") + r->stack);
            return;
        }
        // A failure the handler did not record (a wrong parameter count found before the call, a
        // C++ exception): the same rule of first occurrences, keyed by what was called and the
        // script line that made the call (the innermost script frame), where there is one.
        const std::string from = v != nullptr ? ScriptFramePlace(v) : std::string();
        const std::string place = from.empty() ? context : from;
        std::string text = context + ": " + message;
        if (!NoteScriptError(context + "\n" + place + "\n" + message, place,
                             from.empty() ? text : text + " (" + from + ")"))
            return;
        text += "\n";
        if (v != nullptr) text += ScriptTraceback(v);
        WriteScriptErrorReport(text);
    } catch (...) {
        // Out of memory while reporting: the failure stays unreported rather than escaping.
    }
}

}  // namespace Varnok
