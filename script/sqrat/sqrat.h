// The binding templates: native functions and classes for the script VM, with Sqrat's names.
#pragma once

#include "script/sqrat/allocator.h"
#include "script/sqrat/class.h"
#include "script/sqrat/function.h"
#include "script/sqrat/native.h"
#include "script/sqrat/object.h"
#include "script/sqrat/pool.h"
#include "script/sqrat/runtime.h"
#include "script/sqrat/script.h"
#include "script/sqrat/table.h"
#include "script/sqrat/types.h"
