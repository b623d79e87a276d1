// Where dropped script failures go.
#include "script/sqrat/dropped_failure.h"

#include <atomic>

namespace Sqrat {

namespace {

// Each hook is null until a sink is installed, and each is stored and loaded on its own.
std::atomic<std::uint64_t (*)()> g_mark{nullptr};
std::atomic<void (*)(const std::string&, const std::string&, std::uint64_t, HSQUIRRELVM)> g_report{nullptr};
std::atomic<void (*)(const std::string&, const std::string&)> g_compileFailure{nullptr};

}  // namespace

// A null field in the sink uninstalls that hook.
void SetDroppedFailureSink(const DroppedFailureSink& sink) {
    g_mark.store(sink.mark, std::memory_order_release);
    g_report.store(sink.report, std::memory_order_release);
    g_compileFailure.store(sink.compileFailure, std::memory_order_release);
}

std::uint64_t ScriptRaiseMark() {
    auto mark = g_mark.load(std::memory_order_acquire);
    // With no mark hook installed, every mark is 0.
    return mark ? mark() : 0;
}

void ReportDroppedFailure(const std::string& context, const std::string& message, std::uint64_t mark,
                          HSQUIRRELVM v) noexcept {
    // Loaded once, so the null check and the call use the same pointer even if the sink is
    // replaced meanwhile.
    auto report = g_report.load(std::memory_order_acquire);
    if (report == nullptr) return;
    try {
        report(context, message, mark, v);
    } catch (...) {
        // Out of memory while reporting: the report is lost rather than escaping into the VM.
    }
}

void ReportDroppedCompileFailure(const std::string& context, const std::string& message) noexcept {
    auto report = g_compileFailure.load(std::memory_order_acquire);
    if (report == nullptr) return;
    // As in ReportDroppedFailure, anything the hook throws is swallowed, keeping this function
    // noexcept.
    try {
        report(context, message);
    } catch (...) {
    }
}

}  // namespace Sqrat
