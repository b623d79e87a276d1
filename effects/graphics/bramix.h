// Bramix: the effects library's GPU layer. Vertex formats as element descriptions, blend modes as
// blend descriptions, shader programs as one vertex shader with six pixel-shader variants, and
// buffers, all mapped onto the framework's device context and resources. Effect geometry is drawn
// from CPU memory: a draw takes its vertices (and 16-bit indices) from per-frame temporary arenas
// and draws them with user-pointer draws; the arenas are rewound once per frame.
//
// Threads: the game thread only (start-up and shutdown on the thread that holds the GL context
// then). Job threads never allocate from the arenas or touch the device; debug builds assert it.
// The draw state is module state without locking.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/d3d9_shader.h"
#include "framework/d3d9_texture.h"
#include "platform/gfx/types.h"

namespace Bramix {

// --- Buffers ------------------------------------------------------------------------------

enum BufferType : std::uint32_t { kVertexData = 0, kIndexData = 1, kConstantData = 2 };

class CBufferTypes {
public:
    std::uint32_t type = kVertexData;
};

// Bytes in ordinary heap memory, freed with the buffer.
class CBufferBase : public CBufferTypes {
public:
    virtual ~CBufferBase() = default;
    CBufferBase(const CBufferBase&) = delete;
    CBufferBase& operator=(const CBufferBase&) = delete;

    std::uint8_t* Data() { return storage_.get(); }
    const std::uint8_t* Data() const { return storage_.get(); }
    std::uint32_t Size() const { return size_; }

protected:
    CBufferBase(std::uint32_t bufferType, std::uint32_t size);

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> storage_;
    std::uint32_t size_ = 0;
};

// Shader constants; cleared at creation so an unwritten register uploads zeros.
class CConstantBuffer : public CBufferBase {
public:
    explicit CConstantBuffer(std::uint32_t size) : CBufferBase(kConstantData, size) {}
    float* Registers() { return reinterpret_cast<float*>(Data()); }
};

// A copy of the bytes given at creation.
class CImmutableBuffer : public CBufferBase {
public:
    CImmutableBuffer(std::uint32_t bufferType, const void* bytes, std::uint32_t size);
};

// One block of a temporary arena.
class CTemporaryBuffer : public CBufferBase {
public:
    CTemporaryBuffer(std::uint32_t bufferType, std::uint32_t capacity);
    std::uint32_t Capacity() const { return Size(); }

    std::unique_ptr<CTemporaryBuffer> next;  // null for the last block
};

std::shared_ptr<CConstantBuffer> CreateConstantBuffer(std::uint32_t size);
std::shared_ptr<CImmutableBuffer> CreateImmutableBuffer(std::uint32_t bufferType, const void* bytes,
                                                        std::uint32_t size);

// --- Temporary arenas -----------------------------------------------------------------------

// Blocks handed out in one frame stay valid until the next ResetTemporaryArena.
struct TemporaryArena {
    std::uint32_t type = kVertexData;
    std::uint32_t firstMultiple = 1;
    std::uint32_t granularity = 0;  // a power of two
    std::unique_ptr<CTemporaryBuffer> first;
    CTemporaryBuffer* current = nullptr;
    std::uint32_t offset = 0;
};

struct TemporaryAllocation {
    CTemporaryBuffer* block = nullptr;  // null when the request cannot be held in 32 bits
    std::uint32_t offset = 0;
    std::uint8_t* Pointer() const { return block ? block->Data() + offset : nullptr; }
};

// An arena of one first block of granularity x firstMultiple bytes.
void InitTemporaryArena(TemporaryArena& arena, std::uint32_t type, std::uint32_t granularity,
                        std::uint32_t firstMultiple);
// size bytes at a 16-byte aligned offset; a request that does not fit the current block appends a
// block of the request rounded up to the granularity.
TemporaryAllocation TemporaryAlloc(TemporaryArena& arena, std::uint32_t size);
// Rewinds the arena; the blocks of a frame that needed several become one block of their sum.
void ResetTemporaryArena(TemporaryArena& arena);
void FreeArenaBlocks(TemporaryArena& arena);
std::uint32_t ArenaBlockCount(const TemporaryArena& arena);

constexpr std::uint32_t kVertexArenaGranularity = 1u << 20;
constexpr std::uint32_t kScratchArenaGranularity = 1u << 18;

// The frame's rewind: the vertex, scratch and spare arena, in this order.
void ResetTemporaryArenas();

TemporaryArena& VertexArena();
TemporaryArena& ScratchArena();
TemporaryArena& SpareArena();  // rewound with the others; nothing draws from it

// --- Blend modes ----------------------------------------------------------------------------

constexpr int kBlendModeCount = 14;
constexpr int kVariantCount = 6;

// Factors 0 zero .. 9 inverse destination alpha; operations 0 add .. 4 maximum. On this device
// only the variant and the device blend mode take effect.
struct BlendDescription {
    std::uint8_t enable;
    std::uint32_t colorSource, colorDestination, colorOperation;
    std::uint32_t alphaSource, alphaDestination, alphaOperation;
    std::uint32_t variant;
};

void BuildBlendTable();
void FreeBlendTable();
// Null before BuildBlendTable and for modes outside 0..13.
const BlendDescription* GetBlendDescription(int mode);
// The device context's blend mode for a blend mode; 0 outside 0..13.
int DeviceBlendMode(int mode);
const char* BlendModeName(int mode);

// --- Vertex formats -------------------------------------------------------------------------

enum Semantic : std::uint32_t {
    kSemanticPosition = 0,
    kSemanticNormal = 1,
    kSemanticTangent = 2,
    kSemanticBinormal = 3,
    kSemanticColor = 4,
    kSemanticTexCoord = 5,
    kSemanticPointSize = 6,
};
enum ElementFormat : std::uint32_t { kFloat1 = 0, kFloat2 = 1, kFloat3 = 2, kFloat4 = 3, kColorBytes = 4 };
constexpr std::uint32_t kAppend = 0xFFFFFFFFu;      // aligned offset: after the previous element
constexpr std::uint32_t kEndSemantic = 0xFFFFFFFFu;  // ends a run of descriptions

struct ElementDescription {
    std::uint32_t semantic, semanticIndex, format, slot, alignedOffset;
};
constexpr ElementDescription kEndDescription = {kEndSemantic, 0, 0, 0, 0};

constexpr int kMaxDeclarationElements = 15;  // plus the end marker
struct DeclarationRecord {
    std::uint32_t count = 0;
    gfx::D3DVERTEXELEMENT9 elements[kMaxDeclarationElements + 1] = {};
};
struct StrideRecord {
    std::uint32_t slot[4] = {};
};

class CInputLayoutData {
public:
    std::uint32_t count = 0;
    std::vector<DeclarationRecord> declarations;
    std::vector<StrideRecord> strides;

    // The slot-0 stride of a format; 0 for a format outside the set.
    std::uint32_t Stride(std::uint32_t format) const { return format < count ? strides[format].slot[0] : 0; }
};

// One declaration from a run of descriptions (without its end description): placeholders left
// out, all elements packed in stream 0, usage indices by counter.
DeclarationRecord BuildVertexDeclaration(const ElementDescription* run, std::uint32_t length);
StrideRecord ComputeSlotStrides(const ElementDescription* run, std::uint32_t length);
// n formats from n runs, each ending with an end description.
std::shared_ptr<CInputLayoutData> CreateInputLayoutData(const ElementDescription* descriptions, std::uint32_t n);

constexpr std::uint32_t kGlobalFormatCount = 32;
void BuildVertexLayouts();
// The global 32-format set; null outside the layer's life.
const std::shared_ptr<CInputLayoutData>& GlobalLayouts();

// --- Programs -------------------------------------------------------------------------------

// A built-in program: one vertex source and one pixel source, which is compiled once per variant
// with `#define VARIANT n` in front. GLSL 330 against the graphics layer's common interface.
struct ShaderContainer {
    const char* name;
    const char* vertexSource;
    const char* pixelSource;
    std::uint32_t pixelShaderCount;  // variants built, 6 for every built-in program
};

class CVertexShaderData {
public:
    std::shared_ptr<ZQ4::D3D9VertexShader> shader;
};

class CInputLayout {
public:
    std::shared_ptr<CVertexShaderData> vertexShader;
    std::vector<std::shared_ptr<ZQ4::D3D9InputLayout>> declarations;  // one per format of the set
    std::uint32_t count = 0;
};

class CVertexShader {
public:
    std::shared_ptr<CVertexShaderData> data;
    std::shared_ptr<CInputLayout> layout;
};

class CPixelShaderData {
public:
    std::shared_ptr<ZQ4::D3D9PixelShader> shader;
};

class CPixelShader {
public:
    std::shared_ptr<CPixelShaderData> data;
    std::uint32_t blendMode = 0;
};

// A program: entries of blend modes with the same variant share one pixel-shader object.
class CShader {
public:
    CVertexShader vertex;
    std::array<CPixelShader, kBlendModeCount> pixel;
};

// Programs need the blend table (its variant column). layouts null: the global 32-format set.
std::shared_ptr<CShader> CreateShader(const ShaderContainer& container,
                                      const std::shared_ptr<CInputLayoutData>& layouts = nullptr);

// Sets the program's vertex shader, its declarations as the draw state's, the pixel shader of the
// blend mode and the device blend mode, each only when it differs from the device context's
// cache. A null program binds no shaders; a mode outside 0..13 draws as mode 0.
void ApplyShader(const CShader* program, int blendMode);

// Global programs: 0 untextured, 1 textured (stage 1); gBuffer0 = c0-c3 matrix rows, c4 colour.
constexpr int kGlobalProgramCount = 2;
constexpr std::uint32_t kGlobalConstantBufferSize = 80;
void CreateGlobalPrograms();
const std::shared_ptr<CShader>& GlobalProgram(int index);  // null outside 0..1 or the layer's life
const std::shared_ptr<CConstantBuffer>& GlobalConstantBuffer();

// Uploads the whole buffer to the vertex and the pixel constants from register 0.
void UploadConstants(const CConstantBuffer& buffer);

// --- File textures --------------------------------------------------------------------------

// Held by every file texture; nothing draws from it.
class CFileTextureData {
public:
    std::uint32_t first = 0, second = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
};

// Filter indices of the framework's table.
constexpr std::uint32_t kFilterLinear = 2;

class CFileTexture {
public:
    std::shared_ptr<ZQ4::D3D9Texture> texture;  // none: binding leaves the stage without a texture
    std::uint32_t filter = kFilterLinear;
    std::shared_ptr<CFileTextureData> data;
};

std::shared_ptr<CFileTexture> CreateFileTexture(std::shared_ptr<CFileTextureData> data);
std::shared_ptr<CFileTextureData> CreateEmptyFileTextureData();

// Binds the texture to the sampler stage (only when it differs from the cached one) and sets the
// stage's magnification, minification and mip filters. A null texture unbinds the stage and
// leaves its filters alone.
void BindFileTexture(const CFileTexture* texture, std::uint32_t stage);

// --- Drawing --------------------------------------------------------------------------------

enum DrawKind : std::uint32_t {
    kDrawPoints = 0,
    kDrawLines = 1,
    kDrawTriangles = 2,
    kDrawTriangleStrip = 3,
    kDrawLineStrip = 4,
};

struct DrawState {
    std::uint8_t* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t stride = 0;
    std::uint32_t format = 0;
    std::shared_ptr<CInputLayout> layout;  // that of the last applied program
    const std::uint16_t* indices = nullptr;
};
DrawState& CurrentDrawState();
// The index list of the next indexed draw.
inline void SetDrawIndices(const std::uint16_t* indices) {
    CurrentDrawState().indices = indices;
}

// count vertices of format in the vertex arena, made the draw state. Null for a format outside the
// set or a size beyond 32 bits.
std::uint8_t* AllocVertices(const CInputLayoutData& layouts, std::uint32_t format, std::uint32_t count);
// Points draw count vertices; the other kinds draw count indices of the draw state. A count too
// small for one primitive, a missing vertex or index list, or another kind draws nothing.
void DrawVertices(std::uint32_t count, std::uint32_t kind);

// --- Life -----------------------------------------------------------------------------------

void CreateTemporaryArenas();
// BuildBlendTable, BuildVertexLayouts, CreateTemporaryArenas, CreateGlobalPrograms.
void StartBramix();
// Global programs and constant buffer, the spare, scratch and vertex arenas, the global format
// set, the blend table, in this order; the draw state is cleared.
void ShutdownBramix();

}  // namespace Bramix
