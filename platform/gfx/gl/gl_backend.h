// The GL back end's internals: the translation of the device state to GL at draw time, GPU
// objects of device objects, the off-screen back buffer and the program cache.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx/detail/core.h"

struct SDL_Window;

namespace gfx::gl {

// A D3DCOLOR (0xAARRGGBB) as RGBA floats for GL.
inline void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// A linked program and its uniform locations.
struct Program {
    GLuint name = 0;
    std::uint32_t stamp = 0;  // uniformStamp_ when its uniforms were last written
    GLint halfPixel = -1, viewport = -1, wvp = -1, hasColor = -1;
    GLint stageColor = -1, stageAlpha = -1, hasTexture = -1, textureFactor = -1;
    GLint alphaFunc = -1, alphaRef = -1;
};

// Keys of the vertex and fragment parts of a program: the fixed-function parts or a shader id.
constexpr std::uint64_t kFixedPretransformed = 1;
constexpr std::uint64_t kFixedTransformed = 2;
constexpr std::uint64_t kFixedFragment = 3;
// Added to a fragment key: the variant without the alpha test.
constexpr std::uint64_t kPlainFragment = 1ull << 63;

class GlBackend final : public detail::Backend {
public:
    GlBackend(SDL_Window* window, void* context, bool decodeDxtOnCpu);
    ~GlBackend() override;
    // Makes the GL objects the back end needs; false with a reason when the context cannot serve.
    bool Init(const D3DPRESENT_PARAMETERS& params, std::string* error);

    void MakeCurrent() override;
    void DoneCurrent() override;
    void Finish() override;
    void DeleteObjects(const std::vector<detail::GpuDeletion>& deletions) override;
    D3DCAPS9 Caps() const override { return caps_; }
    bool DisplayMode(D3DDISPLAYMODE* mode) const override;
    void ApplyPresentParameters(const D3DPRESENT_PARAMETERS& params) override;

    void Draw(DeviceState& state, const detail::DrawCall& call) override;
    void Clear(DeviceState& state, std::uint32_t count, const RECT* rects, std::uint32_t flags, D3DCOLOR color,
               float z, std::uint32_t stencil) override;
    HRESULT Present(DeviceState& state) override;
    HRESULT Blit(const Surface& src, const RECT& srcRect, const Surface& dst, const RECT& dstRect,
                 D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ReadSurface(const Surface& src, const RECT& rect, std::uint8_t* dst, std::uint32_t pitch) override;
    HRESULT WriteLevel(Texture& texture, std::uint32_t level, const std::uint8_t* data) override;

    std::uint32_t TakeErrorCount();
    bool ReadWindow(int x, int y, int w, int h, std::uint8_t* rgba);

private:
    // targets
    GLuint FramebufferFor(const Surface* colour, const Surface* depth);
    GLuint FramebufferForSurface(const Surface& s);
    // forDraw false (a clear): the depth-stencil is left out.
    void ApplyTargets(DeviceState& s, bool forDraw = true);
    // Notes the size the shared depth-stencil must cover; its storage is made by SharedDepthName.
    void EnsureSharedDepth();
    GLuint SharedDepthName();
    // Depth-stencil clears wait until a draw tests against that depth-stencil surface.
    static bool NeedsDepth(const DeviceState& s);
    void FlushDepthClears(std::uint64_t key, GLuint renderbuffer);
    // Colour clears of the back buffer wait until the next draw into it, a copy or read of it or
    // the present, so they fall in the rasteriser's pass of that draw, which drops what an opaque
    // full-screen draw covers. Into the bound draw framebuffer, whose colour is the back buffer.
    void FlushBackBufferClears();
    // Outside a draw: the pending clears into the back buffer's own framebuffer (left bound).
    void SettleBackBuffer();
    GLuint DepthName(const Surface& depth);
    // objects
    GLuint SyncTexture(Texture& t);
    void CreateTextureObject(Texture& t);
    void UploadLevel(Texture& t, std::uint32_t level, const std::uint8_t* data);
    GLuint SyncBuffer(Buffer& b, GLenum target);
    // state
    void ApplyBlend(const DeviceState& s);
    void ApplyDepthStencil(const DeviceState& s);
    void ApplyRaster(const DeviceState& s);
    void ApplySampler(const DeviceState& s, std::uint32_t stage);
    void ApplyTextures(DeviceState& s);
    void ApplyConstants(DeviceState& s);
    // One constant bank (count registers) into the ring, or into ubo when the ring cannot take it.
    void ApplyBank(GLuint binding, const float* bank, std::uint32_t count, std::uint32_t& dirtyLo,
                   std::uint32_t& dirtyHi, bool& inRing, GLuint ubo, bool stale);
    bool ApplyProgram(DeviceState& s);
    void ApplyUniforms(const DeviceState& s, Program& p);
    void SetupAttributes(const DeviceState& s, const detail::DrawCall& call, GLuint userBuffer, GLintptr userOffset);
    void DrawInner(DeviceState& state, const detail::DrawCall& call);  // Draw without the pixel statistics
    // programs
    GLuint CompileStage(GLenum stage, const std::string& body, const std::string& name, bool alphaTest = true);
    // The fragment shader compiled without the alpha test (the same shader when that fails).
    GLuint PlainFragment(GLuint shader, const std::string& body, const std::string& name);
    GLuint ShaderObject(Shader& shader, GLenum stage);
    Program* ProgramFor(std::uint64_t vsKey, GLuint vs, std::uint64_t psKey, GLuint ps);
    // streaming: offset of the data in *buffer
    GLintptr Stream(GLenum target, const void* data, GLsizeiptr size, GLuint* buffer);
    void FenceLeftSegments();  // fences the ring segments left since the last draw
    // Copies into the ring; -1 when there is no ring or the block is too large.
    GLintptr RingWrite(const void* data, GLsizeiptr size, GLsizeiptr align);
    // A new ring of `size` bytes in place of the current one (whose pending draws keep theirs).
    void MakeRing(GLsizeiptr size);
    // Between draws: a ring found too small is replaced by one twice its size, and the constant
    // banks, bound in the old one, go into the new one at the next draw.
    void GrowRing(DeviceState& s);

    SDL_Window* window_;
    void* context_;

public:
    detail::DeviceCore* core_ = nullptr;

private:
    D3DCAPS9 caps_;
    bool decodeDxtOnCpu_ = false;
    bool hasS3tc_ = false, hasMirrorClamp_ = false, hasAniso_ = false, hasClearTexture_ = false;
    std::uint32_t errors_ = 0;

    std::uint32_t bbWidth_ = 0, bbHeight_ = 0;
    GLuint bbColor_ = 0;
    bool bbHasAlpha_ = true;  // RGBA8 with the alpha masked, where RGB8 cannot be a target
    GLuint sharedDepth_ = 0;
    bool sharedDepthStale_ = false;  // storage missing or smaller than depthWidth_ x depthHeight_
    std::uint32_t depthWidth_ = 0, depthHeight_ = 0, depthGeneration_ = ~0u;
    bool warnedSmallDepth_ = false;
    std::uint32_t swapInterval_ = 1;

    struct FboKey {
        std::uint64_t colour, depth;
        std::uint32_t level;
        bool operator<(const FboKey& o) const {
            return colour != o.colour ? colour < o.colour : depth != o.depth ? depth < o.depth : level < o.level;
        }
    };
    std::map<FboKey, GLuint> fbos_;
    GLuint currentFbo_ = 0;
    bool targetIsBackBuffer_ = true;
    bool fboHasDepth_ = false;
    struct DepthClear {
        RECT rect;
        GLbitfield bits;
        float z;
        std::uint32_t stencil;
    };
    std::map<std::uint64_t, std::vector<DepthClear>> depthClears_;
    GLuint depthClearFbo_ = 0;
    struct ColourClear {
        RECT rect;
        float colour[4];
    };
    std::vector<ColourClear> backBufferClears_;
    std::uint32_t targetWidth_ = 0, targetHeight_ = 0;

    GLuint vao_ = 0;
    GLuint streamVbo_ = 0, streamIbo_ = 0;  // fallbacks without the ring
    // The driver allocates and zeroes the whole ring at once: it starts small and doubles when a
    // frame streams more than it holds.
    static constexpr GLsizeiptr kRingFirstSize = 256 << 10;
    static constexpr GLsizeiptr kRingMaxSize = 8 << 20;
    static constexpr int kRingSegments = 4;
    struct Ring {
        GLuint buffer = 0;
        std::uint8_t* ptr = nullptr;
        GLsizeiptr size = 0;
        bool tooSmall = false;  // a block did not fit or a lap caught up with the draws
        GLsizeiptr head = 0;
        int segment = 0;
        GLsync fences[kRingSegments] = {};
        unsigned unfenced = 0;  // segments left while preparing a draw: fenced once it is issued
        bool vsBank = false, psBank = false;  // the constant banks are bound in the ring
        bool banksStale = false;              // the ring has moved on to another segment since
    } ring_;
    GLint uniformAlign_ = 256;

    GLuint vsUbo_ = 0, psUbo_ = 0;
    GLuint samplers_[kSamplerCount] = {};
    GLuint dummyTexture_ = 0;

    GLuint ffVsPre_ = 0, ffVsXform_ = 0, ffFs_ = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Program> programs_;
    std::unordered_map<GLuint, GLuint> plainFragments_;  // shader name -> its variant without the alpha test
    Program* current_ = nullptr;
    std::uint32_t uniformStamp_ = 1;
    std::uint32_t enabledAttribs_ = 0;

    // QV_GFX_PIXEL_STATS: samples written per kind of draw, clears and copies, logged at the end.
    struct PixelStat {
        std::uint64_t count = 0, samples = 0, area = 0;
    };
    bool pixelStats_ = false;
    std::map<std::string, PixelStat> pixelTable_;
    std::vector<std::pair<GLuint, std::string>> pendingQueries_;
    std::uint64_t statFrames_ = 0;
    std::string DrawLabel(const DeviceState& s, const detail::DrawCall& call) const;
    void CollectPixelStats();
    void NoteArea(const std::string& label, std::uint64_t area);
};

}  // namespace gfx::gl
