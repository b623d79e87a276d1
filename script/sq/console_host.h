// The console set-up shared by the command-line script runners (sq, bench_script): a script file
// read whole, and a VM that prints to stdout/stderr with the standard libraries registered.
#pragma once
#include <squirrel.h>

#include <vector>

namespace qavrin::sq {

// The whole file at path; false when it cannot be opened.
bool ReadScriptFile(const char* path, std::vector<char>* src);

// A new VM printing to stdout (errors to stderr), reporting compile errors on stderr, with the
// root table pushed and the standard libraries (when built in) registered into it.
HSQUIRRELVM OpenConsoleVm();

}  // namespace qavrin::sq
