// Reports of script errors no script catches. The VM's error handler only records a raise (its
// message, place and stack, RecordScriptRaise); the report is printed where the error is known to
// be uncaught: the guard around a call from native code (script_guard.h), which adds its context
// line, a failed script file, or, for a failure a native dropped, the next flush. A raise a script
// then catches (a thread's error caught around its call()) is dropped unprinted.
//
// The first of each distinct error, its message at its place (file:line of the frame that raised
// it), goes to stderr whether or not the diagnostic log is on, so a game maker sees it; repeats
// print nothing. With the log on, repeats are counted and summarised as "<error> again N times"
// when the error's count reaches 10, 100, 1000, ... and at exit (each summary counts the repeats
// since the line before).
//
// Threads: any; a raise is recorded for the thread that raised it; one lock around the table.
#pragma once

#include <cstddef>
#include <string>

namespace Varnok {

// One occurrence of the error `key` (message and place); summary names it in the count lines.
// True when the caller is to print its report: the first occurrence, or, past the table's limit
// of distinct errors, every occurrence while the log is on.
bool NoteScriptError(const std::string& key, const std::string& summary);

// Prints a report NoteScriptError asked for (held back during start-up, see below).
void WriteScriptErrorReport(const std::string& text);

// The count lines of repeats not yet summarised (the log only); called at exit.
void SummariseRepeatedScriptErrors();

// Start-up: reports are held while the boot script runs without the log, so a failing boot script
// ends with its one start-up line; released, they are printed (the game starts) or dropped.
void HoldScriptErrorReports();
void ReleaseScriptErrorReports(bool print);

// Tests: every error forgotten, nothing held.
void ResetScriptErrors();

// Messages longer than this are cut (at a character boundary) and marked, kept and printed so.
constexpr std::size_t kScriptErrorMessageLimit = 4096;
std::string CutScriptErrorMessage(std::string message);

// The error handler's record of a raise on this thread. A native that passes a failure on raises
// its message again: while the first raise is pending and no script has caught it, a raise of the
// same message is the same error and keeps the first one's place and stack. A different raise
// first flushes the pending one (a native dropped it).
void RecordScriptRaise(std::string message, std::string place, std::string stack);

// A guard caught the failure `message` (as CutScriptErrorMessage gives it) from a call it made:
// when that is the pending raise, its report (the first occurrence) is printed with `context`
// between the message and the stack, and *place, when given, is set to the raise's file:line.
// False when no pending raise matches (a different pending raise is flushed first).
bool ReportRaisedScriptError(const std::string& message, const std::string& context, std::string* place = nullptr);

// Prints the pending raise that no script caught and no guard took, without a context line.
void FlushRaisedScriptError() noexcept;

}  // namespace Varnok
