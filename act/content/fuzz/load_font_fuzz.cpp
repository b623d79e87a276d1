// Fuzz target: "LoadFont" of a font file in a package: read through the act file readers, probed
// by FreeType, copied to the font service's private folder and handed to fontconfig. Any input
// either registers or is refused with a script error; an empty file is always refused.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "act/content/act_host.h"
#include "act/content/font_functions.h"
#include "framework/fuzz/fuzz_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HSQUIRRELVM v = [] {
        // The font service copies accepted fonts into a folder under TMPDIR that a fuzzer's exit
        // leaves behind: one folder of this target's own, emptied at each start.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv-fuzz-load-font";
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        setenv("TMPDIR", folder.c_str(), 1);
        Act::InstallActHost(nullptr);
        return sq_open(256);
    }();
    fuzz::OneFilePackage package("fonts/fuzz.ttf", data, size);
    if (!package.Ok()) __builtin_trap();
    sq_settop(v, 0);
    sq_pushroottable(v);
    sq_pushstring(v, "fonts/fuzz.ttf", -1);
    const SQInteger result = Act::LoadFont(v);
    if (result != 0 && result != SQ_ERROR) __builtin_trap();
    if (size == 0 && result == 0) __builtin_trap();
    sq_settop(v, 0);
    return 0;
}
