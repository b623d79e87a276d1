// Reports of script errors no script catches. One rule: the code that drops an error reports it.
// An error that reaches a script is that script's; caught, nothing reports it. The VM's error
// handler only records, on this OS thread, the last raise that left a call with no try of its own
// (RecordScriptRaise: its message as text, its place, its stack). Engine code that runs a script
// and drops its failure (the guards of script_guard.h, "CompileFile", the act library's events and
// callbacks, Foreach) reports it with ReportScriptFailure and a context line saying what was
// called: with the recorded raise's place and stack when its text is the failure's and no script
// caught it, else with the failure's text alone, its place the script line that made the call.
//
// The first of each distinct error, its message at its place (file:line of the frame that raised
// it), goes to stderr whether or not the diagnostic log is on, so a game maker sees it; repeats
// print nothing. Without the log, one place prints at most kDistinctPerPlace distinct messages,
// then one line saying that the rest are printed with --log; its further messages are not kept, so
// the table of distinct errors keeps room for other places' first errors. With the log on, repeats
// are counted and summarised as "<error> again N times" when the error's count reaches 10, 100,
// 1000, ... and at exit (each summary counts the repeats since the line before).
//
// Threads: any; a raise is recorded for the thread that raised it; one lock around the table.
#pragma once

#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Varnok {

// The error handler's record of a raise on this thread. passedOn (sqx_errorpassedon): a native
// raised again what a call it made failed with; when the text is the recorded raise's, the record
// keeps the first raise's place and stack.
void RecordScriptRaise(std::string message, std::string place, std::string stack, bool passedOn = false);

// A script's try caught the error the handler last saw on this thread (the VM's caught-error
// hook): the record names no later failure.
void ScriptRaiseCaught();

// The raises recorded on this thread so far: taken before a call whose failure the caller may
// drop, so only a raise made during that call names the failure's place.
std::uint64_t ScriptRaiseMark();

// The caller dropped the failure `message` of a script call it began at `mark`. Prints, the first
// time, "script runtime error: <message>", `context`, then the stack where it was raised, when
// the last raise recorded since `mark` has that text; else "<context>: <message>" and, given a
// VM, the script frames still active on it, the innermost script frame naming the place.
void ReportScriptFailure(const std::string& context, const std::string& message, std::uint64_t mark,
                         HSQUIRRELVM v = nullptr) noexcept;

// The place of the last raise recorded since `mark` when its text is `message`, else empty.
std::string RaisedPlace(const std::string& message, std::uint64_t mark);

// One occurrence of the error `key` (message and place), from `place`; summary names it in the
// count lines. True when the caller is to print its report: the first occurrence (within the
// limit of distinct messages per place), or, past the table's limit of distinct errors, every
// occurrence while the log is on.
bool NoteScriptError(const std::string& key, const std::string& place, const std::string& summary);

// Prints a report NoteScriptError asked for.
void WriteScriptErrorReport(const std::string& text);

// The count lines of repeats not yet summarised (the log only); called at exit.
void SummariseRepeatedScriptErrors();

// Tests: every error forgotten.
void ResetScriptErrors();

// Without the log, distinct messages printed from one place.
constexpr std::size_t kDistinctPerPlace = 10;

// Messages longer than this are cut (at a character boundary) and marked, kept and printed so.
constexpr std::size_t kScriptErrorMessageLimit = 4096;
std::string CutScriptErrorMessage(std::string message);

}  // namespace Varnok
