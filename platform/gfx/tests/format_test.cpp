/*
 * Table-driven checks of the layer's pure helpers: byte pitch and row count per format, FVF codes
 * expanded into vertex elements with their stride, vertex elements mapped onto the shader
 * interface's fixed attribute locations, and vertex counts per primitive type. Each failure
 * message prints the case's format, code or usage, so the failing row is named.
 */
#include <gtest/gtest.h>

#include "platform/gfx/format.h"
#include "platform/gfx/vertex_format.h"

namespace gfx {
namespace {

TEST(GfxFormat, PitchAndRows) {
    // Compressed formats count 4x4 blocks: a DXT1 texture 5 wide needs 2 blocks of 8 bytes, a
    // pitch of 16, and 9 rows need 3 block rows. DXT3 and DXT5 blocks take 16 bytes each, so DXT5
    // at 2 wide is one block, 16 bytes.
    struct Case {
        D3DFORMAT format;
        std::uint32_t w, h, pitch, rows;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 3, 5, 12, 5},  {D3DFMT_X8R8G8B8, 100, 60, 400, 60}, {D3DFMT_A1R5G5B5, 7, 2, 14, 2},
        {D3DFMT_DXT1, 1, 1, 8, 1},       {D3DFMT_DXT1, 5, 9, 16, 3},          {D3DFMT_DXT3, 8, 8, 32, 2},
        {D3DFMT_DXT5, 2, 13, 16, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowPitch(c.format, c.w), c.pitch) << c.format << " " << c.w;
        EXPECT_EQ(RowCount(c.format, c.h), c.rows) << c.format << " " << c.h;
    }
    EXPECT_FALSE(IsTextureFormat(D3DFMT_D24S8));
    EXPECT_FALSE(IsTextureFormat(static_cast<D3DFORMAT>(50)));
    // 100x60 halves to 50x30, 25x15, 12x7, 6x3, 3x1 and 1x1, which is seven levels in all.
    EXPECT_EQ(FullMipCount(100, 60), 7u);
}

TEST(GfxVertexFormat, FvfCodesBecomeDeclarations) {
    // Strides follow the listed elements: a float4 position (16 bytes) plus a colour (4) gives 20,
    // and a float2 texture coordinate adds 8 for 28. The last code must yield no elements and a
    // stride of 0.
    struct Case {
        std::uint32_t fvf, stride;
        std::vector<D3DVERTEXELEMENT9> elements;
    } cases[] = {
        {0x44, 20, {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}, {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}}},
        {0x144, 28,
         {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
          {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}}},
        {0x4142, 28,
         {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
          {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}}},
        {0x3 /* XYZ | RESERVED0 */, 0, {}},
    };
    for (const auto& c : cases) {
        auto got = FvfToElements(c.fvf);
        // ASSERT stops this case before the loop below can index past the end of the shorter
        // vector.
        ASSERT_EQ(got.size(), c.elements.size()) << std::hex << c.fvf;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Offset, c.elements[i].Offset);
            EXPECT_EQ(got[i].Type, c.elements[i].Type);
            EXPECT_EQ(got[i].Usage, c.elements[i].Usage);
        }
        EXPECT_EQ(FvfStride(c.fvf), c.stride);
    }
}

TEST(GfxVertexFormat, ElementsMapToFixedAttributes) {
    // Locations follow the interface's order: position 0, position1 1, blend weight 2, blend
    // indices 3, colour0 5, colour1 6, and texture coordinate n at 7 + n, so TEXCOORD3 is 10 and
    // TEXCOORD7 is 14. Only D3DCOLOR is flagged bgra; UBYTE4N and D3DCOLOR are normalized, and
    // byte types are not float.
    struct Case {
        D3DVERTEXELEMENT9 e;
        bool ok;
        std::uint8_t location, components;
        bool normalized, bgra, isFloat;
    } cases[] = {
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, true, 0, 3, false, false, true},
        {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 1}, true, 1, 4, false, false, true},
        {{0, 12, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0}, true, 5, 4, true, false, false},
        {{0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1}, true, 6, 4, true, true, false},
        {{2, 12, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0}, true, 3, 4, false, false, false},
        {{2, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BLENDWEIGHT, 0}, true, 2, 3, false, false, true},
        {{1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 3}, true, 10, 2, false, false, true},
        {{0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 7}, true, 14, 1, false, false, true},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0}, false, 0, 0, false, false, false},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 2}, false, 0, 0, false, false, false},
        {{0, 0, D3DDECLTYPE_SHORT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, false, 0, 0, false, false, false},
    };
    for (const auto& c : cases) {
        VertexAttribute a;
        ASSERT_EQ(ElementToAttribute(c.e, &a), c.ok) << int(c.e.Usage) << "/" << int(c.e.UsageIndex);
        // Rejected elements (a usage without a location, a third position, a SHORT2 coordinate)
        // only check the return value.
        if (!c.ok) continue;
        EXPECT_EQ(a.location, c.location);
        EXPECT_EQ(a.components, c.components);
        EXPECT_EQ(a.normalized, c.normalized);
        EXPECT_EQ(a.bgra, c.bgra);
        EXPECT_EQ(a.isFloat, c.isFloat);
        EXPECT_EQ(a.stream, c.e.Stream);
    }
}

TEST(GfxVertexFormat, VertexCounts) {
    // Lists need n, 2n or 3n vertices, and strips and fans need n + 1 or n + 2: 5 triangles in a
    // strip take 7 vertices, and 0 primitives take 0.
    EXPECT_EQ(VertexCountOf(D3DPT_POINTLIST, 5), 5u);
    EXPECT_EQ(VertexCountOf(D3DPT_LINELIST, 5), 10u);
    EXPECT_EQ(VertexCountOf(D3DPT_LINESTRIP, 5), 6u);
    EXPECT_EQ(VertexCountOf(D3DPT_TRIANGLELIST, 5), 15u);
    EXPECT_EQ(VertexCountOf(D3DPT_TRIANGLESTRIP, 5), 7u);
    EXPECT_EQ(VertexCountOf(D3DPT_TRIANGLEFAN, 5), 7u);
    EXPECT_EQ(VertexCountOf(D3DPT_TRIANGLEFAN, 0), 0u);
}

}  // namespace
}  // namespace gfx
