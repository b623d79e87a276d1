// The engine's built-in shaders (two vertex, three pixel programs) as GLSL bodies for the
// graphics layer. Their one user is the composite sprite's compose step (vertex 0 with pixel 1).
//
// Vertex constants: c0..c3 mat_wvp (rows), c4 uv_wh0 (x offset, y offset, width, height),
// c5 colour (vertex 0) / c5 uv_wh1 (declared, unused) and c6 colour (vertex 1).
// Texture coordinate 1 reads a mask in the space of the vertex positions:
// ((p.x + c4.x) / c4.z, (p.y + c4.y) / c4.w).
#pragma once

namespace Varnok {

constexpr int kBuiltinVertexShaderCount = 2;
constexpr int kBuiltinPixelShaderCount = 3;

// Null for an index out of range.
const char* BuiltinVertexShaderSource(int index);
const char* BuiltinPixelShaderSource(int index);

}  // namespace Varnok
