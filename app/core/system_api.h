// The engine's general script functions of the "varnok" table (INI values, directories, IME).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "script/sqrat/table.h"

namespace Varnok {

// Registers the raw system functions into the table, in their fixed order.
void RegisterSystemFunctions(Sqrat::Table& table);

// Reads the clipboard's text (UTF-8) for "GetClipboardString"; nullopt when it holds none. The
// program installs one that asks the window thread; without one the clipboard reads as "".
using ClipboardReader = std::function<std::optional<std::string>()>;
void SetClipboardReader(ClipboardReader reader);

// Installs RegisterSystemFunctions and RegisterValueClasses (value_classes.h) as the engine
// object's registration steps for system functions and value classes. Start-up calls it once.
void InstallSystemAPI();

}  // namespace Varnok
