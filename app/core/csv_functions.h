// The CSV script functions of the engine's "varnok" table: "LoadCSVtoTable", "CreateCSV",
// "LoadCSVtoArray" and "SaveCSV". Game thread only.
#pragma once

#include "script/sqrat/table.h"

namespace Varnok {

void RegisterCsvFunctions(Sqrat::TableBase& table);

}  // namespace Varnok
