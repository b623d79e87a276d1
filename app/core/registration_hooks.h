// Registration steps of the engine's script interface that belong to other libraries (input,
// sound, actors, network, world, cameras, data files). The engine core calls them in their fixed
// order; the program installs each at start-up, before the engine object binds to its script
// table. A step without an installed function registers nothing.
#pragma once

#include <functional>
#include <memory>

#include "app/core/services.h"
#include "script/sqrat/table.h"

namespace Varnok {

// System::RegisterClasses runs these in this order, then registers "DirectoryWatchDog" itself.
enum class ClassStep {
    ValueClasses,  // "Vector3", "IndexVector3", "D3DMatrix", "Matrix", "Rect", "FileReader"
    Input,
    Sound,
    Actor,
    NetworkServer,
    NetworkClient,
    NetworkTableSrc,
    NetworkTableDst,
    World2D,
    Camera2D,
    Camera3D,
    kCount
};

// System::RegisterFunctions runs these after "CompileFile", "NewThread", "ShowCallStack" and the
// data-file functions "CreateCSV" ... "SaveTable".
enum class FunctionStep {
    System,  // "GetRefCount" ... "IsFinishedIME"
    kCount
};

using RegistrationFunction = std::function<void(Sqrat::Table& engineTable)>;

// Any thread, before the engine object registers; an empty function clears the step.
void SetClassRegistration(ClassStep step, RegistrationFunction f);
void SetFunctionRegistration(FunctionStep step, RegistrationFunction f);

void RunClassRegistrations(Sqrat::Table& engineTable);

// Makes the IME for System::CreateIME (the input library installs it; nothing calls CreateIME).
using IMEFactory = std::function<std::shared_ptr<ZQ4::IME>()>;
void SetIMEFactory(IMEFactory factory);
IMEFactory GetIMEFactory();
void RunFunctionRegistrations(Sqrat::Table& engineTable);

}  // namespace Varnok
