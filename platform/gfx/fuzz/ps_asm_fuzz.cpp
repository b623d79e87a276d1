// Fuzz target: arbitrary text through the pixel-shader assembly translator. A text is translated or
// refused with a one-line cause, never both, and the same text always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gfx/ps_asm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const gfx::PsAsmTranslation t = gfx::TranslatePixelShaderAsm(text);
    if (t.glsl.empty() == t.cause.empty()) __builtin_trap();
    for (char ch : t.cause)
        if (ch < 0x20 || ch > 0x7E) __builtin_trap();
    if (!t.glsl.empty() && t.glsl.find("void main() {") == std::string::npos) __builtin_trap();
    if (gfx::TranslatePixelShaderAsm(text).glsl != t.glsl) __builtin_trap();
    return 0;
}
