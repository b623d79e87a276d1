#include "app/core/system_api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/core/ini_file.h"
#include "app/core/registration_hooks.h"
#include "app/core/value_classes.h"
#include "framework/file_hooks.h"

namespace Varnok {
namespace {

// Raw functions read arguments by position: 1 is `this`.
std::optional<std::string> StringArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_STRING) return std::nullopt;
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    return std::string(s, static_cast<std::size_t>(sq_getsize(v, idx)));
}

std::optional<SQInteger> IntArg(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettop(v) < idx || sq_gettype(v, idx) != OT_INTEGER) return std::nullopt;
    SQInteger i = 0;
    sq_getinteger(v, idx, &i);
    return i;
}

// INI files are named relative to the program folder, like every other file of the game.
std::optional<std::string> IniPath(const std::string& fileName) {
    return ZQ4::ToOsPath(fileName.c_str());
}

SQInteger GetPrivateProfileIntFn(HSQUIRRELVM v) {
    SQInteger def = IntArg(v, 4).value_or(0);
    auto section = StringArg(v, 2);
    auto key = StringArg(v, 3);
    auto file = StringArg(v, 5);
    std::optional<std::string> path;
    if (section && key && file) path = IniPath(*file);
    if (!path) {
        sq_pushinteger(v, def);
        return 1;
    }
    sq_pushinteger(v, ReadProfileInt(*path, *section, *key, static_cast<int>(def)));
    return 1;
}

SQInteger GetPrivateProfileStringFn(HSQUIRRELVM v) {
    std::string def = StringArg(v, 4).value_or(std::string());
    auto section = StringArg(v, 2);
    auto key = StringArg(v, 3);
    auto file = StringArg(v, 5);
    std::optional<std::string> path;
    if (section && key && file) path = IniPath(*file);
    // Without a file the default still loses its trailing blanks, as a failed lookup does.
    std::string result =
        ReadProfileString(path.value_or(std::string()), section.value_or(""), key.value_or(""), def);
    sq_pushstring(v, result.c_str(), static_cast<SQInteger>(result.size()));
    return 1;
}

SQInteger CreateDirectoryFn(HSQUIRRELVM v) {
    auto name = StringArg(v, 2);
    std::optional<std::string> path;
    if (name) path = ZQ4::ToOsPath(name->c_str());
    bool created = false;
    if (path) {
        // Failures (missing parent, a file of that name) answer false instead of escaping.
        std::error_code ec;
        created = std::filesystem::create_directory(*path, ec) && !ec;
    }
    sq_pushbool(v, created ? SQTrue : SQFalse);
    return 1;
}

// The program has no IME: the IME functions change nothing and entry counts as finished.
SQInteger NoIMEFn(HSQUIRRELVM) {
    return 0;
}

SQInteger IsFinishedIMEFn(HSQUIRRELVM v) {
    sq_pushbool(v, SQTrue);
    return 1;
}

}  // namespace

void RegisterSystemFunctions(Sqrat::Table& table) {
    // Still to come at their places: "GetRefCount", "BindClass", "Update",
    // "SetGlobalUpdateFunction", the key and pad queries, "GetUserName", "GetClipboardString",
    // "timeGetTime" (before the INI functions), "EnumFile" and "RegisterResourceDirectory".
    table.SquirrelFunc("GetPrivateProfileInt", GetPrivateProfileIntFn);
    table.SquirrelFunc("GetPrivateProfileString", GetPrivateProfileStringFn);
    table.SquirrelFunc("CreateDirectory", CreateDirectoryFn);
    table.SquirrelFunc("GetIMEState", NoIMEFn);
    table.SquirrelFunc("BeginIME", NoIMEFn);
    table.SquirrelFunc("EndIME", NoIMEFn);
    table.SquirrelFunc("SetIMEText", NoIMEFn);
    table.SquirrelFunc("SetIMECursor", NoIMEFn);
    table.SquirrelFunc("IsFinishedIME", IsFinishedIMEFn);
}

void InstallSystemAPI() {
    SetFunctionRegistration(FunctionStep::System, RegisterSystemFunctions);
    SetClassRegistration(ClassStep::ValueClasses, RegisterValueClasses);
}

}  // namespace Varnok
