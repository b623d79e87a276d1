// Printing a record list the way "zqtool tabledump" prints it (shared by the commands that show
// tables: tabledump, replay --dump).
#pragma once

#include <string>

#include "app/core/packed_table.h"

namespace zqtool {

// Appends the list at the buffer's position to out; false where it is malformed (out then holds
// what was printed up to there).
bool DumpRecordList(Varnok::RecordBuffer& in, std::string& out);

}  // namespace zqtool
