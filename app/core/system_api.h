// The engine's general script functions of the "varnok" table (INI values, directories, IME).
#pragma once

#include "script/sqrat/table.h"

namespace Varnok {

// Registers the raw system functions into the table, in their fixed order.
void RegisterSystemFunctions(Sqrat::Table& table);

// Installs RegisterSystemFunctions as the engine object's system-function registration step.
void InstallSystemFunctions();

}  // namespace Varnok
