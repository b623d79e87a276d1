#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // g++ 12 false positive inside <regex>
#include "app/core/system_api.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/profile/profile.h"
#include "app/core/registration_hooks.h"
#include "app/core/script_args.h"
#include "app/core/system.h"
#include "app/core/value_classes.h"
#include "script/sqrat/runtime.h"
#include "script/sqrat/vm_instance.h"
#include "framework/file_hooks.h"
#include "framework/package_set.h"
#include "platform/clock/clock.h"
#include "platform/fs/regular_file.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace Varnok {
namespace {

ISystem* SystemOf(HSQUIRRELVM v) {
    return FindVMInstance<ISystem>(v);
}

void PushString(HSQUIRRELVM v, const std::string& s) {
    sq_pushstring(v, s.c_str(), static_cast<SQInteger>(s.size()));
}

std::mutex g_clipboardMutex;
ClipboardReader g_clipboardReader;

SQInteger GetRefCountFn(HSQUIRRELVM v) {
    SQInteger count = 0;
    if (sq_gettop(v) >= 2) {
        SQObjectType t = sq_gettype(v, 2);
        if (t == OT_ARRAY || t == OT_CLOSURE || t == OT_TABLE || t == OT_INSTANCE) {
            HSQOBJECT o;
            sq_getstackobj(v, 2, &o);
            // Less the reference this call's own argument holds.
            count = static_cast<SQInteger>(sq_getrefcount(v, &o)) - 1;
        }
    }
    sq_pushinteger(v, count);
    return 1;
}

SQInteger BindClassFn(HSQUIRRELVM v) {
    if (ISystem* system = SystemOf(v)) {
        Sqrat::Table table = system->GetScriptTable();
        system->RegisterClasses(table);
    }
    return 0;
}

SQInteger UpdateFn(HSQUIRRELVM v) {
    if (ISystem* system = SystemOf(v)) system->Update();
    return 0;
}

SQInteger SetGlobalUpdateFunctionFn(HSQUIRRELVM v) {
    if (sq_gettop(v) < 2) sq_pushnull(v);
    // A name (as SetRenderFunction takes) would stop the updates with nothing said; the function
    // set before stays.
    const SQObjectType t = sq_gettype(v, 2);
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE && t != OT_NULL)
        Sqrat::detail::ThrowTypeError(v, 2, "function");
    if (ISystem* system = SystemOf(v)) system->SetGlobalUpdateFunction(Sqrat::Object::FromStack(v, 2));
    sq_push(v, 2);
    return 1;
}

// The key code argument, taken as typed bindings take integers (a float truncated, a bool 0 or 1).
// Anything else is a game's mistake ("space" for 57) that would otherwise read as a key never down.
int KeyArg(HSQUIRRELVM v) {
    const std::optional<SQInteger> key = IntArg(v, 2);
    if (!key) Sqrat::detail::ThrowTypeError(v, 2, "integer");
    return static_cast<int>(*key);
}

SQInteger IsKeyDownFn(HSQUIRRELVM v) {
    const int key = KeyArg(v);
    ISystem* system = SystemOf(v);
    sq_pushbool(v, system && system->IsKeyDown(key) ? SQTrue : SQFalse);
    return 1;
}

SQInteger IsPushKeyFn(HSQUIRRELVM v) {
    KeyArg(v);
    sq_pushbool(v, SQFalse);
    return 1;
}

template <int (ISystem::*Query)()>
SQInteger SystemQueryFn(HSQUIRRELVM v) {
    ISystem* system = SystemOf(v);
    sq_pushinteger(v, system ? (system->*Query)() : -1);
    return 1;
}

SQInteger GetJoyNumFn(HSQUIRRELVM v) {
    ISystem* system = SystemOf(v);
    std::shared_ptr<ZQ4::IInput> input = system ? system->GetInput() : nullptr;
    sq_pushinteger(v, input ? input->GetJoystickCount() : 0);
    return 1;
}

SQInteger GetUserNameFn(HSQUIRRELVM v) {
    std::string name;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        name = platform::text::Utf8ToCp932(found->pw_name).value_or(std::string());
    }
    // Unreadable names are "" rather than whatever the buffer held.
    if (name.size() > 255) name.clear();
    PushString(v, name);
    return 1;
}

// Code page 932 text of UTF-8 text; a character the code page lacks (or a broken sequence)
// becomes '?', as the system's own conversion of clipboard text does, instead of losing it all.
std::string ToCp932Replacing(std::string_view utf8) {
    if (std::optional<std::string> whole = platform::text::Utf8ToCp932(utf8)) return *whole;
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A cut sequence is one '?' with the continuation bytes it has.
        std::size_t len = 1;
        while (len < n && i + len < utf8.size() && (static_cast<unsigned char>(utf8[i + len]) & 0xC0) == 0x80)
            ++len;
        std::optional<std::string> one;
        if (len == n) one = platform::text::Utf8ToCp932(utf8.substr(i, n));
        out += one ? *one : std::string("?");
        i += len;
    }
    return out;
}

SQInteger GetClipboardStringFn(HSQUIRRELVM v) {
    ClipboardReader reader;
    {
        std::lock_guard lock(g_clipboardMutex);
        reader = g_clipboardReader;
    }
    std::optional<std::string> text = reader ? reader() : std::nullopt;
    PushString(v, text ? ToCp932Replacing(*text) : std::string());
    return 1;
}

SQInteger TimeGetTimeFn(HSQUIRRELVM v) {
    // Milliseconds of the monotonic clock, wrapping at 32 bits like the system counter.
    auto ms = static_cast<std::uint32_t>(platform::Clock().NowNs() / 1000000u);
    sq_pushinteger(v, static_cast<SQInteger>(static_cast<std::int32_t>(ms)));
    return 1;
}

// INI files are named relative to the program folder, like every other file of the game. One
// that is not there reads as its defaults; the log names it (the reader names one it refuses).
std::optional<std::string> IniPath(const std::string& fileName) {
    std::optional<std::string> path = ZQ4::ToOsPath(fileName.c_str());
    if (path && platform::log::Enabled() && !platform::fs::Exists(path->c_str()))
        platform::log::WriteOnce("INI file \"" + platform::text::Cp932ToUtf8OrAsIs(fileName) +
                                 "\" cannot be read: no such file");
    return path;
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
    sq_pushinteger(v, platform::profile::ReadProfileInt(*path, *section, *key, static_cast<int>(def)));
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
        platform::profile::ReadProfileString(path.value_or(std::string()), section.value_or(""), key.value_or(""), def);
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

// Deep enough for any game's data tree; stops directory loops that links could make.
constexpr int kMaxEnumDepth = 64;

void EnumInto(HSQUIRRELVM v, const std::filesystem::path& dir, const std::string& cp932Dir,
              const std::optional<std::regex>& pattern, int depth) {
    sq_newarray(v, 0);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::optional<std::string> name = ZQ4::FromOsName(it->path().filename().string());
        if (!name) continue;  // no name a script could use
        std::string full = cp932Dir + "\\" + *name;
        std::error_code typeError;
        bool isDirectory = it->is_directory(typeError) && !it->is_symlink(typeError);
        if (!isDirectory && pattern && !std::regex_match(full, *pattern)) continue;
        sq_newtable(v);
        sq_pushstring(v, "name", -1);
        PushString(v, *name);
        sq_newslot(v, -3, SQFalse);
        sq_pushstring(v, "path", -1);
        PushString(v, full);
        sq_newslot(v, -3, SQFalse);
        sq_pushstring(v, "is_directory", -1);
        sq_pushbool(v, isDirectory ? SQTrue : SQFalse);
        sq_newslot(v, -3, SQFalse);
        sq_pushstring(v, "child", -1);
        if (isDirectory && depth < kMaxEnumDepth) {
            EnumInto(v, it->path(), full, pattern, depth + 1);
        } else if (isDirectory) {
            sq_newarray(v, 0);
        } else {
            sq_pushnull(v);
        }
        sq_newslot(v, -3, SQFalse);
        sq_arrayappend(v, -2);
    }
}

SQInteger EnumFileFn(HSQUIRRELVM v) {
    std::optional<std::string> dir = StringArg(v, 2);
    std::optional<std::regex> pattern;
    if (std::optional<std::string> p = StringArg(v, 3)) {
        try {
            pattern.emplace(*p, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            // A pattern that does not compile matches no file.
            pattern.emplace("(?!)", std::regex::ECMAScript);
        }
    }
    std::optional<std::string> osDir = dir ? ZQ4::ToOsPath(dir->c_str()) : std::nullopt;
    std::error_code ec;
    if (!osDir || !std::filesystem::is_directory(*osDir, ec)) {
        sq_newarray(v, 0);
        return 1;
    }
    EnumInto(v, *osDir, *dir, pattern, 0);
    return 1;
}

SQInteger RegisterResourceDirectoryFn(HSQUIRRELVM v) {
    std::optional<std::string> dir = StringArg(v, 2);
    if (dir && ZQ4::g_PackageSet != nullptr) ZQ4::g_PackageSet->AddResourceDirectory(dir->c_str());
    return 0;
}

// The IME functions work on the engine's IME and do nothing without one (start-up creates none).
std::shared_ptr<ZQ4::IME> ImeOf(HSQUIRRELVM v) {
    ISystem* system = SystemOf(v);
    return system ? system->GetIME() : nullptr;
}

// (table): "text", "composition", "attr" (one integer per composition byte), "cursor".
SQInteger GetIMEStateFn(HSQUIRRELVM v) {
    auto ime = ImeOf(v);
    if (!ime || sq_gettype(v, 2) != OT_TABLE) return 0;
    std::string text, composition;
    std::vector<std::uint8_t> attributes;
    int cursor = 0;
    ime->GetState(text, composition, attributes, cursor);
    Sqrat::Table table(Sqrat::Object::FromStack(v, 2));
    Sqrat::Array attr(v, 0);
    for (std::uint8_t a : attributes) attr.Append(static_cast<SQInteger>(a));
    table.SetValue("text", text).SetValue("composition", composition).SetValue("attr", attr);
    table.SetValue("cursor", static_cast<SQInteger>(cursor));
    return 0;
}

// (optional allowed flag, default true; optional string of the characters accepted).
SQInteger BeginIMEFn(HSQUIRRELVM v) {
    auto ime = ImeOf(v);
    if (!ime) return 0;
    SQBool allowed = SQTrue;
    if (sq_gettype(v, 2) == OT_BOOL) sq_getbool(v, 2, &allowed);
    const std::optional<std::string> characters = StringArg(v, 3);
    ime->Begin(allowed != SQFalse, characters ? &*characters : nullptr);
    return 0;
}

SQInteger EndIMEFn(HSQUIRRELVM v) {
    if (auto ime = ImeOf(v)) ime->End();
    return 0;
}

SQInteger SetIMETextFn(HSQUIRRELVM v) {
    auto ime = ImeOf(v);
    const std::optional<std::string> text = StringArg(v, 2);
    if (ime && text) ime->SetText(*text);
    return 0;
}

SQInteger SetIMECursorFn(HSQUIRRELVM v) {
    auto ime = ImeOf(v);
    if (ime && sq_gettype(v, 2) == OT_INTEGER) {
        SQInteger i = 0;
        sq_getinteger(v, 2, &i);
        ime->SetCursor(static_cast<int>(i));
    }
    return 0;
}

SQInteger IsFinishedIMEFn(HSQUIRRELVM v) {
    auto ime = ImeOf(v);
    sq_pushbool(v, !ime || ime->IsFinished() ? SQTrue : SQFalse);
    return 1;
}

}  // namespace

void RegisterSystemFunctions(Sqrat::Table& table) {
    table.SquirrelFunc("GetRefCount", GetRefCountFn);
    table.SquirrelFunc("BindClass", BindClassFn);
    table.SquirrelFunc("Update", UpdateFn);
    table.SquirrelFunc("SetGlobalUpdateFunction", SetGlobalUpdateFunctionFn);
    table.SquirrelFunc("IsKeyDown", IsKeyDownFn, 2);
    table.SquirrelFunc("IsPushKey", IsPushKeyFn, 2);
    table.SquirrelFunc("GetKeyboardState", SystemQueryFn<&ISystem::GetPressedKey>);
    table.SquirrelFunc("GetJoyNum", GetJoyNumFn);
    table.SquirrelFunc("GetJoyAxisState", SystemQueryFn<&ISystem::GetMovedJoyAxis>);
    table.SquirrelFunc("GetJoyButtonState", SystemQueryFn<&ISystem::GetPressedJoyButton>);
    table.SquirrelFunc("GetUserName", GetUserNameFn);
    table.SquirrelFunc("GetClipboardString", GetClipboardStringFn);
    table.SquirrelFunc("timeGetTime", TimeGetTimeFn);
    table.SquirrelFunc("GetPrivateProfileInt", GetPrivateProfileIntFn);
    table.SquirrelFunc("GetPrivateProfileString", GetPrivateProfileStringFn);
    table.SquirrelFunc("CreateDirectory", CreateDirectoryFn);
    table.SquirrelFunc("EnumFile", EnumFileFn);
    table.SquirrelFunc("RegisterResourceDirectory", RegisterResourceDirectoryFn);
    table.SquirrelFunc("GetIMEState", GetIMEStateFn);
    table.SquirrelFunc("BeginIME", BeginIMEFn);
    table.SquirrelFunc("EndIME", EndIMEFn);
    table.SquirrelFunc("SetIMEText", SetIMETextFn);
    table.SquirrelFunc("SetIMECursor", SetIMECursorFn);
    table.SquirrelFunc("IsFinishedIME", IsFinishedIMEFn);
}

void SetClipboardReader(ClipboardReader reader) {
    std::lock_guard lock(g_clipboardMutex);
    g_clipboardReader = std::move(reader);
}

void InstallSystemAPI() {
    SetFunctionRegistration(FunctionStep::System, RegisterSystemFunctions);
    SetClassRegistration(ClassStep::ValueClasses, RegisterValueClasses);
}

}  // namespace Varnok
