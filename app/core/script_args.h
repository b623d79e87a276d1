// Arguments of the raw script functions (read by position, 1 being `this`), each kind through one
// conversion shared by all of them.
#pragma once

#include <squirrel.h>

#include <optional>
#include <string>

namespace Varnok {

// The text of the value at idx as the script's tostring gives it (empty when there is no value):
// the path argument of the file functions. nullopt when its _tostring fails: the error is left in
// the VM for the function to return (`if (!path) return SQ_ERROR;`), so it is the script's.
std::optional<std::string> PathArg(HSQUIRRELVM v, SQInteger idx);

// An integer argument, converted as the binding layer converts integers: an integer, a float
// (truncated toward zero) or a bool; nullopt when it is missing or of another type.
std::optional<SQInteger> IntArg(HSQUIRRELVM v, SQInteger idx);

// A string argument as it is; nullopt when it is missing or not a string.
std::optional<std::string> StringArg(HSQUIRRELVM v, SQInteger idx);

}  // namespace Varnok
