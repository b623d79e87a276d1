// The GLSL interface every program of the layer is written against (GLSL 330 core). The layer
// compiles a shader's source between its own preamble and epilogue, so the source only holds
// declarations of its own and a `void main()`.
//
// Vertex stage: inputs at fixed locations (any program links with any declaration):
//   aPosition (POSITION0 / POSITIONT), aPosition1, aBlendWeight, aBlendIndices, aNormal,
//   aColor0, aColor1, aTexCoord0 .. aTexCoord7, aPSize   -- all vec4, missing parts (0, 0, 0, 1)
//   uniform VSC { vec4 c[256]; }  -- the vertex constant registers (device state)
//   outputs: gl_Position (D3D clip space), vD0, vD1 (colours, saturated), vT0 .. vT7
//   The layer adds the half-pixel fix-up, so sources port D3D9 formulas literally.
// Pixel stage:
//   inputs vD0, vD1, vT0 .. vT7; uniform PSC { vec4 c[32]; }; samplers s0 .. s15 (unit = stage;
//   a stage without a texture reads (0, 0, 0, 1)); output oC0 (vec4).
//   The layer adds the alpha test (ALPHATESTENABLE, ALPHAFUNC, ALPHAREF) after main.
// Rows of D3D matrices sit in consecutive registers as the sources upload them; a vertex source
// that reads a row-vector matrix from c0..c3 writes e.g. `vec4(dot(p, col0), ...)` itself.
#pragma once

namespace gfx {

constexpr int kGlslVersion = 330;

}  // namespace gfx
