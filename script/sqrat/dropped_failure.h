// Script failures that code below the program drops. A native or an engine call that runs a script
// function and does not pass its failure on to a script reports it here, once, with a context line
// saying what was called:
//
//   const std::uint64_t mark = Sqrat::ScriptRaiseMark();
//   if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)))
//       Sqrat::ReportDroppedFailure("error in ... (the program goes on)", detail::LastErrorText(v), mark, v);
//
// The program installs where the reports go (its table of script errors, which adds the place and
// stack its error handler recorded for a raise made since the mark); with nothing installed a
// report goes nowhere.
//
// Threads: the thread that made the call.
#pragma once

#include <squirrel.h>

#include <cstdint>
#include <string>

namespace Sqrat {

struct DroppedFailureSink {
    std::uint64_t (*mark)() = nullptr;
    void (*report)(const std::string& context, const std::string& message, std::uint64_t mark,
                   HSQUIRRELVM v) = nullptr;
    void (*compileFailure)(const std::string& context, const std::string& message) = nullptr;
};

void SetDroppedFailureSink(const DroppedFailureSink& sink);

std::uint64_t ScriptRaiseMark();
// The failure `message` (detail::LastErrorText) of a call begun at `mark`.
void ReportDroppedFailure(const std::string& context, const std::string& message, std::uint64_t mark,
                          HSQUIRRELVM v = nullptr) noexcept;
// Script text that did not compile (the compiler's message, as Script::CompileString gives it),
// right after the failed compile: the program adds the file:line:column its compile error handler
// saw.
void ReportDroppedCompileFailure(const std::string& context, const std::string& message) noexcept;

}  // namespace Sqrat
