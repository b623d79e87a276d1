// Bramix: buffers, arenas, blend table, vertex formats, programs and draws; see bramix.h.
#include "effects/graphics/bramix.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "effects/graphics/shaders.h"
#include "framework/d3d9_device_context.h"
#include "framework/d3d9_resource.h"

namespace Bramix {

namespace {

struct Layer {
    std::unique_ptr<BlendDescription[]> blendTable;
    std::shared_ptr<CInputLayoutData> layouts;
    TemporaryArena vertexArena, scratchArena, spareArena;
    std::array<std::shared_ptr<CShader>, kGlobalProgramCount> programs;
    std::shared_ptr<CConstantBuffer> constants;
    DrawState draw;
};

// A function-local static, so the layer is built on first use whatever order other statics start
// in; every function here reaches the shared state only through it, and StartBramix and
// ShutdownBramix fill and empty it.
Layer& TheLayer() {
    static Layer layer;
    return layer;
}

// The device context, checked to be used on the thread that draws.
ZQ4::D3D9DeviceContext* Context() {
    // The context may be null when no device exists; callers then skip their device calls. The
    // thread assert only checks a context that is present.
    ZQ4::D3D9DeviceContext* ctx = ZQ4::g_DeviceContext.get();
    assert((!ctx || ctx->GetDevice()->IsGLThread()) && "Bramix: device used outside the drawing thread");
    return ctx;
}

// Rounds up to the next multiple of step, e.g. RoundUp(37, 16) = (37 + 15) / 16 * 16 = 48, while
// 48 stays 48; step must not be zero.
constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

// --- blend modes --------------------------------------------------------------------------

constexpr BlendDescription kBlendDescriptions[kBlendModeCount] = {
    {0, 4, 5, 0, 1, 0, 0, 0},  // None
    {0, 4, 5, 0, 1, 0, 0, 1},  // AlphaTest
    {1, 4, 5, 0, 1, 5, 0, 0},  // Normal
    {1, 4, 1, 0, 1, 1, 0, 0},  // Add
    {1, 4, 1, 2, 1, 1, 2, 0},  // Subtract
    {1, 6, 0, 0, 8, 0, 0, 3},  // Multyply
    {1, 6, 2, 0, 8, 4, 0, 4},  // Multyply x2
    {1, 7, 1, 0, 9, 1, 0, 2},  // Screen
    {1, 1, 5, 0, 1, 5, 0, 5},  // PreMul_Normal
    {1, 1, 1, 0, 1, 1, 0, 5},  // PreMul_Add
    {1, 1, 1, 2, 1, 1, 2, 5},  // PreMul_Subtract
    {1, 7, 3, 0, 9, 5, 0, 2},  // Exclusion
    {1, 1, 1, 3, 1, 1, 3, 0},  // Minimize
    {1, 1, 1, 4, 1, 1, 4, 0},  // Maximize
};
// Indexed by the same mode numbers as kBlendDescriptions and kBlendModeNames, so the three tables
// keep kBlendModeCount entries in one order; ApplyShader passes these values to SetBlendMode.
constexpr int kDeviceBlendModes[kBlendModeCount] = {0, 1, 1, 2, 3, 4, 0, 6, 0, 0, 0, 0, 0, 0};
constexpr const char* kBlendModeNames[kBlendModeCount] = {
    "None", "AlphaTest", "Normal", "Add", "Subtract", "Multyply", "Multyply x2", "Screen",
    "PreMul_Normal", "PreMul_Add", "PreMul_Subtract", "Exclusion", "Minimize", "Maximize"};

// --- vertex formats -----------------------------------------------------------------------

struct FormatInfo {
    gfx::D3DDECLTYPE type;
    // Byte size of one element of this type, summed into declaration offsets and slot strides.
    std::uint32_t size;
};
// Indexed by ElementDescription::format; KnownElement and ComputeSlotStrides reject indices past
// its end.
constexpr FormatInfo kFormats[] = {{gfx::D3DDECLTYPE_FLOAT1, 4},
                                   {gfx::D3DDECLTYPE_FLOAT2, 8},
                                   {gfx::D3DDECLTYPE_FLOAT3, 12},
                                   {gfx::D3DDECLTYPE_FLOAT4, 16},
                                   {gfx::D3DDECLTYPE_UBYTE4N, 4}};
// Indexed by ElementDescription::semantic; KnownElement bounds that index.
constexpr gfx::D3DDECLUSAGE kUsages[] = {gfx::D3DDECLUSAGE_POSITION, gfx::D3DDECLUSAGE_NORMAL,
                                         gfx::D3DDECLUSAGE_TANGENT,  gfx::D3DDECLUSAGE_BINORMAL,
                                         gfx::D3DDECLUSAGE_COLOR,    gfx::D3DDECLUSAGE_TEXCOORD,
                                         gfx::D3DDECLUSAGE_PSIZE};

bool KnownElement(const ElementDescription& d) {
    return d.semantic < std::size(kUsages) && d.format < std::size(kFormats);
}

// Placeholders stand in for absent elements of the 32 formats; they never reach a declaration.
bool IsPlaceholder(const ElementDescription& d) {
    // Matches on semantic and alignedOffset alone, so any element with one of these three pairs is
    // dropped from declarations, whether or not GlobalFormatDescriptions made it.
    return (d.semantic == kSemanticNormal && d.alignedOffset == 0) ||
           (d.semantic == kSemanticColor && d.alignedOffset == 16) ||
           (d.semantic == kSemanticTexCoord && d.alignedOffset == 0);
}

// The five descriptions of global format n (four elements and the end).
void GlobalFormatDescriptions(std::uint32_t n, ElementDescription* out) {
    // Bits 1 to 3 of n switch on the normal, color and texture coordinate; bits 0 and 4 together
    // pick the position: neither gives kFloat3 in slot 0, bit 0 alone kFloat2, bit 4 alone kFloat3
    // in slot 1, both kFloat4 in slot 0.
    const bool b0 = n & 1, b1 = n & 2, b2 = n & 4, b3 = n & 8, b4 = n & 16;
    // The placeholders sit in slot 4, which ComputeSlotStrides skips, so they add to no stride,
    // and IsPlaceholder keeps them out of the declaration.
    constexpr ElementDescription kPlaceholderNormal = {kSemanticNormal, 0, kFloat4, 4, 0};
    constexpr ElementDescription kPlaceholderColor = {kSemanticColor, 0, kFloat4, 4, 16};
    constexpr ElementDescription kPlaceholderTexCoord = {kSemanticTexCoord, 0, kFloat4, 4, 0};
    std::uint32_t format = kFloat3, slot = 0;
    if (b0 && !b4) format = kFloat2;
    if (!b0 && b4) slot = 1;
    if (b0 && b4) format = kFloat4;
    out[0] = {kSemanticPosition, 0, format, slot, kAppend};
    // A present normal follows the position into its slot, while color and texture coordinate stay
    // in slot 0.
    out[1] = b1 ? ElementDescription{kSemanticNormal, 0, kFloat3, slot, kAppend} : kPlaceholderNormal;
    out[2] = b2 ? ElementDescription{kSemanticColor, 0, kColorBytes, 0, kAppend} : kPlaceholderColor;
    out[3] = b3 ? ElementDescription{kSemanticTexCoord, 0, kFloat2, 0, kAppend} : kPlaceholderTexCoord;
    // The end entry that CreateInputLayoutData scans for to split the runs.
    out[4] = kEndDescription;
}

std::shared_ptr<CPixelShaderData> MakePixelShader(const ShaderContainer& c, std::uint32_t variant) {
    auto data = std::make_shared<CPixelShaderData>();
    // The variant number is prepended as a VARIANT define ahead of the shared prelude, so one
    // pixel source compiles into each variant.
    std::string source = "#define VARIANT " + std::to_string(variant) + "\n";
    source += kPixelPrelude;
    source += c.pixelSource;
    data->shader = ZQ4::CreatePixelShader(std::move(source), std::string(c.name) + " variant " + std::to_string(variant));
    return data;
}

}  // namespace

// --- buffers --------------------------------------------------------------------------------

CBufferBase::CBufferBase(std::uint32_t bufferType, std::uint32_t size)
    : size_(size) {
    // The type is recorded before the early return, so buffers of types past kConstantData keep
    // their type but get no CPU storage.
    type = bufferType;
    if (bufferType > kConstantData) return;
    // Zeroed by calloc: a large block comes as fresh pages, left unwritten (and not resident) until
    // the effects fill them; the temporary arenas reserve megabytes most frames never reach.
    storage_.reset(static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1)));
    if (!storage_) throw std::bad_alloc();
}

CImmutableBuffer::CImmutableBuffer(std::uint32_t bufferType, const void* bytes, std::uint32_t size)
    : CBufferBase(bufferType, size) {
    // Copies only when there is storage and a source; otherwise the buffer stays zeroed from
    // calloc.
    if (Data() && bytes && size) std::memcpy(Data(), bytes, size);
}

CTemporaryBuffer::CTemporaryBuffer(std::uint32_t bufferType, std::uint32_t capacity)
    : CBufferBase(bufferType, capacity) {}

std::shared_ptr<CConstantBuffer> CreateConstantBuffer(std::uint32_t size) {
    return std::make_shared<CConstantBuffer>(size);
}

std::shared_ptr<CImmutableBuffer> CreateImmutableBuffer(std::uint32_t bufferType, const void* bytes,
                                                        std::uint32_t size) {
    return std::make_shared<CImmutableBuffer>(bufferType, bytes, size);
}

// --- arenas ---------------------------------------------------------------------------------

void InitTemporaryArena(TemporaryArena& arena, std::uint32_t type, std::uint32_t granularity,
                        std::uint32_t firstMultiple) {
    arena.type = type;
    arena.granularity = granularity;
    arena.firstMultiple = firstMultiple;
    // The first block holds granularity times firstMultiple bytes; allocation starts at offset 0
    // in it.
    arena.first = std::make_unique<CTemporaryBuffer>(type, granularity * firstMultiple);
    arena.current = arena.first.get();
    arena.offset = 0;
}

TemporaryAllocation TemporaryAlloc(TemporaryArena& arena, std::uint32_t size) {
    (void)Context();  // asserts the thread
    // After FreeArenaBlocks the arena has no current block, and every allocation returns an empty
    // result until InitTemporaryArena runs again.
    if (!arena.current) return {};
    // Both the size and the start offset are rounded to 16, so every allocation begins 16-aligned.
    // E.g. offset 40 and size 20 give start 48 and new offset 80.
    const std::uint64_t size16 = RoundUp(size, 16);
    for (;;) {
        const std::uint64_t offset = RoundUp(arena.offset, 16);
        if (offset + size16 <= arena.current->Capacity()) {
            arena.offset = static_cast<std::uint32_t>(offset + size16);
            return {arena.current, static_cast<std::uint32_t>(offset)};
        }
        // The request does not fit: the tail of this block is left unused and a new block follows
        // it.
        arena.offset = static_cast<std::uint32_t>(offset);
        // A request larger than the granularity gets a block of its own size.
        const std::uint64_t capacity = RoundUp(size16, arena.granularity);
        // A block past 32 bits cannot be sized, so the request fails with an empty allocation.
        if (capacity > 0xFFFFFFFFu) return {};
        arena.current->next = std::make_unique<CTemporaryBuffer>(arena.type, static_cast<std::uint32_t>(capacity));
        arena.current = arena.current->next.get();
        arena.offset = 0;
    }
}

// Frees the whole chain and leaves the arena unusable until it is initialised again; pointers from
// earlier allocations no longer hold.
void FreeArenaBlocks(TemporaryArena& arena) {
    // Unlinked one by one, so a long chain is not freed by recursion.
    std::unique_ptr<CTemporaryBuffer> block = std::move(arena.first);
    while (block) block = std::move(block->next);
    arena.current = nullptr;
    arena.offset = 0;
}

std::uint32_t ArenaBlockCount(const TemporaryArena& arena) {
    std::uint32_t n = 0;
    for (const CTemporaryBuffer* b = arena.first.get(); b; b = b->next.get()) ++n;
    return n;
}

// A frame that spilled into extra blocks leaves one merged block of their summed capacity, so the
// next frame of the same size fits in one block: blocks of 64 KiB and 128 KiB become one 192 KiB
// block. Allocations made before the reset are freed with their blocks.
void ResetTemporaryArena(TemporaryArena& arena) {
    if (arena.first && arena.first->next) {
        std::uint64_t sum = 0;
        for (const CTemporaryBuffer* b = arena.first.get(); b; b = b->next.get()) sum += b->Capacity();
        const std::uint64_t capacity = RoundUp(sum, arena.granularity);
        FreeArenaBlocks(arena);
        // Blocks that summed past 32 bits cannot be merged: the arena starts again from its first size.
        arena.first = std::make_unique<CTemporaryBuffer>(
            arena.type, capacity <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(capacity)
                                                : arena.granularity * arena.firstMultiple);
    }
    // With a single block the arena just rewinds to its start.
    arena.current = arena.first.get();
    arena.offset = 0;
}

// Rewinds all three arenas; call it only once nothing still reads the previous frame's
// allocations.
void ResetTemporaryArenas() {
    Layer& l = TheLayer();
    ResetTemporaryArena(l.vertexArena);
    ResetTemporaryArena(l.scratchArena);
    ResetTemporaryArena(l.spareArena);
}

TemporaryArena& VertexArena() {
    return TheLayer().vertexArena;
}
TemporaryArena& ScratchArena() {
    return TheLayer().scratchArena;
}
TemporaryArena& SpareArena() {
    return TheLayer().spareArena;
}

// Sets up the vertex and scratch arenas with their own granularities, and the spare arena for
// vertex data with a first block twice the vertex granularity.
void CreateTemporaryArenas() {
    Layer& l = TheLayer();
    InitTemporaryArena(l.vertexArena, kVertexData, kVertexArenaGranularity, 1);
    InitTemporaryArena(l.scratchArena, kIndexData, kScratchArenaGranularity, 1);
    InitTemporaryArena(l.spareArena, kVertexData, kVertexArenaGranularity, 2);
}

// --- blend modes ----------------------------------------------------------------------------

void BuildBlendTable() {
    Layer& l = TheLayer();
    // Copies the constant table to the heap; until this runs, or after FreeBlendTable,
    // GetBlendDescription returns null.
    l.blendTable = std::make_unique<BlendDescription[]>(kBlendModeCount);
    std::copy(std::begin(kBlendDescriptions), std::end(kBlendDescriptions), l.blendTable.get());
}

void FreeBlendTable() {
    TheLayer().blendTable.reset();
}

const BlendDescription* GetBlendDescription(int mode) {
    const Layer& l = TheLayer();
    // Null both when the table is not built and for a mode outside 0 to kBlendModeCount - 1.
    if (!l.blendTable || mode < 0 || mode >= kBlendModeCount) return nullptr;
    return &l.blendTable[static_cast<std::size_t>(mode)];
}

int DeviceBlendMode(int mode) {
    // An out-of-range mode maps to the first entry's value instead of indexing past the table.
    return mode >= 0 && mode < kBlendModeCount ? kDeviceBlendModes[mode] : 0;
}

const char* BlendModeName(int mode) {
    return mode >= 0 && mode < kBlendModeCount ? kBlendModeNames[mode] : "";
}

// --- vertex formats -------------------------------------------------------------------------

DeclarationRecord BuildVertexDeclaration(const ElementDescription* run, std::uint32_t length) {
    // Elements are packed one after another in stream 0 from offset 0; the slot and alignedOffset
    // of a description do not change the declaration.
    DeclarationRecord record;
    std::uint32_t offset = 0, positions = 0, texCoords = 0, n = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const ElementDescription& d = run[i];
        if (!KnownElement(d) || IsPlaceholder(d)) continue;
        assert(n < kMaxDeclarationElements && "Bramix: too many vertex elements");
        // When more elements are given than fit, the extra ones are dropped, keeping the array
        // within kMaxDeclarationElements entries before the end marker.
        if (n >= kMaxDeclarationElements) break;
        const gfx::D3DDECLUSAGE usage = kUsages[d.semantic];
        std::uint8_t usageIndex = 0;
        // Texture coordinates and positions are numbered in order of appearance (0, 1, ...); every
        // other usage takes index 0.
        if (usage == gfx::D3DDECLUSAGE_TEXCOORD) usageIndex = static_cast<std::uint8_t>(texCoords++);
        if (usage == gfx::D3DDECLUSAGE_POSITION) usageIndex = static_cast<std::uint8_t>(positions++);
        record.elements[n++] = {0, static_cast<std::uint16_t>(offset), static_cast<std::uint8_t>(kFormats[d.format].type),
                                0, static_cast<std::uint8_t>(usage), usageIndex};
        offset += kFormats[d.format].size;
    }
    record.elements[n] = gfx::D3DDECL_END;
    // The count excludes the end marker.
    record.count = n;
    return record;
}

// Sums element sizes per slot 0 to 3; an explicit alignedOffset restarts that slot's running size
// at the offset. Elements of 12, 4 and 8 bytes appended to slot 0 give a stride of 24.
StrideRecord ComputeSlotStrides(const ElementDescription* run, std::uint32_t length) {
    StrideRecord strides;
    for (std::uint32_t i = 0; i < length; ++i) {
        const ElementDescription& d = run[i];
        if (d.slot > 3 || d.format >= std::size(kFormats)) continue;
        if (d.alignedOffset != kAppend) strides.slot[d.slot] = d.alignedOffset;
        strides.slot[d.slot] += kFormats[d.format].size;
    }
    return strides;
}

// The descriptions hold n runs, each closed by a kEndSemantic entry; the scan depends on that
// terminator being present in every run.
std::shared_ptr<CInputLayoutData> CreateInputLayoutData(const ElementDescription* descriptions, std::uint32_t n) {
    auto data = std::make_shared<CInputLayoutData>();
    data->count = n;
    data->declarations.resize(n);
    data->strides.resize(n);
    const ElementDescription* run = descriptions;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t length = 0;
        while (run[length].semantic != kEndSemantic) ++length;
        data->declarations[i] = BuildVertexDeclaration(run, length);
        data->strides[i] = ComputeSlotStrides(run, length);
        // Skips the run and its terminator to reach the next run.
        run += length + 1;
    }
    return data;
}

void BuildVertexLayouts() {
    // Five entries per format, four elements and the end entry, as GlobalFormatDescriptions writes
    // them.
    ElementDescription descriptions[kGlobalFormatCount * 5];
    for (std::uint32_t n = 0; n < kGlobalFormatCount; ++n) GlobalFormatDescriptions(n, &descriptions[n * 5]);
    TheLayer().layouts = CreateInputLayoutData(descriptions, kGlobalFormatCount);
}

const std::shared_ptr<CInputLayoutData>& GlobalLayouts() {
    return TheLayer().layouts;
}

// --- programs -------------------------------------------------------------------------------

std::shared_ptr<CShader> CreateShader(const ShaderContainer& container, const std::shared_ptr<CInputLayoutData>& layouts) {
    auto program = std::make_shared<CShader>();
    auto vertexData = std::make_shared<CVertexShaderData>();
    vertexData->shader = ZQ4::CreateVertexShader(std::string(kVertexPrelude) + container.vertexSource, container.name);

    // With no layout set given, the global layouts are used; if those are not built either, the
    // layout has no declarations.
    const CInputLayoutData* set = layouts ? layouts.get() : GlobalLayouts().get();
    auto layout = std::make_shared<CInputLayout>();
    layout->vertexShader = vertexData;
    if (set) {
        layout->count = set->count;
        layout->declarations.reserve(set->count);
        // One device input layout per declaration record, kept in the same order, so DrawVertices
        // can pick one by format number.
        for (const DeclarationRecord& d : set->declarations) layout->declarations.push_back(ZQ4::CreateInputLayout(d.elements));
    }
    program->vertex = {vertexData, std::move(layout)};

    std::vector<std::shared_ptr<CPixelShaderData>> variants;
    // One pixel shader per variant the container declares; each blend mode then takes the variant
    // its blend description names.
    for (std::uint32_t k = 0; k < container.pixelShaderCount; ++k) variants.push_back(MakePixelShader(container, k));
    for (int m = 0; m < kBlendModeCount; ++m) {
        const BlendDescription* blend = GetBlendDescription(m);
        assert(blend && "Bramix: programs are built after the blend table");
        std::uint32_t v = blend ? blend->variant : 0;
        // A variant number the container does not have falls back to variant 0, and a container
        // without pixel shaders leaves every mode's pixel data null.
        if (v >= variants.size()) v = 0;
        program->pixel[static_cast<std::size_t>(m)] = {variants.empty() ? nullptr : variants[v],
                                                       static_cast<std::uint32_t>(m)};
    }
    return program;
}

void ApplyShader(const CShader* program, int blendMode) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    // An out-of-range mode is treated as mode 0.
    if (blendMode < 0 || blendMode >= kBlendModeCount) blendMode = 0;
    DrawState& draw = TheLayer().draw;
    // The layout is recorded even without a context, so the draw state matches the chosen program.
    draw.layout = program ? program->vertex.layout : nullptr;
    if (!ctx) return;
    const CVertexShaderData* vs = program ? program->vertex.data.get() : nullptr;
    ctx->SetVertexShader(vs ? vs->shader : nullptr);
    const CPixelShaderData* ps = program ? program->pixel[static_cast<std::size_t>(blendMode)].data.get() : nullptr;
    ctx->SetPixelShader(ps ? ps->shader : nullptr);
    ctx->SetBlendMode(kDeviceBlendModes[blendMode]);
}

void CreateGlobalPrograms() {
    Layer& l = TheLayer();
    // StartBramix runs this after BuildBlendTable and BuildVertexLayouts, which CreateShader reads
    // through GetBlendDescription and the global layouts.
    for (int i = 0; i < kGlobalProgramCount; ++i) l.programs[static_cast<std::size_t>(i)] = CreateShader(GlobalProgramContainer(i));
    l.constants = CreateConstantBuffer(kGlobalConstantBufferSize);
}

const std::shared_ptr<CShader>& GlobalProgram(int index) {
    // A static empty pointer, so an out-of-range index still returns a reference that stays valid.
    static const std::shared_ptr<CShader> none;
    return index >= 0 && index < kGlobalProgramCount ? TheLayer().programs[static_cast<std::size_t>(index)] : none;
}

const std::shared_ptr<CConstantBuffer>& GlobalConstantBuffer() {
    return TheLayer().constants;
}

void UploadConstants(const CConstantBuffer& buffer) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    if (!ctx) return;
    // A register holds 16 bytes (four floats), and the size is rounded up. A 40-byte buffer is 3
    // registers, uploaded from a 12-float copy whose last 8 bytes are zero.
    const std::uint32_t registers = (buffer.Size() + 15) / 16;
    // A size that is not a multiple of 16 is uploaded from a copy padded with zeros (the library's
    // own buffers are all whole registers).
    std::vector<float> padded;
    const float* data = reinterpret_cast<const float*>(buffer.Data());
    if (buffer.Size() % 16 != 0) {
        padded.resize(std::size_t{registers} * 4);
        std::memcpy(padded.data(), buffer.Data(), buffer.Size());
        data = padded.data();
    }
    const auto& device = ctx->GetDevice();
    // The same data fills both vertex and pixel constants, starting at register 0.
    device->SetVertexShaderConstantF(0, data, registers);
    device->SetPixelShaderConstantF(0, data, registers);
}

// --- file textures --------------------------------------------------------------------------

std::shared_ptr<CFileTexture> CreateFileTexture(std::shared_ptr<CFileTextureData> data) {
    auto texture = std::make_shared<CFileTexture>();
    texture->data = std::move(data);
    return texture;
}

std::shared_ptr<CFileTextureData> CreateEmptyFileTextureData() {
    return std::make_shared<CFileTextureData>();
}

void BindFileTexture(const CFileTexture* texture, std::uint32_t stage) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    if (!ctx) return;
    // A null texture unbinds the stage and leaves its sampler states as they were.
    if (!texture) {
        ctx->SetTexture(stage, nullptr);
        return;
    }
    std::shared_ptr<gfx::BaseTexture> base;
    // A CFileTexture with no device texture binds nothing but still sets the filters.
    if (texture->texture) base = texture->texture->GetTexture();
    ctx->SetTexture(stage, base);
    const std::uint32_t filter = ZQ4::TextureFilterValue(static_cast<int>(texture->filter));
    const auto& device = ctx->GetDevice();
    // The same filter value is used for magnification, minification and mip selection.
    device->SetSamplerState(stage, gfx::D3DSAMP_MAGFILTER, filter);
    device->SetSamplerState(stage, gfx::D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(stage, gfx::D3DSAMP_MIPFILTER, filter);
}

// --- drawing --------------------------------------------------------------------------------

DrawState& CurrentDrawState() {
    return TheLayer().draw;
}

std::uint8_t* AllocVertices(const CInputLayoutData& layouts, std::uint32_t format, std::uint32_t count) {
    // The size is computed in 64 bits, so count times stride cannot wrap. E.g. 100 vertices of 24
    // bytes take 2400 bytes.
    const std::uint64_t size = std::uint64_t{count} * layouts.Stride(format);
    DrawState& draw = TheLayer().draw;
    // On failure the draw state loses its vertices and count, so a following DrawVertices draws
    // nothing.
    if (format >= layouts.count || size > 0xFFFFFFFFu) {
        draw.vertices = nullptr;
        draw.vertexCount = 0;
        return nullptr;
    }
    const TemporaryAllocation a = TemporaryAlloc(VertexArena(), static_cast<std::uint32_t>(size));
    draw.vertices = a.Pointer();
    // An arena failure also leaves the vertex count at 0.
    draw.vertexCount = draw.vertices ? count : 0;
    draw.stride = layouts.Stride(format);
    draw.format = format;
    return draw.vertices;
}

void DrawVertices(std::uint32_t count, std::uint32_t kind) {
    ZQ4::D3D9DeviceContext* ctx = Context();
    const DrawState& draw = TheLayer().draw;
    if (!ctx || !draw.vertices) return;
    struct Kind {
        gfx::D3DPRIMITIVETYPE type;
        std::uint32_t divisor, minus;
    };
    constexpr Kind kKinds[] = {{gfx::D3DPT_POINTLIST, 1, 0},
                               {gfx::D3DPT_LINELIST, 2, 0},
                               {gfx::D3DPT_TRIANGLELIST, 3, 0},
                               {gfx::D3DPT_TRIANGLESTRIP, 1, 2},
                               {gfx::D3DPT_LINESTRIP, 1, 1}};
    if (kind >= std::size(kKinds)) return;
    const Kind& k = kKinds[kind];
    // Strips of fewer than 3 or 2 indices hold no primitive.
    if (count <= k.minus) return;
    // A triangle list of 7 indices gives 2 triangles (the spare index is dropped), a triangle
    // strip of 5 gives 3, and a line strip of 4 gives 3.
    const std::uint32_t primitives = (count - k.minus) / k.divisor;
    if (primitives == 0) return;
    std::shared_ptr<ZQ4::D3D9InputLayout> declaration;
    // The declaration is chosen by the format last passed to AllocVertices; with no layout or an
    // unknown format a null one is set.
    if (draw.layout && draw.format < draw.layout->declarations.size())
        declaration = draw.layout->declarations[draw.format];
    ctx->SetInputLayout(declaration);
    const auto& device = ctx->GetDevice();
    if (kind == kDrawPoints) {
        // Points are drawn straight from the vertices with no index list.
        device->DrawPrimitiveUP(k.type, primitives, draw.vertices, draw.stride);
        return;
    }
    // Every other kind needs 16-bit indices in the draw state, and the stored vertex count bounds
    // the vertices they may reach.
    if (!draw.indices) return;
    device->DrawIndexedPrimitiveUP(k.type, 0, draw.vertexCount, primitives, draw.indices, gfx::D3DFMT_INDEX16,
                                   draw.vertices, draw.stride);
}

// --- life -----------------------------------------------------------------------------------

void StartBramix() {
    // The order matters: CreateGlobalPrograms reads the blend table and the global layouts, so
    // both are built before it.
    BuildBlendTable();
    BuildVertexLayouts();
    CreateTemporaryArenas();
    CreateGlobalPrograms();
}

void ShutdownBramix() {
    Layer& l = TheLayer();
    // Programs and constants are released first, then arenas, layouts and blend table, in reverse
    // of StartBramix.
    for (auto& p : l.programs) p.reset();
    l.constants.reset();
    FreeArenaBlocks(l.spareArena);
    FreeArenaBlocks(l.scratchArena);
    FreeArenaBlocks(l.vertexArena);
    l.layouts.reset();
    FreeBlendTable();
    // Clears the draw state so no pointer into the freed arenas or layouts stays in it.
    l.draw = DrawState{};
}

}  // namespace Bramix
