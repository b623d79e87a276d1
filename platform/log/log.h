// The opt-in diagnostic log: compile errors, runtime errors with call stacks and start-up
// failures, written to stderr. Off by default (the runtime is silent, as players expect);
// on with the command-line option --log or the environment variable QAVRIN_LOG=1. Without it the
// runtime still writes what a game maker must act on: the first of each distinct script error and
// of each mistake in the game's data.
// Any thread may write; each call writes whole lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform::log {

// Turns the log on when argv holds "--log" or QAVRIN_LOG is "1". Does not change argv.
void InitFromCommandLine(int argc, const char* const* argv);
bool Enabled();
void SetEnabled(bool on);

// printf-style; a newline is added when the text does not end with one. Does nothing when off.
void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteText(std::string_view text);
// The same, whether or not the log is on: for the few reports a user sees without --log (the first
// of each distinct script error).
void WriteAlways(std::string_view text);

// A line naming a mistake in the game's data that a game maker must fix (an image missing from the
// packages, a damaged effect file): the game goes on and the thing is just not drawn or played, so
// the first occurrence of each distinct line is written whether or not the log is on; repeats
// write nothing. Lines longer than kDataMistakeLineBytes are cut (the cut is marked); past
// kDataMistakeLimit distinct lines, new ones are written only with the log on.
void WriteDataMistake(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteDataMistakeText(std::string_view line);
inline constexpr std::size_t kDataMistakeLimit = 1000;
inline constexpr std::size_t kDataMistakeLineBytes = 4096;
// A log line written once: repeats of a distinct line write nothing, so a script that looks for a
// missing file every step names it once. Past kDataMistakeLimit distinct lines each is written.
// Does nothing when off.
void WriteOnce(std::string_view text);
// Tests: every data mistake line and every line written once forgotten.
void ForgetDataMistakes();

// Replaces stderr as the destination (tests); an empty function restores stderr.
void SetSink(std::function<void(std::string_view)> sink);

}  // namespace platform::log
