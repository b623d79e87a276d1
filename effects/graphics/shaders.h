// GLSL 330 sources of the effects library's built-in programs (the layer's two global programs and
// the graphics manager's programs 2 to 10), written against the graphics layer's common interface
// (platform/gfx/shaders.h). Every pixel source is compiled once per blend variant with
// `#define VARIANT n` in front; the preludes below come before every effect program's source.
//
// gBuffer0 sits in the constant registers from c0 (both banks): c0-c3 the rows of the clip
// matrix, then the program's own registers (c4, c5, c6). Texture coordinates are turned by an
// angle a as (u cos a + v sin a, v cos a - u sin a).
#pragma once

#include "effects/graphics/bramix.h"

namespace Bramix {

// RowTransform(p, r): the row vector p times the matrix in registers r..r+3. Rotate(uv, a).
extern const char* const kVertexPrelude;
// The blend variants: UntexturedColor(vertex colour), TexturedColor(textured part, vertex colour)
// (variant 1 tests the textured part's alpha), PowAbs(v, e) = |v|^e, MaskWeight(mask red, offset).
extern const char* const kPixelPrelude;

// Global program 0 (untextured) or 1 (textured, stage 1).
const ShaderContainer& GlobalProgramContainer(int index);

}  // namespace Bramix

namespace Kv {

// The graphics manager's program 2 to 10; null for other numbers.
const Bramix::ShaderContainer* GraphicsProgramContainer(int program);

}  // namespace Kv
