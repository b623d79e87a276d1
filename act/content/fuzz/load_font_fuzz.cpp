// Fuzz target: "LoadFont" of a font file in a package: read through the act file readers and
// registered with the font service, which reads it with FreeType alone. Any input either registers
// or is refused with a script error; an empty file is always refused. A registered font is then
// used as a string layout would use it: found by each of its family names, and a Latin and a
// Japanese character measured and drawn, sharp and smooth.
#include <squirrel.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "act/content/act_host.h"
#include "act/content/font_functions.h"
#include "framework/fuzz/fuzz_package.h"
#include "platform/font/font.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HSQUIRRELVM v = [] {
        Act::InstallActHost(nullptr);
        return sq_open(256);
    }();
    platform::font::FontService& fonts = platform::font::FontService::Instance();
    fuzz::OneFilePackage package("fonts/fuzz.ttf", data, size);
    if (!package.Ok()) __builtin_trap();
    sq_settop(v, 0);
    sq_pushroottable(v);
    sq_pushstring(v, "fonts/fuzz.ttf", -1);
    const SQInteger result = Act::LoadFont(v);
    if (result != 0 && result != SQ_ERROR) __builtin_trap();
    if (size == 0 && result == 0) __builtin_trap();
    sq_settop(v, 0);
    if (result == 0) {
        // The same bytes again add nothing and report the families the first call registered.
        std::vector<std::string> families;
        std::string error;
        if (!fonts.RegisterMemoryFont(std::vector<std::uint8_t>(data, data + size), &families, &error))
            __builtin_trap();
        for (std::size_t i = 0; i < families.size() && i < 4; ++i) {
            const std::optional<std::string> name = platform::text::Utf8ToCp932(families[i]);
            if (!name) continue;
            for (const bool antialiased : {true, false}) {
                auto font = fonts.CreateFont({*name, 16, 700, antialiased});
                if (font == nullptr) continue;
                std::uint32_t pixels[24 * 24] = {};
                platform::font::Surface surface{pixels, 24, 24, 24};
                for (const char* character : {"A", "\x82\xA0"}) {  // "A", hiragana a
                    platform::font::Extent extent;
                    font->Measure(character, &extent);
                    font->Draw(surface, 2, 2, character, 0xFFFFFFu);
                }
            }
        }
    }
    // Registered fonts live as long as the process; a fuzzer registers without end.
    fonts.ForgetMemoryFonts();
    return 0;
}
