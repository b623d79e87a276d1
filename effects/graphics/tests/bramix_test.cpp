/*
 * Checks the Bramix layer in two halves. Temporary arenas, vertex layouts and buffers are tested
 * without a device: arenas hand out 16-byte-aligned offsets, append a block when a frame outgrows
 * them and merge their blocks on reset, and layouts turn element descriptions or format numbers
 * into D3D9-style declarations and per-slot strides. The BramixDeviceTest cases run on the
 * recording device of EffectsGfxFixture. There a draw is set up as ApplyShader, AllocVertices,
 * SetDrawIndices, then DrawVertices, and TakeCalls, recorder_ or device_ show what reached the
 * device. The shutdown test starts the layer again so the fixture can tear down.
 */
#include "effects/graphics/bramix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "effects/graphics/tests/effects_gfx_fixture.h"

namespace Bramix {
namespace {

using qvtest::DeviceId;

// --- arenas (no device) ----------------------------------------------------------------------

TEST(TemporaryArena, AllocationsAre16ByteAlignedAndZeroBytesTakeNothing) {
    TemporaryArena arena;
    InitTemporaryArena(arena, kVertexData, kVertexArenaGranularity, 1);
    // Each request rounds up to a multiple of 16: a 1-byte request takes 0..16, the next 16..32,
    // and 17 bytes take 32..64, leaving the offset at 64.
    EXPECT_EQ(TemporaryAlloc(arena, 1).offset, 0u);
    EXPECT_EQ(TemporaryAlloc(arena, 1).offset, 16u);
    EXPECT_EQ(TemporaryAlloc(arena, 17).offset, 32u);
    EXPECT_EQ(arena.offset, 64u);
    // A 0-byte request answers the offset rounded up to 16 and leaves the arena there.
    arena.offset = 70;
    const TemporaryAllocation zero = TemporaryAlloc(arena, 0);
    EXPECT_EQ(zero.offset, 80u);
    EXPECT_EQ(zero.block, arena.first.get());
    EXPECT_EQ(arena.offset, 80u);
    // The arena tests release their blocks by hand.
    FreeArenaBlocks(arena);
}

TEST(TemporaryArena, OverflowAppendsABlockAndResetMergesThem) {
    // multiple is the number of granularity steps the first block starts with; appended is the
    // capacity of the block added for the request and merged the single block's capacity after
    // reset, the sum of both blocks. In the vertex case 3 MiB merged less the 2 MiB appended
    // leaves a 1 MiB first block; in the scratch case 300000 bytes round up to two 256 KiB steps.
    struct Case {
        std::uint32_t type, granularity, multiple, first, request, appended, merged;
    } cases[] = {
        // The vertex arena: 1.5 MiB after a 16-byte allocation gets a 2 MiB block; 3 MiB after reset.
        {kVertexData, kVertexArenaGranularity, 1, 16, 1572864, 2097152, 3145728},
        // The scratch arena's 256 KiB steps.
        {kIndexData, kScratchArenaGranularity, 1, 16, 300000, 524288, 786432},
        // The spare arena starts with two steps.
        {kVertexData, kVertexArenaGranularity, 2, 16, 2097152, 2097152, 4194304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        TemporaryArena arena;
        InitTemporaryArena(arena, c.type, c.granularity, c.multiple);
        const TemporaryAllocation head = TemporaryAlloc(arena, c.first);
        // The head bytes are checked after the big allocation to show that appending a block
        // leaves earlier allocations in place.
        std::memset(head.Pointer(), 0xAB, c.first);
        const TemporaryAllocation big = TemporaryAlloc(arena, c.request);
        ASSERT_NE(big.block, nullptr);
        EXPECT_NE(big.block, arena.first.get());
        EXPECT_EQ(big.offset, 0u);
        EXPECT_EQ(big.block->Capacity(), c.appended);
        EXPECT_EQ(big.block->type, c.type);
        EXPECT_EQ(ArenaBlockCount(arena), 2u);
        std::memset(big.Pointer(), 0xCD, c.request);
        EXPECT_EQ(head.Pointer()[0], 0xAB) << "earlier memory of the frame stays valid";

        // Reset replaces the two blocks by one of their combined size and rewinds to its start.
        ResetTemporaryArena(arena);
        EXPECT_EQ(ArenaBlockCount(arena), 1u);
        EXPECT_EQ(arena.first->Capacity(), c.merged);
        EXPECT_EQ(arena.current, arena.first.get());
        EXPECT_EQ(arena.offset, 0u);
        EXPECT_EQ(TemporaryAlloc(arena, c.first + c.request).block, arena.first.get()) << "one block holds the frame";
        ResetTemporaryArena(arena);
        EXPECT_EQ(arena.first->Capacity(), c.merged) << "a single block stays as it is";
        FreeArenaBlocks(arena);
    }
}

TEST(TemporaryArena, RequestBeyond32BitsFailsCleanly) {
    TemporaryArena arena;
    InitTemporaryArena(arena, kVertexData, kVertexArenaGranularity, 1);
    // 0xFFFFFFF8 rounded up to 16 is 0x100000000, one past 32 bits, so no block is answered; the
    // next request still starts at offset 0, showing the failed one took nothing.
    EXPECT_EQ(TemporaryAlloc(arena, 0xFFFFFFF8u).block, nullptr);
    EXPECT_EQ(TemporaryAlloc(arena, 32).offset, 0u);
    FreeArenaBlocks(arena);
}

// --- vertex formats (no device) --------------------------------------------------------------

struct Element {
    // The expected offset, D3DDECLTYPE, D3DDECLUSAGE and usage index of one element.
    std::uint16_t offset;
    std::uint8_t type, usage, index;
};

// Besides the listed fields, every element must sit in stream 0 with method 0.
void ExpectDeclaration(const DeclarationRecord& d, std::initializer_list<Element> want) {
    ASSERT_EQ(d.count, want.size());
    std::size_t i = 0;
    for (const Element& e : want) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.elements[i].Stream, 0);
        EXPECT_EQ(d.elements[i].Offset, e.offset);
        EXPECT_EQ(d.elements[i].Type, e.type);
        EXPECT_EQ(d.elements[i].Method, 0);
        EXPECT_EQ(d.elements[i].Usage, e.usage);
        EXPECT_EQ(d.elements[i].UsageIndex, e.index);
        ++i;
    }
    // The element after the last is the declaration's end marker: stream 0xFF, type unused.
    EXPECT_EQ(d.elements[i].Stream, 0xFF);
    EXPECT_EQ(d.elements[i].Type, gfx::D3DDECLTYPE_UNUSED);
}

// Format 4 adds a colour after the 12-byte position, format 12 a texture coordinate after that;
// formats 21 and 29 use a 16-byte position, so their colour starts at 16.
TEST(VertexLayouts, GlobalFormatsFromTheirBits) {
    using namespace gfx;
    BuildVertexLayouts();
    const CInputLayoutData& set = *GlobalLayouts();
    ASSERT_EQ(set.count, 32u);
    constexpr std::uint8_t P = D3DDECLUSAGE_POSITION, N = D3DDECLUSAGE_NORMAL, C = D3DDECLUSAGE_COLOR,
                           T = D3DDECLUSAGE_TEXCOORD;
    constexpr std::uint8_t F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
                           UB = D3DDECLTYPE_UBYTE4N;
    ExpectDeclaration(set.declarations[0], {{0, F3, P, 0}});
    ExpectDeclaration(set.declarations[4], {{0, F3, P, 0}, {12, UB, C, 0}});
    ExpectDeclaration(set.declarations[12], {{0, F3, P, 0}, {12, UB, C, 0}, {16, F2, T, 0}});
    ExpectDeclaration(set.declarations[21], {{0, F4, P, 0}, {16, UB, C, 0}});
    ExpectDeclaration(set.declarations[29], {{0, F4, P, 0}, {16, UB, C, 0}, {20, F2, T, 0}});
    ExpectDeclaration(set.declarations[3], {{0, F2, P, 0}, {8, F3, N, 0}});
    // Bit 4 alone: position and normal in input slot 1, still packed into stream 0.
    ExpectDeclaration(set.declarations[22], {{0, F3, P, 0}, {12, F3, N, 0}, {24, UB, C, 0}});
    // Per-slot strides: format 16 puts its 12 bytes in slot 1 and none in slot 0, format 22 has 4
    // bytes of colour in slot 0 and 24 of position and normal in slot 1. Stride reports slot 0
    // only, and slots 2 and 3 stay empty for each format listed.
    struct Stride {
        std::uint32_t format, slot0, slot1;
    } strides[] = {{0, 12, 0}, {4, 16, 0}, {12, 24, 0}, {21, 20, 0}, {29, 28, 0}, {3, 20, 0}, {16, 0, 12}, {22, 4, 24}};
    for (const Stride& s : strides) {
        SCOPED_TRACE(s.format);
        EXPECT_EQ(set.strides[s.format].slot[0], s.slot0);
        EXPECT_EQ(set.strides[s.format].slot[1], s.slot1);
        EXPECT_EQ(set.Stride(s.format), s.slot0);
        EXPECT_EQ(set.strides[s.format].slot[2] + set.strides[s.format].slot[3], 0u);
    }
    // Format 32 is one past the 32 entries, so its stride reads as 0.
    EXPECT_EQ(set.Stride(32), 0u);
    // This test has no fixture, so it releases the layouts that BuildVertexLayouts made.
    ShutdownBramix();
}

TEST(VertexLayouts, UsageIndicesCountUpWhateverTheDescriptionsSay) {
    // The second field (5, 7, 9, 3) differs from the usage indices the declaration ends up with.
    const ElementDescription run[] = {{kSemanticPosition, 5, kFloat3, 0, kAppend},
                                      {kSemanticTexCoord, 7, kFloat2, 0, kAppend},
                                      {kSemanticPosition, 9, kFloat4, 0, kAppend},
                                      {kSemanticTexCoord, 7, kFloat2, 0, kAppend},
                                      {kSemanticColor, 3, kColorBytes, 0, kAppend},
                                      kEndDescription};
    const auto set = CreateInputLayoutData(run, 1);
    using namespace gfx;
    // A repeated semantic takes the next usage index, so the second position is POSITION 1.
    // Offsets add up the sizes: 12 after the float3, 20 after the float2, 36 after the float4, 44
    // after the second float2, and 48 bytes in all with the colour.
    ExpectDeclaration(set->declarations[0], {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                             {12, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                                             {20, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1},
                                             {36, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1},
                                             {44, D3DDECLTYPE_UBYTE4N, D3DDECLUSAGE_COLOR, 0}});
    EXPECT_EQ(set->Stride(0), 48u);
}

TEST(VertexLayouts, AnAlignedOffsetSetsTheSlotStride) {
    // Two runs, each closed by kEndDescription, and CreateInputLayoutData reads as many as its
    // count says.
    const ElementDescription run[] = {{kSemanticPosition, 0, kFloat3, 0, kAppend},
                                      {kSemanticColor, 0, kColorBytes, 0, 32},
                                      {kSemanticTexCoord, 0, kFloat2, 2, kAppend},
                                      kEndDescription,
                                      {kSemanticPosition, 0, kFloat2, 0, kAppend},
                                      kEndDescription};
    const auto set = CreateInputLayoutData(run, 2);
    ASSERT_EQ(set->count, 2u);
    // The colour placed at 32 makes slot 0 32 + 4 = 36 bytes wide, and the texture coordinate
    // appended in slot 2 gives that slot 8.
    EXPECT_EQ(set->strides[0].slot[0], 36u);
    EXPECT_EQ(set->strides[0].slot[2], 8u);
    EXPECT_EQ(set->declarations[0].elements[1].Offset, 12) << "offsets pack in stream 0";
    EXPECT_EQ(set->declarations[1].count, 1u);
    EXPECT_EQ(set->Stride(1), 8u);
}

// --- programs and draws on the recording device ------------------------------------------------

class BramixDeviceTest : public qvtest::EffectsGfxFixture {};

TEST_F(BramixDeviceTest, BlendModesChooseTheirVariantAndDeviceMode) {
    const CShader& program = *GlobalProgram(1);
    // Mode number, pixel variant, device blend mode and BlendModeName's text.
    struct Case {
        int mode, variant, device;
        const char* name;
    } cases[] = {{0, 0, 0, "None"},        {1, 1, 1, "AlphaTest"},   {2, 0, 1, "Normal"},
                 {3, 0, 2, "Add"},         {4, 0, 3, "Subtract"},    {5, 3, 4, "Multyply"},
                 {6, 4, 0, "Multyply x2"}, {7, 2, 6, "Screen"},      {8, 5, 0, "PreMul_Normal"},
                 {9, 5, 0, "PreMul_Add"},  {10, 5, 0, "PreMul_Subtract"}, {11, 2, 0, "Exclusion"},
                 {12, 0, 0, "Minimize"},   {13, 0, 0, "Maximize"}};
    // The object of each variant, from the first mode that uses it.
    const CPixelShaderData* variants[kVariantCount] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_STREQ(BlendModeName(c.mode), c.name);
        EXPECT_EQ(GetBlendDescription(c.mode)->variant, static_cast<std::uint32_t>(c.variant));
        const CPixelShader& entry = program.pixel[static_cast<std::size_t>(c.mode)];
        EXPECT_EQ(entry.blendMode, static_cast<std::uint32_t>(c.mode));
        // The first mode seen for a variant records its object, and each later mode of that
        // variant must share it.
        if (!variants[c.variant]) variants[c.variant] = entry.data.get();
        EXPECT_EQ(entry.data.get(), variants[c.variant]) << "modes of one variant share one object";

        // Applying the mode binds the program's vertex shader, the variant's pixel shader and the
        // device blend mode.
        ApplyShader(&program, c.mode);
        EXPECT_EQ(ZQ4::g_DeviceContext->GetBlendMode(), c.device);
        EXPECT_EQ(BoundPixelShader(), DeviceId(entry.data->shader));
        EXPECT_EQ(BoundVertexShader(), DeviceId(program.vertex.data->shader));
    }
    // Every variant slot was reached by some mode in the table.
    for (const CPixelShaderData* v : variants) EXPECT_NE(v, nullptr);
    // Modes 0 and 2 draw with the same pixel shader but different device blending.
    ApplyShader(&program, 0);
    // Device mode 0 replaces the target (destination factor zero), while mode 2 blends it by
    // inverse source alpha.
    EXPECT_EQ(device_->State().RenderState(gfx::D3DRS_DESTBLEND), gfx::D3DBLEND_ZERO);
    ApplyShader(&program, 2);
    EXPECT_EQ(device_->State().RenderState(gfx::D3DRS_DESTBLEND), gfx::D3DBLEND_INVSRCALPHA);
    EXPECT_EQ(program.pixel[0].data, program.pixel[2].data);
}

TEST_F(BramixDeviceTest, RepeatedApplyShaderReachesTheDeviceOnce) {
    ApplyShader(GlobalProgram(0).get(), 3);
    // TakeCalls drains the recorded calls, so the second, identical apply is checked on its own.
    EXPECT_FALSE(TakeCalls().empty());
    ApplyShader(GlobalProgram(0).get(), 3);
    EXPECT_TRUE(TakeCalls().empty());
    // Another mode of the same variant changes only the blend states.
    ApplyShader(GlobalProgram(0).get(), 2);
    const auto calls = TakeCalls();
    EXPECT_TRUE(Matching(calls, "SetPixelShader").empty());
    EXPECT_TRUE(Matching(calls, "SetVertexShader").empty());
    EXPECT_FALSE(Matching(calls, "SetRenderState").empty());
    // Out-of-range modes draw as mode 0; a null program binds no shaders.
    ApplyShader(GlobalProgram(0).get(), 99);
    EXPECT_EQ(ZQ4::g_DeviceContext->GetBlendMode(), 0);
    ApplyShader(nullptr, 0);
    EXPECT_EQ(BoundPixelShader(), 0u);
    EXPECT_EQ(BoundVertexShader(), 0u);
}

TEST_F(BramixDeviceTest, DrawKindsAndTheirPrimitiveCounts) {
    const CShader& program = *GlobalProgram(0);
    const std::uint16_t indices[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // The counts follow the kind: points draw one per vertex, lines count / 2 (7 gives 3),
    // triangles count / 3, a triangle strip count - 2 and a line strip count - 1. Counts too small
    // for one primitive, and kind 5, draw nothing.
    struct Case {
        std::uint32_t kind, count;
        const char* call;
        gfx::D3DPRIMITIVETYPE type;
        std::uint32_t primitives;
    } cases[] = {
        {kDrawPoints, 5, "DrawPrimitiveUP", gfx::D3DPT_POINTLIST, 5},
        {kDrawLines, 7, "DrawIndexedPrimitiveUP", gfx::D3DPT_LINELIST, 3},
        {kDrawTriangles, 12, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLELIST, 4},
        {kDrawTriangleStrip, 6, "DrawIndexedPrimitiveUP", gfx::D3DPT_TRIANGLESTRIP, 4},
        {kDrawLineStrip, 6, "DrawIndexedPrimitiveUP", gfx::D3DPT_LINESTRIP, 5},
        // Too few indices for one primitive, and an unknown kind: nothing is drawn.
        {kDrawTriangleStrip, 2, nullptr, gfx::D3DPT_POINTLIST, 0},
        {kDrawLineStrip, 1, nullptr, gfx::D3DPT_POINTLIST, 0},
        {kDrawLines, 1, nullptr, gfx::D3DPT_POINTLIST, 0},
        {5, 6, nullptr, gfx::D3DPT_POINTLIST, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " count " << c.count);
        ApplyShader(&program, 0);
        // Format 4 is 16 bytes a vertex (position and colour), so the 12 vertices fill 192 bytes.
        std::uint8_t* v = AllocVertices(*GlobalLayouts(), 4, 12);
        ASSERT_NE(v, nullptr);
        std::memset(v, 0x11, 12 * 16);
        SetDrawIndices(indices);
        // Clearing here leaves only DrawVertices' own draw in the recorder.
        recorder_->Clear();
        DrawVertices(c.count, c.kind);
        const auto draws = recorder_->Draws();
        if (!c.call) {
            EXPECT_TRUE(draws.empty());
            continue;
        }
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].call, c.call);
        EXPECT_EQ(draws[0].type, c.type);
        EXPECT_EQ(draws[0].primitiveCount, c.primitives);
        EXPECT_EQ(draws[0].stride, 16u);
        EXPECT_EQ(draws[0].declaration, DeviceId(program.vertex.layout->declarations[4]));
        // Indexed kinds upload every vertex of the draw state.
        if (c.kind != kDrawPoints) {
            // All 12 vertices of the draw state are uploaded whatever the count.
            EXPECT_EQ(draws[0].vertices.size(), 12u * 16u);
            // Two bytes for each 16-bit index counted in the draw's vertexCount.
            EXPECT_EQ(draws[0].indices.size(), 2u * draws[0].vertexCount);
        }
    }
}

TEST_F(BramixDeviceTest, AllocVerticesTakesTheVertexArenaAndSetsTheDrawState) {
    std::uint8_t* first = AllocVertices(*GlobalLayouts(), 29, 3);
    ASSERT_NE(first, nullptr);
    const DrawState& draw = CurrentDrawState();
    EXPECT_EQ(draw.vertices, first);
    EXPECT_EQ(draw.vertexCount, 3u);
    // Format 29 is 28 bytes a vertex, so three vertices take 84 bytes.
    EXPECT_EQ(draw.stride, 28u);
    EXPECT_EQ(draw.format, 29u);
    // 84 bytes round up to 96.
    EXPECT_EQ(AllocVertices(*GlobalLayouts(), 0, 1), first + 96);
    // Format 0's single 12-byte vertex rounds to 16, taking 96..112.
    EXPECT_EQ(VertexArena().offset, 112u);
    // A frame that outgrew the arena starts the next one with a single block.
    ASSERT_NE(AllocVertices(*GlobalLayouts(), 4, 100000), nullptr);
    EXPECT_EQ(ArenaBlockCount(VertexArena()), 2u);
    ResetTemporaryArenas();
    EXPECT_EQ(ArenaBlockCount(VertexArena()), 1u);
    // The first block's one step plus the two steps of the appended block.
    EXPECT_EQ(VertexArena().first->Capacity(), 3u * kVertexArenaGranularity);
    EXPECT_EQ(AllocVertices(*GlobalLayouts(), 4, 1), VertexArena().first->Data());
    // A format outside the set gives nothing and draws nothing.
    EXPECT_EQ(AllocVertices(*GlobalLayouts(), 40, 3), nullptr);
    recorder_->Clear();
    DrawVertices(3, kDrawPoints);
    EXPECT_TRUE(recorder_->Draws().empty());
    // Without indices an indexed kind draws nothing.
    AllocVertices(*GlobalLayouts(), 4, 3);
    // A triangle draw needs the index pointer; with null it draws nothing.
    SetDrawIndices(nullptr);
    DrawVertices(3, kDrawTriangles);
    EXPECT_TRUE(recorder_->Draws().empty());
}

TEST_F(BramixDeviceTest, BindFileTextureSetsTheStageAndItsLinearFilters) {
    const auto texture = NewFileTexture();
    recorder_->Clear();
    // Binding sets the stage and linear magnification, minification and mip filters, and a second
    // bind of the same texture reaches no SetTexture.
    BindFileTexture(texture.get(), 3);
    EXPECT_EQ(BoundTexture(3), texture->texture->GetTexture()->Id());
    for (std::uint32_t s : {gfx::D3DSAMP_MAGFILTER, gfx::D3DSAMP_MINFILTER, gfx::D3DSAMP_MIPFILTER})
        EXPECT_EQ(device_->State().samplerStates[3][s], gfx::D3DTEXF_LINEAR);
    EXPECT_EQ(Matching(TakeCalls(), "SetTexture").size(), 1u);
    BindFileTexture(texture.get(), 3);
    EXPECT_TRUE(Matching(TakeCalls(), "SetTexture").empty()) << "the cached texture is not set again";

    // No texture unbinds the stage and leaves its filters.
    device_->SetSamplerState(3, gfx::D3DSAMP_MAGFILTER, gfx::D3DTEXF_POINT);
    BindFileTexture(nullptr, 3);
    EXPECT_EQ(BoundTexture(3), 0u);
    EXPECT_EQ(device_->State().samplerStates[3][gfx::D3DSAMP_MAGFILTER], gfx::D3DTEXF_POINT);
    // A file texture without a framework texture leaves the stage empty too.
    BindFileTexture(texture.get(), 3);
    // Data made empty gives a file texture with no framework texture behind it; binding it clears
    // stage 3 while its own filter still reads linear.
    const auto empty = CreateFileTexture(CreateEmptyFileTextureData());
    BindFileTexture(empty.get(), 3);
    EXPECT_EQ(BoundTexture(3), 0u);
    EXPECT_EQ(empty->filter, kFilterLinear);
}

TEST_F(BramixDeviceTest, ConstantsUploadWholeRegistersToBothBanks) {
    // Registers hold four floats, so 20 bytes upload as two whole registers to the vertex and the
    // pixel bank, both from c0.
    const auto buffer = CreateConstantBuffer(20);  // five floats: two registers, the second padded
    for (int i = 0; i < 5; ++i) buffer->Registers()[i] = static_cast<float>(i + 1);
    UploadConstants(*buffer);
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"SetVertexShaderConstantF(0, 2)", "SetPixelShaderConstantF(0, 2)"}));
    float bank[8];
    device_->GetPixelShaderConstantF(0, bank, 2);
    // bank[4] is the fifth float; bank[5], past the five written, reads as zero.
    EXPECT_EQ(bank[4], 5.0f);
    EXPECT_EQ(bank[5], 0.0f);
}

TEST_F(BramixDeviceTest, ShutdownReleasesTheLayer) {
    // Shutdown releases the global programs, constant buffer, layouts, blend descriptions and
    // every block of the three arenas.
    ShutdownBramix();
    EXPECT_EQ(GlobalProgram(0), nullptr);
    EXPECT_EQ(GlobalProgram(1), nullptr);
    EXPECT_EQ(GlobalConstantBuffer(), nullptr);
    EXPECT_EQ(GlobalLayouts(), nullptr);
    EXPECT_EQ(GetBlendDescription(0), nullptr);
    EXPECT_EQ(ArenaBlockCount(VertexArena()) + ArenaBlockCount(ScratchArena()) + ArenaBlockCount(SpareArena()), 0u);
    // The restarted layer gives the spare arena two granularity steps, the scratch arena index
    // data and the constant buffer its full size.
    Bramix::StartBramix();  // for TearDown
    EXPECT_EQ(SpareArena().first->Capacity(), 2u * kVertexArenaGranularity);
    EXPECT_EQ(ScratchArena().type, static_cast<std::uint32_t>(kIndexData));
    EXPECT_EQ(GlobalConstantBuffer()->Size(), kGlobalConstantBufferSize);
}

#ifndef NDEBUG
class BramixDeviceDeathTest : public qvtest::EffectsGfxFixture {};

// Job threads never take arena memory or reach the device: debug builds stop at once.
TEST_F(BramixDeviceDeathTest, ArenaAndDrawsFromAnotherThreadAbort) {
    // The threadsafe style re-runs the test in a child process, so the abort in the spawned thread
    // ends only the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] { TemporaryAlloc(VertexArena(), 16); }).join(), "outside the drawing thread");
    EXPECT_DEATH(std::thread([] { ApplyShader(GlobalProgram(0).get(), 0); }).join(), "outside the drawing thread");
}
#endif

TEST(Buffers, TypesAndCopies) {
    const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // The immutable buffer keeps the type and the six bytes it was given.
    const auto immutable = CreateImmutableBuffer(kIndexData, bytes, sizeof bytes);
    EXPECT_EQ(immutable->type, static_cast<std::uint32_t>(kIndexData));
    EXPECT_EQ(immutable->Size(), 6u);
    EXPECT_EQ(std::memcmp(immutable->Data(), bytes, 6), 0);
    const auto constants = CreateConstantBuffer(96);
    EXPECT_EQ(constants->type, static_cast<std::uint32_t>(kConstantData));
    // 96 bytes are 24 floats, and the last of them starts at zero.
    EXPECT_EQ(constants->Registers()[23], 0.0f);
}

}  // namespace
}  // namespace Bramix
