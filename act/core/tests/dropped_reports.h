// The reports of dropped script failures (script/sqrat/dropped_failure.h), kept for a test to
// check while an object of DroppedReports lives.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <string>
#include <vector>

#include "script/sqrat/dropped_failure.h"

namespace acttest {

class DroppedReports {
public:
    DroppedReports() {
        Lines().clear();
        Sqrat::SetDroppedFailureSink({&Mark, &Report, &CompileFailure});
    }
    ~DroppedReports() { Sqrat::SetDroppedFailureSink({}); }
    DroppedReports(const DroppedReports&) = delete;
    DroppedReports& operator=(const DroppedReports&) = delete;

    // One line per report since the last Take: "runtime: <context>: <message>" or
    // "compile: <context>: <message>", joined with newlines.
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
