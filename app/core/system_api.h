// The engine's general script functions of the "varnok" table (INI values, directories, IME).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "script/sqrat/table.h"

namespace Varnok {

// Registers the raw system functions into the table, in their fixed order.
void RegisterSystemFunctions(Sqrat::Table& table);

// Reads the clipboard's text (UTF-8) for "GetClipboardString", which hands it to scripts in code
// page 932 ('?' for characters the code page lacks); nullopt when it holds none. Called on the
// game thread: the program installs one that reads a copy the window thread keeps, never one that
// waits for the window thread. Without one the clipboard reads as "".
using ClipboardReader = std::function<std::optional<std::string>()>;
void SetClipboardReader(ClipboardReader reader);

// Installs RegisterSystemFunctions and RegisterValueClasses (value_classes.h) as the engine
// object's registration steps for system functions and value classes. Start-up calls it once.
void InstallSystemAPI();

}  // namespace Varnok
