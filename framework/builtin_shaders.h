// The device context's built-in shader programs and vertex layouts: GLSL 330 sources written
// against the graphics layer's common interface (platform/gfx/shaders.h), keeping the inputs,
// constant registers and sampler stages the drawing code relies on.
//
// Vertex shaders (constants in the vertex bank):
//   0  position x mW (c8-c11) x mVP (c0-c3)
//   1  as 0, passes texture coordinate 0         2  as 0, passes coordinates 0 and 1
//   3  as 0, passes colour and coordinate 0
//   4  skinning: bones from c15, four registers each (40 bones), weights w0-w2 and 1 - their sum
//   5  full-screen pass shifted by half a texel of tex_size (c12); passes coordinate 0
//   6  as 5, eight taps at -1, -3, ..., -15 texels along x in vT0-vT7   7  the same along y
//   8  empty (binding it binds no shader)
//   9  position x mat_wvp (c0-c3), colour = c4    10  as 9, colour = vertex colour x c4
// Pixel shaders (pairs chosen by CurrentShaderIndex; the members differ only in entry 11):
//   0 c0   1 s0 x c0   2 two-texture mask   3 s0 x vD0 x c0   4 bright pass (c11.x alpha,
//   c12 luminance offset and scale)   5, 6 sixteen-tap blur (weights c8-c9, gaussoffset c10)
//   7, 8, 9 composite of s0 with one to three blurred levels (weight c8.x)   10 vD0
//   11 member 0: s0 x vD0; member 1: vD0's colour with s0's alpha
#pragma once

#include <string>

#include "platform/gfx/types.h"

namespace ZQ4 {

constexpr int kBuiltinVertexShaderCount = 11;
constexpr int kBuiltinPixelShaderCount = 12;
constexpr int kBuiltinInputLayoutCount = 5;

// Empty for the empty entry 8 and for entries out of range.
std::string BuiltinVertexShaderSource(int entry);
// member 0 or 1; empty out of range.
std::string BuiltinPixelShaderSource(int entry, int member);
// The elements of layout entry 0-4, ending with D3DDECL_END; null out of range.
const gfx::D3DVERTEXELEMENT9* BuiltinInputLayoutElements(int entry);

}  // namespace ZQ4
