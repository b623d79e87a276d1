// The engine's general script functions of the "varnok" table (INI values, directories, IME).
#pragma once

#include "script/sqrat/table.h"

namespace Varnok {

// Registers the raw system functions into the table, in their fixed order.
void RegisterSystemFunctions(Sqrat::Table& table);

// Installs RegisterSystemFunctions and RegisterValueClasses (value_classes.h) as the engine
// object's registration steps for system functions and value classes. Start-up calls it once.
void InstallSystemAPI();

}  // namespace Varnok
