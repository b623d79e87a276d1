// FVF codes and declaration elements in GL terms.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/resources.h"
#include "platform/gfx/types.h"

namespace gfx {

// The declaration an FVF code stands for (without the end marker); empty when the code holds
// parts the layer does not draw (normals, specular, more than one texture set, ...).
std::vector<D3DVERTEXELEMENT9> FvfToElements(std::uint32_t fvf);
// Bytes per vertex of an FVF code the layer accepts, 0 otherwise.
std::uint32_t FvfStride(std::uint32_t fvf);
// The fixed attribute of an element; false for a usage, index or type without one.
bool ElementToAttribute(const D3DVERTEXELEMENT9& element, VertexAttribute* attribute);
// Number of elements before D3DDECL_END (at most 64 looked at); -1 without an end marker.
int CountElements(const D3DVERTEXELEMENT9* elements);
// Vertices a primitive count needs: n, 2n, n + 1, 3n, n + 2, n + 2.
std::uint32_t VertexCountOf(D3DPRIMITIVETYPE type, std::uint32_t primitiveCount);

}  // namespace gfx
