// The console set-up shared by the command-line script runners (sq, bench_script): a script file
// read whole, a VM that prints to stdout/stderr with the standard libraries registered, and the
// run of a file on it.
#pragma once
#include <squirrel.h>

#include <vector>

namespace qavrin::sq {

// The whole file at path; false when it cannot be opened.
bool ReadScriptFile(const char* path, std::vector<char>* src);

// A new VM printing to stdout (errors to stderr), reporting compile errors on stderr, with the
// root table pushed and the standard libraries (when built in) registered into it.
HSQUIRRELVM OpenConsoleVm();

// Reads the script file at path, loads it as loadfile does (a compiled closure or source) and runs
// it as `tool`, on a console VM, with args as its arguments; a load error that is no compile error
// (a damaged compiled file) is printed as the tool's, and with reportUncaught so is an error that
// leaves the script. Returns the exit code: 0 when the script ran through, 1 otherwise.
int RunScriptFile(const char* tool, const char* path, int argCount, char* const* args, bool reportUncaught);

}  // namespace qavrin::sq
