// The "libact" table: its native functions in their fixed order, and the classes bound in it.
// Act::ScriptAPI::RegisterAPI puts every row that has a function into the table, in this order,
// then binds the classes. A row without a function belongs to work that comes later (its place
// in the order is kept); it is not put into the table.
#pragma once

#include <squirrel.h>

#include <span>

#include "script/sqrat/table.h"

namespace Act {

struct LibactFunction {
    const char* name;
    SQFUNCTION function;  // null: not built yet
};

struct LibactClass {
    const char* name;
    void (*bind)(Sqrat::Table& table);  // null: not built yet
};

// The 53 functions in table order.
std::span<const LibactFunction> LibactFunctions();
// "CSV".
std::span<const LibactClass> LibactClasses();

}  // namespace Act
