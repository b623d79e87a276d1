// The path argument of the file script functions, through the script language's own conversion.
#pragma once

#include <squirrel.h>

#include <string>

namespace Varnok {

// The text of the value at idx as the script's tostring gives it; empty when it has none.
std::string PathArg(HSQUIRRELVM v, SQInteger idx);

}  // namespace Varnok
