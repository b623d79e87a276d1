// Pixel-shader assembly text (ps_1_1 to ps_1_4 and ps_2_0, with Direct3D 9 semantics) translated to
// a GLSL body for the layer's pixel interface (shaders.h), or refused whole. The texts come from
// game scripts: the work per text is bounded and no input can crash the translator. Pure function
// of the text, so any thread may call it.
//
// The translated shader runs behind the fixed-function vertex stage: v0 = vD0, v1 = vD1, t0-t7 =
// vT0-vT7, c0-c31 = the pixel constant bank (a `def` replaces a register for this shader only),
// s0-s15 = the samplers; oC0 (ps_2_0) or r0 (ps_1_x) is the colour, oDepth goes to gl_FragDepth,
// oC1-oC3 are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gfx {

// Longer texts, lines (after #define expansion) or programs are refused, not cut.
constexpr std::size_t kPsAsmMaxTextBytes = 64 * 1024;
constexpr std::size_t kPsAsmMaxLineBytes = 4096;
constexpr int kPsAsmMaxInstructions = 512;

struct PsAsmTranslation {
    std::string glsl;  // empty when the text is refused
    int line = 0;      // refusal: the line of the text it was found on (1 = first), 0 for the text as a whole
    std::string cause;  // refusal: one line of printable ASCII
};

PsAsmTranslation TranslatePixelShaderAsm(std::string_view text);

}  // namespace gfx
