/*
 * Translates D3D9 vertex descriptions into the layer's fixed GL attributes. FvfToElements expands
 * an FVF code into stream-0 elements laid back to back: position, normal, diffuse, specular, then
 * texture sets. FvfStride passes each element through ElementToAttribute and takes the furthest
 * element end as the vertex size. ElementToAttribute maps a usage and index to a fixed location,
 * and a type to a component count and byte size.
 */
#include "platform/gfx/vertex_format.h"

#include <algorithm>

namespace gfx {

std::vector<D3DVERTEXELEMENT9> FvfToElements(std::uint32_t fvf) {
    std::vector<D3DVERTEXELEMENT9> out;
    std::uint16_t offset = 0;
    // Compared for equality because XYZW contains the XYZ bit; an FVF with no position or an
    // unlisted position type yields an empty declaration.
    const std::uint32_t position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW) {
        out.push_back({0, offset, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0});
        offset += 16;
    } else if (position == D3DFVF_XYZW) {
        out.push_back({0, offset, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0});
        offset += 16;
    } else if (position == D3DFVF_XYZ) {
        out.push_back({0, offset, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0});
        offset += 12;
    } else {
        return {};
    }
    if (fvf & D3DFVF_NORMAL) {
        out.push_back({0, offset, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0});
        offset += 12;
    }
    if (fvf & D3DFVF_DIFFUSE) {
        out.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0});
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) {
        // Specular is the second colour, with usage index 1, so it lands at kLocColor0 + 1.
        out.push_back({0, offset, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1});
        offset += 4;
    }
    // For D3DFVF_TEX1 this is 1; each set becomes two floats whose usage index is its own number.
    const std::uint32_t texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Texture coordinate sizes other than 2 (the high FVF bits) are not drawn by any caller.
    if (texCount > 8 || (fvf & 0xFFFF0000u) != 0) return {};
    for (std::uint32_t i = 0; i < texCount; ++i) {
        out.push_back({0, offset, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, static_cast<std::uint8_t>(i)});
        offset += 8;
    }
    const std::uint32_t known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                                D3DFVF_TEXCOUNT_MASK;
    // A bit outside the handled parts, checked only after building, empties the whole result.
    if (fvf & ~known) return {};
    return out;
}

// Example: XYZ | DIFFUSE | TEX1 puts position at 0 (12 bytes), colour at 12 (4 bytes) and texcoord
// 0 at 16 (8 bytes), so the stride is 24. An FVF that yields no elements gives 0.
std::uint32_t FvfStride(std::uint32_t fvf) {
    std::uint32_t stride = 0;
    for (const auto& e : FvfToElements(fvf)) {
        VertexAttribute a;
        if (!ElementToAttribute(e, &a)) return 0;
        stride = std::max<std::uint32_t>(stride, e.Offset + a.bytes);
    }
    return stride;
}

bool ElementToAttribute(const D3DVERTEXELEMENT9& e, VertexAttribute* a) {
    int location = -1;
    switch (e.Usage) {
    case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex <= 1) location = kLocPosition0 + e.UsageIndex;
        break;
    case D3DDECLUSAGE_POSITIONT:
        if (e.UsageIndex == 0) location = kLocPosition0;
        break;
    case D3DDECLUSAGE_BLENDWEIGHT:
        if (e.UsageIndex == 0) location = kLocBlendWeight;
        break;
    case D3DDECLUSAGE_BLENDINDICES:
        if (e.UsageIndex == 0) location = kLocBlendIndices;
        break;
    case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) location = kLocNormal;
        break;
    case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex <= 1) location = kLocColor0 + e.UsageIndex;
        break;
    case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex <= 7) location = kLocTexCoord0 + e.UsageIndex;
        break;
    case D3DDECLUSAGE_PSIZE:
        if (e.UsageIndex == 0) location = kLocPSize;
        break;
    default:
        break;
    }
    // An unlisted usage, a usage index out of range, or a stream of 16 or more has no location and
    // fails before *a is touched.
    if (location < 0 || e.Stream >= 16) return false;
    VertexAttribute r;
    r.stream = e.Stream;
    r.offset = e.Offset;
    r.location = static_cast<std::uint8_t>(location);
    switch (e.Type) {
    case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_FLOAT4:
        // FLOAT1 to FLOAT4 are 0 to 3, so FLOAT3 gives 3 components and 12 bytes; the other flags
        // keep VertexAttribute's defaults.
        r.components = static_cast<std::uint8_t>(e.Type + 1);
        r.bytes = static_cast<std::uint8_t>(4 * r.components);
        break;
    case D3DDECLTYPE_D3DCOLOR:
        // A D3DCOLOR is an 0xAARRGGBB word, so in little-endian memory its bytes run blue, green,
        // red, alpha; bgra records that order.
        r.components = 4; r.bgra = true; r.normalized = true; r.isFloat = false; r.bytes = 4;
        break;
    case D3DDECLTYPE_UBYTE4N:
        r.components = 4; r.normalized = true; r.isFloat = false; r.bytes = 4;
        break;
    case D3DDECLTYPE_UBYTE4:
        r.components = 4; r.normalized = false; r.isFloat = false; r.bytes = 4;
        break;
    default:
        return false;
    }
    *a = r;
    return true;
}

int CountElements(const D3DVERTEXELEMENT9* elements) {
    if (!elements) return -1;
    // Looks at indices 0 to 64, so a declaration of up to 64 elements is found; the array must be
    // readable up to its end marker or for 65 entries.
    for (int i = 0; i < 65; ++i)
        if (elements[i].Stream == 0xFF && elements[i].Type == D3DDECLTYPE_UNUSED) return i;
    return -1;
}

std::uint32_t VertexCountOf(D3DPRIMITIVETYPE type, std::uint32_t n) {
    if (n == 0) return 0;
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return 2 * n;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return 3 * n;
    // Strips and fans share two leading vertices, so 10 triangles in a strip need 12 vertices;
    // zero primitives or an unlisted type give 0.
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return n + 2;
    default: return 0;
    }
}

}  // namespace gfx
