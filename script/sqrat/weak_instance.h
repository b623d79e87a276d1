// Script instances that point at a native object owned elsewhere without keeping it alive: they
// watch the owner, and once it has expired the instance has no object. Calls through it raise
// "<class> instance refers to a released object" and natives read it as null, so a script that
// keeps one never reaches freed memory.
#pragma once

#include <squirrel.h>

#include <memory>

#include "script/sqrat/runtime.h"

namespace Sqrat::detail {

// Pushes such an instance of the class of `type` for object (as `type`), watching `watched`.
void PushWeakInstance(HSQUIRRELVM v, const TypeInfo* type, void* object, std::weak_ptr<void> watched);

// True for an instance holder made by PushWeakInstance whose owner has expired.
bool IsDeadHolder(const InstanceHolder* h);

}  // namespace Sqrat::detail
