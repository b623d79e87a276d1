// The reports of dropped script failures (script/sqrat/dropped_failure.h) and the data mistake
// lines (platform/log), kept for a test to check while an object of DroppedReports lives.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"
#include "script/sqrat/dropped_failure.h"

namespace acttest {

class DroppedReports {
public:
    DroppedReports() {
        Lines().clear();
        Sqrat::SetDroppedFailureSink({&Mark, &Report, &CompileFailure});
        platform::log::ForgetDataMistakes();
        platform::log::SetSink([](std::string_view text) {
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            Lines().push_back("data: " + std::string(text));
        });
    }
    ~DroppedReports() {
        Sqrat::SetDroppedFailureSink({});
        platform::log::SetSink({});
        platform::log::ForgetDataMistakes();
    }
    DroppedReports(const DroppedReports&) = delete;
    DroppedReports& operator=(const DroppedReports&) = delete;

    // One line per report since the last Take: "runtime: <context>: <message>",
    // "compile: <context>: <message>" or "data: <line>", joined with newlines.
    std::string Take() {
        std::string all;
        for (const std::string& line : Lines()) all += (all.empty() ? "" : "\n") + line;
        Lines().clear();
        return all;
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::uint64_t Mark() { return 0; }
    static void Report(const std::string& context, const std::string& message, std::uint64_t, HSQUIRRELVM) {
        Lines().push_back("runtime: " + context + ": " + message);
    }
    static void CompileFailure(const std::string& context, const std::string& message) {
        Lines().push_back("compile: " + context + ": " + message);
    }
};

}  // namespace acttest
