// The system library: environment, commands, time and file removal/renaming.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "platform/clock/clock.h"
#include "script/stdlib/os_path.h"
#include "script/stdlib/reg.h"
#include "sqstdsystem.h"

namespace sqstd {

namespace {

// Anything that is not a string reads as an empty view.
std::string_view StringAt(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s)) || !s) return {};
    return std::string_view(s, static_cast<size_t>(sq_getsize(v, idx)));
}

// clock() counts wall time from start-up, not processor time, so waiting threads still see it run.
uint64_t StartNs() {
    // The static is set on the first call, which sqstd_register_systemlib makes, so clock() counts
    // from registration.
    static const uint64_t start = platform::Clock().NowNs();
    return start;
}

SQInteger GetEnv(HSQUIRRELVM v) {
    // A name that cannot be converted, or a variable that is not set, pushes nothing, so the
    // script gets null.
    auto name = NativeText(StringAt(v, 2));
    const char* value = name ? std::getenv(name->c_str()) : nullptr;
    if (!value) return 0;
    std::string s = ScriptText(value);
    sq_pushstring(v, s.data(), static_cast<SQInteger>(s.size()));
    return 1;
}

// Runs a command line through the shell: scripts use it for their own housekeeping, as they
// always could; the text is the script's, never a player's.
SQInteger System(HSQUIRRELVM v) {
    auto cmd = NativeText(StringAt(v, 2));
    if (!cmd) return sq_throwerror(v, "wrong param");
    // Flushing every C output stream first keeps buffered output ahead of whatever the command
    // prints.
    std::fflush(nullptr);
    sq_pushinteger(v, std::system(cmd->c_str()));
    return 1;
}

SQInteger Clock(HSQUIRRELVM v) {
    // Nanoseconds since the start become float seconds: 1500000000 ns gives 1.5.
    uint64_t ns = platform::Clock().NowNs() - StartNs();
    sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(ns) / 1e9));
    return 1;
}

SQInteger Time(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(std::time(nullptr)));
    return 1;
}

void SetInt(HSQUIRRELVM v, const char* key, SQInteger value) {
    sq_pushstring(v, key, -1);
    sq_pushinteger(v, value);
    sq_newslot(v, -3, SQFalse);
}

SQInteger Date(HSQUIRRELVM v) {
    std::time_t t = std::time(nullptr);
    // With no arguments the current time is shown in local time. A time argument alone also gives
    // local time. Only a third argument equal to 'u' selects UTC; any other value falls back to
    // local.
    SQInteger format = 'l';
    if (sq_gettop(v) > 1) {
        SQInteger it = 0;
        sq_getinteger(v, 2, &it);
        t = static_cast<std::time_t>(it);
        if (sq_gettop(v) > 2) sq_getinteger(v, 3, &format);
    }
    std::tm tm{};
    bool ok = format == 'u' ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
    if (!ok) return sq_throwerror(v, "crt api failure");
    sq_newtable(v);
    SetInt(v, "sec", tm.tm_sec);
    SetInt(v, "min", tm.tm_min);
    SetInt(v, "hour", tm.tm_hour);
    SetInt(v, "day", tm.tm_mday);
    // month comes straight from tm_mon, so it counts from 0; year has 1900 added to tm_year.
    SetInt(v, "month", tm.tm_mon);
    SetInt(v, "year", tm.tm_year + 1900);
    SetInt(v, "wday", tm.tm_wday);
    SetInt(v, "yday", tm.tm_yday);
    return 1;
}

SQInteger Remove(HSQUIRRELVM v) {
    auto path = NativePath(StringAt(v, 2));
    // A path that cannot be converted and a failed remove raise the same error.
    if (!path || std::remove(path->c_str()) != 0) return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger Rename(HSQUIRRELVM v) {
    auto from = NativePath(StringAt(v, 2));
    auto to = NativePath(StringAt(v, 3));
    if (!from || !to || std::rename(from->c_str(), to->c_str()) != 0)
        return sq_throwerror(v, "rename() failed");
    return 0;
}

const Function kSystemGlobals[] = {
    {"getenv", GetEnv, 2, ".s"},  {"system", System, 2, ".s"}, {"clock", Clock, 0, nullptr},
    {"time", Time, 1, nullptr},   {"date", Date, -1, ".nn"},   {"remove", Remove, 2, ".s"},
    {"rename", Rename, 3, ".ss"},
};

}  // namespace

}  // namespace sqstd

extern "C" SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
    // Fixing the clock origin here means a script's first clock() call already measures from
    // registration, not zero.
    sqstd::StartNs();
    sqstd::RegisterFunctions(v, -1, sqstd::kSystemGlobals, std::size(sqstd::kSystemGlobals));
    return SQ_OK;
}
