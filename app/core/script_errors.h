// Reports of script errors the program goes on after (an update function that raises every step,
// a failing callback). The first of each distinct error, its message at its place (file:line of
// the frame that raised it), goes to stderr whether or not the diagnostic log is on, so a game
// maker sees it; repeats print nothing. With the log on, repeats are counted and summarised as
// "<error> again N times" when the error's count reaches 10, 100, 1000, ... and at exit (each
// summary counts the repeats since the line before).
//
// Threads: any; one lock around the table.
#pragma once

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

// The raise the VM's error handler reported last on this thread, for the guard around the call
// that sees it next as an exception: it names where the call came from and does not repeat it.
struct RaisedScriptError {
    std::string message;
    std::string place;      // file:line of the frame that raised it
    bool reported = false;  // the first occurrence, printed
    bool pending = false;   // not yet taken
};
RaisedScriptError& LastRaisedScriptError();

}  // namespace Varnok
