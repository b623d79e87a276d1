// The "libact" utility functions: directory searches and file operations, local time and the
// millisecond clock, text functions that step by CP932 characters, the console log with colours
// and a level filter, and the window, keyboard and desktop functions (through
// platform/desktop, which the program hands its window and input devices).
//
// Every function is a native of the "libact" table (libact_functions.cpp). Unless said otherwise
// a wrong number of arguments raises "Invalid arguments." and a wrong type reads as "" or 0.
//
// Threads: the thread of the VM.
#pragma once

#include <squirrel.h>

#include <string>
#include <string_view>

namespace Act {

// Files and directories.
SQInteger FindFirstFile(HSQUIRRELVM v);
SQInteger FindNextFile(HSQUIRRELVM v);
SQInteger FindClose(HSQUIRRELVM v);
SQInteger GetFindFileName(HSQUIRRELVM v);
SQInteger GetFileAttributes(HSQUIRRELVM v);
SQInteger CreateDirectory(HSQUIRRELVM v);
SQInteger DeleteFile(HSQUIRRELVM v);
SQInteger GetFileSize(HSQUIRRELVM v);

// Time.
SQInteger GetYear(HSQUIRRELVM v);
SQInteger GetMonth(HSQUIRRELVM v);
SQInteger GetDay(HSQUIRRELVM v);
SQInteger GetHour(HSQUIRRELVM v);
SQInteger GetMinute(HSQUIRRELVM v);
SQInteger GetSecond(HSQUIRRELVM v);
SQInteger TimeGetTime(HSQUIRRELVM v);
SQInteger Sleep(HSQUIRRELVM v);

// Text.
SQInteger StrSplit(HSQUIRRELVM v);
SQInteger StrLen(HSQUIRRELVM v);
SQInteger StrBytes(HSQUIRRELVM v);
SQInteger IsValidFileName(HSQUIRRELVM v);
SQInteger StrTrim(HSQUIRRELVM v);

// Console log.
SQInteger Echo(HSQUIRRELVM v);
SQInteger SetLogLevel(HSQUIRRELVM v);
SQInteger LogCrit(HSQUIRRELVM v);
SQInteger LogError(HSQUIRRELVM v);
SQInteger LogWarn(HSQUIRRELVM v);
SQInteger LogInfo(HSQUIRRELVM v);
SQInteger LogNotice(HSQUIRRELVM v);
SQInteger LogTrace(HSQUIRRELVM v);

// Process, window and desktop.
SQInteger GetAsyncKeyState(HSQUIRRELVM v);
SQInteger GetUserName(HSQUIRRELVM v);
SQInteger ExitApp(HSQUIRRELVM v);
SQInteger CloseAppWindow(HSQUIRRELVM v);
SQInteger MessageBox(HSQUIRRELVM v);
SQInteger Execute(HSQUIRRELVM v);
SQInteger SetCursor(HSQUIRRELVM v);

// The bytes the console receives for a CP932 text in a console attribute (Windows' foreground
// and background bits; -1 leaves the colours alone): the text as UTF-8, wrapped in ANSI colour
// codes only when the output is a terminal.
std::string ConsoleText(std::string_view cp932, int attribute, bool terminal);

// The DirectInput key code of a Windows virtual-key code; 0 when no key has it.
int VirtualKeyToDik(int virtualKey);

}  // namespace Act
