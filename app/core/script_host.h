// The program's layer over the script VM: making a VM, running script files from the packages
// (source or 0xFA 0xFA bytecode), the root functions "NewThread" and "ShowCallStack", and the
// diagnostic log of compile and runtime errors.
//
// Threads: a VM and its coroutines belong to one thread at a time (the game VM to the primary
// thread during start-up, then to the game thread).
#pragma once

#include <squirrel.h>

#include <string>

namespace Sqrat {
class TableBase;
}

namespace Varnok {

// A VM with a 1024-slot stack, the io, blob, math, string and system libraries in its root table
// and a 32767-slot reserve. No print function. Its error handler records each raise's place and
// stack for the code that drops the error to report it (script_errors.h); every compile error
// (a caught compilestring's too) goes to the diagnostic log, and one of a script file that does
// not compile to that file's report.
HSQUIRRELVM CreateScriptVM();

// Reads path through ZQ4::PackageReader (packaged files, whitelisted loose files), loads it as
// bytecode when it starts with 0xFA 0xFA, else compiles it as source named path, and runs it once
// with `table` as this (the root table when table is null). False when the file does not open,
// the bytecode is refused, or compiling or running fails, with the reason in *why when given; the
// stack is left as it was found. The failure is reported once, log or not: a file that cannot be
// read or loaded as a data mistake line, a compile error with its file:line:column, a runtime
// error with its place and stack, each with "CompileFile returns false".
// *why names the place: "does not compile: file:line:column: ...", "failed: file:line: ...".
bool CompileFile(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why = nullptr);
// CompileFile for the program's own start-up, whose start-up line names the failure: nothing is
// reported.
bool RunStartScript(HSQUIRRELVM v, const char* path, const HSQOBJECT& table, std::string* why);

// Script text that did not compile, right after the failed compile: reported once, log or not,
// as "script compile error: file:line:column: message" (the place the compile error handler saw)
// and the context line (with the log, which has the first line already, the context line alone).
void ReportCompileFailure(const std::string& context, const std::string& message) noexcept;

// Root-table natives.
// "NewThread"(closure, stack size): a new thread holding the closure, ready for its call().
SQInteger NewThread(HSQUIRRELVM v);
// "ShowCallStack"(): writes CallStackText to standard output; returns null.
SQInteger ShowCallStack(HSQUIRRELVM v);
// The text of the scripts' own call stack, kept by them in the root slots
// "debug_call_stack_name", "debug_call_stack_line" and "debug_call_stack_file".
std::string CallStackText(HSQUIRRELVM v);

// "CompileFile" into `table`, "NewThread" and "ShowCallStack" into the root table of its VM.
void RegisterScriptHostFunctions(Sqrat::TableBase& table);

// The VM's own call stack (function, source, line per frame, innermost first) for the log.
std::string ScriptTraceback(HSQUIRRELVM v, int firstLevel = 0);
// file:line of the innermost script frame from firstLevel out (native frames have no line); empty
// when there is none.
std::string ScriptFramePlace(HSQUIRRELVM v, int firstLevel = 0);

}  // namespace Varnok
