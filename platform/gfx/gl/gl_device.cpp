// The GL back end: context, off-screen back buffer with the shared D24S8, objects, draws, copies
// and present. glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) makes row 0 of every framebuffer the
// top row, as D3D9 has it, so render targets and textures need no flip; only Present flips.
#include "platform/gfx/gl/gl_device.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/dxt.h"
#include "platform/gfx/format.h"
#include "platform/gfx/gl/gl_backend.h"
#include "platform/log/log.h"

namespace gfx::gl {

namespace {

// Translates D3D9-style device state and calls into OpenGL 3.3 core. GlBackend owns the context,
// an off-screen back-buffer texture, one D24S8 renderbuffer shared by every target that uses the
// automatic depth-stencil, and caches of framebuffers and programs keyed by resource ids. Every
// draw runs DrawInner's fixed order: grow the streaming ring if it overflowed, bind targets,
// replay deferred back-buffer clears, then program, constants, textures and dirty render states,
// and only then the GL draw call. Colour clears of the back buffer, and depth-stencil clears while
// no depth is attached, are kept as rectangle lists and replayed later. Per-draw vertex data and
// constant banks go through a persistently mapped ring whose segments are fenced before reuse.
constexpr std::uint64_t kBackBufferKey = ~0ull;
// Both keys are all ones but sit in different FboKey fields: a colour of kBackBufferKey attaches
// the back-buffer texture, a depth of kSharedDepthKey attaches the shared renderbuffer;
// kSharedDepthKey also keys the shared buffer's pending clears in depthClears_.
constexpr std::uint64_t kSharedDepthKey = ~0ull;

// Any factor not listed, including ones GL has no match for, falls back to GL_ONE.
GLenum BlendFactor(std::uint32_t f) {
    switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_ONE;
    }
}

// Any other value, D3DBLENDOP_ADD included, maps to GL_FUNC_ADD.
GLenum BlendOp(std::uint32_t op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// Any value outside the seven listed, D3DCMP_ALWAYS included, passes every fragment.
GLenum CompareFunc(std::uint32_t f) {
    switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

// D3D9's saturating INCRSAT/DECRSAT are GL's plain INCR/DECR, which clamp; D3D9's wrapping
// INCR/DECR are GL's *_WRAP forms. For example, a stencil of 255 under INCRSAT stays 255, under
// INCR it becomes 0.
GLenum StencilOp(std::uint32_t op) {
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

// The default covers D3DPT_TRIANGLEFAN, and any other value also draws as a fan.
GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
    switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
    }
}

// DXT2 shares DXT3's block layout, so both upload as DXT3; every other format reaching here, DXT4
// and DXT5 among them, uploads as DXT5.
GLenum CompressedFormat(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_DXT1: return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case D3DFMT_DXT2: case D3DFMT_DXT3: return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    default: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
}

// A core profile has no single extension string, so the names are read one by one with
// glGetStringi and compared exactly.
bool HasExtension(const char* name) {
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strcmp(e, name) == 0) return true;
    }
    return false;
}

}  // namespace

// The fixed-function sources live with the program cache.
extern const char* FixedSource(int which);

// Only stores the handles; nothing in GL is touched until Init, which needs the context already
// current.
GlBackend::GlBackend(SDL_Window* window, void* context, bool decodeDxtOnCpu)
    : window_(window), context_(context), decodeDxtOnCpu_(decodeDxtOnCpu) {}

// With no context there is nothing to report or delete.
GlBackend::~GlBackend() {
    if (!context_) return;
    // When QV_GFX_PIXEL_STATS was set, outstanding sample queries are read first, then each row is
    // averaged over the presented frames: a label seen 120 times over 60 frames prints 2.00 a
    // frame.
    if (pixelStats_ && statFrames_) {
        SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_));
        CollectPixelStats();
        const double frames = static_cast<double>(statFrames_);
        for (const auto& [label, e] : pixelTable_)
            platform::log::Write("gfx pixels: %8.2f a frame, %10.0f samples a frame, %10.0f area a frame: %s",
                                 static_cast<double>(e.count) / frames, static_cast<double>(e.samples) / frames,
                                 static_cast<double>(e.area) / frames, label.c_str());
    }
    // The context dies with the back end; its names go with it.
    SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_));
    // Deleting the context frees every texture, buffer, framebuffer and program name made in it,
    // so no per-object cleanup runs here.
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
}

// Runs with the new context current and before core_ is set; on a false return CreateDevice drops
// the back end, whose destructor deletes the context.
bool GlBackend::Init(const D3DPRESENT_PARAMETERS& params, std::string* error) {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Clip control is core from 4.5, else it needs the extension; it is what lets row 0 be the top
    // row.
    const bool clipControl = major > 4 || (major == 4 && minor >= 5) || HasExtension("GL_ARB_clip_control");
    // Versions compare as major*10+minor: 4.1 gives 41 and passes, 3.2 gives 32 and fails.
    if (major * 10 + minor < 33 || !clipControl) {
        if (error) *error = "OpenGL 3.3 core with ARB_clip_control is needed";
        // The failure path still reports shader model 1.1 in the caps.
        caps_.VertexShaderVersion = D3DVS_VERSION(1, 1);
        caps_.PixelShaderVersion = D3DPS_VERSION(1, 1);
        return false;
    }
    // Forcing CPU decode turns S3TC off even when the driver has it, sending DXT data through
    // DecodeDxtLevel.
    hasS3tc_ = !decodeDxtOnCpu_ && HasExtension("GL_EXT_texture_compression_s3tc");
    // Mirror-once addressing is core from 4.4; without it ApplySampler falls back to clamping.
    hasMirrorClamp_ = major > 4 || (major == 4 && minor >= 4) || HasExtension("GL_ARB_texture_mirror_clamp_to_edge") ||
                      HasExtension("GL_EXT_texture_mirror_clamp");
    hasAniso_ = HasExtension("GL_EXT_texture_filter_anisotropic") || HasExtension("GL_ARB_texture_filter_anisotropic");
    if (!hasMirrorClamp_) platform::log::Write("gfx: no mirror-clamp addressing; MIRRORONCE clamps");
    if (!hasS3tc_) platform::log::Write("gfx: no S3TC; DXT textures are decoded on the CPU");
    caps_.TextureCaps = 0;
    caps_.VertexShaderVersion = D3DVS_VERSION(2, 0);
    caps_.PixelShaderVersion = D3DPS_VERSION(2, 0);
    GLint maxSize = 4096;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // If the query fails the limit stays at 4096.
    caps_.MaxTextureWidth = caps_.MaxTextureHeight = static_cast<std::uint32_t>(maxSize);

    pixelStats_ = std::getenv("QV_GFX_PIXEL_STATS") != nullptr;
    // Must precede any draw: with depth in [0, 1] and an upper-left origin, D3D9-style projections
    // and row order need no rewriting.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Facing is decided in window coordinates, which run downwards like D3D9's screen under the
    // upper-left origin: D3D9's front face (clockwise on screen) is GL's clockwise face.
    glFrontFace(GL_CW);
    // Alignment 1 lets rows of any byte width upload and read back tightly packed, such as 1555
    // levels of odd width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A core profile draws nothing without a bound vertex array; this one stays bound for the life
    // of the context and records attribute and element-buffer bindings.
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);

    hasClearTexture_ = major * 10 + minor >= 44 || HasExtension("GL_ARB_clear_texture");
    glGenBuffers(1, &streamVbo_);
    glGenBuffers(1, &streamIbo_);
    GLint align = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    // Ring offsets for constant banks are rounded up to this alignment, and never below 16 bytes.
    uniformAlign_ = std::max<GLint>(align, 16);
    // User-pointer data and constant banks stream through one persistently mapped ring when the
    // context offers it (GL 4.4 or ARB_buffer_storage).
    if (major * 10 + minor >= 44 || HasExtension("GL_ARB_buffer_storage")) MakeRing(kRingFirstSize);

    // These fallback uniform buffers hold one float4 (16 bytes) per constant; bindings 0 and 1
    // match the binding numbers ApplyConstants passes.
    glGenBuffers(1, &vsUbo_);
    glBindBuffer(GL_UNIFORM_BUFFER, vsUbo_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(float) * 4 * kVSConstCount, nullptr, GL_DYNAMIC_DRAW);
    glGenBuffers(1, &psUbo_);
    glBindBuffer(GL_UNIFORM_BUFFER, psUbo_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(float) * 4 * kPSConstCount, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, vsUbo_);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, psUbo_);

    // Sampler i stays bound to unit i; ApplySampler changes the sampler object's parameters and
    // never rebinds it.
    glGenSamplers(kSamplerCount, samplers_);
    for (std::uint32_t i = 0; i < kSamplerCount; ++i) glBindSampler(i, samplers_[i]);

    // A shader sampling a stage without a texture reads (0, 0, 0, 1).
    glGenTextures(1, &dummyTexture_);
    // One texel of opaque black, bound wherever a stage has no texture and returned for
    // system-memory textures.
    glBindTexture(GL_TEXTURE_2D, dummyTexture_);
    const std::uint8_t black[4] = {0, 0, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

    // A failed compile leaves a zero name, which the check below turns into an error.
    ffVsPre_ = CompileStage(GL_VERTEX_SHADER, FixedSource(0), "fixed pre-transformed");
    ffVsXform_ = CompileStage(GL_VERTEX_SHADER, FixedSource(1), "fixed transformed");
    ffFs_ = CompileStage(GL_FRAGMENT_SHADER, FixedSource(2), "fixed fragment");
    if (!ffVsPre_ || !ffVsXform_ || !ffFs_) {
        if (error) *error = "fixed-function programs do not compile";
        return false;
    }
    // Creates the back buffer and shared depth size, then sets the swap interval.
    ApplyPresentParameters(params);
    // A GL error raised during setup still lets Init succeed; it is only counted for
    // TakeErrorCount.
    if (glGetError() != GL_NO_ERROR) ++errors_;
    return true;
}

void GlBackend::MakeCurrent() { SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)); }
void GlBackend::DoneCurrent() { SDL_GL_MakeCurrent(window_, nullptr); }
void GlBackend::Finish() { glFinish(); }

bool GlBackend::DisplayMode(D3DDISPLAYMODE* mode) const { return QueryAdapterDisplayMode(mode); }

std::uint32_t GlBackend::TakeErrorCount() {
    while (glGetError() != GL_NO_ERROR) ++errors_;
    std::uint32_t n = errors_;
    errors_ = 0;
    return n;
}

// Each deletion must also drop every cache entry naming the object, or a later lookup would hand
// back a framebuffer or program built on a deleted name.
void GlBackend::DeleteObjects(const std::vector<detail::GpuDeletion>& deletions) {
    for (const auto& d : deletions) {
        switch (d.kind) {
        case ResourceKind::Texture:
            // Framebuffers are keyed by their colour texture's id; every level's framebuffer of
            // this texture goes. Clearing currentFbo_ makes the next draw or clear rebind targets.
            for (auto it = fbos_.begin(); it != fbos_.end();) {
                if (it->first.colour == d.id) {
                    if (currentFbo_ == it->second) currentFbo_ = 0;
                    glDeleteFramebuffers(1, &it->second);
                    it = fbos_.erase(it);
                } else {
                    ++it;
                }
            }
            glDeleteTextures(1, &d.handle.name);
            break;
        case ResourceKind::Surface:
            // A depth surface may appear in framebuffers with many colour targets; all of them go,
            // together with its pending clears.
            for (auto it = fbos_.begin(); it != fbos_.end();) {
                if (it->first.depth == d.id) {
                    if (currentFbo_ == it->second) currentFbo_ = 0;
                    glDeleteFramebuffers(1, &it->second);
                    it = fbos_.erase(it);
                } else {
                    ++it;
                }
            }
            depthClears_.erase(d.id);
            glDeleteRenderbuffers(1, &d.handle.name);
            break;
        case ResourceKind::VertexBuffer: case ResourceKind::IndexBuffer:
            glDeleteBuffers(1, &d.handle.name);
            break;
        case ResourceKind::VertexShader: case ResourceKind::PixelShader: {
            // Program keys hold a shader id shifted left by 2; the pixel side may carry
            // kPlainFragment, which is masked off before comparing, so both plain and normal
            // variants are dropped.
            const std::uint64_t key = d.id << 2;
            for (auto it = programs_.begin(); it != programs_.end();) {
                if (it->first.first == key || (it->first.second & ~kPlainFragment) == key) {
                    // current_ points into programs_, so it is reset before its entry is erased.
                    if (current_ == &it->second) current_ = nullptr;
                    if (it->second.name) glDeleteProgram(it->second.name);
                    it = programs_.erase(it);
                } else {
                    ++it;
                }
            }
            // plainFragments_ is keyed by the GL shader name, not the resource id.
            if (auto plain = plainFragments_.find(d.handle.name); plain != plainFragments_.end()) {
                if (plain->second) glDeleteShader(plain->second);
                plainFragments_.erase(plain);
            }
            glDeleteShader(d.handle.name);
            break;
        }
        default:
            break;
        }
    }
}

// --- back buffer and targets -----------------------------------------------------------------

void GlBackend::ApplyPresentParameters(const D3DPRESENT_PARAMETERS& params) {
    // The texture is re-specified only on a size change or the first call; otherwise only the swap
    // interval is reapplied.
    if (params.BackBufferWidth != bbWidth_ || params.BackBufferHeight != bbHeight_ || !bbColor_) {
        bbWidth_ = params.BackBufferWidth;
        bbHeight_ = params.BackBufferHeight;
        if (!bbColor_) glGenTextures(1, &bbColor_);
        glBindTexture(GL_TEXTURE_2D, bbColor_);
        // X8R8G8B8: without an alpha channel the alpha reads 1 and no draw needs an alpha write
        // mask, so the rasteriser may take full-tile unblended draws as opaque. RGBA8, with the
        // alpha masked, where RGB8 cannot be drawn into.
        bbHasAlpha_ = false;
        // RGB8 is tried first; whether it can be drawn into is learnt from the framebuffer check
        // below.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, static_cast<GLsizei>(bbWidth_), static_cast<GLsizei>(bbHeight_), 0,
                     GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Back-buffer FBOs keep their attachment; the content starts black with alpha 1.
        GLuint fbo = FramebufferFor(nullptr, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            // The RGBA8 fallback sets bbHasAlpha_, which makes ApplyRaster mask alpha writes
            // whenever the back buffer is the target.
            bbHasAlpha_ = true;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(bbWidth_), static_cast<GLsizei>(bbHeight_), 0,
                         GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        currentFbo_ = fbo;
        // The clear must not be cut by a scissor or write mask left from earlier state.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        backBufferClears_.clear();  // cleared of the old size; the new one starts black
        EnsureSharedDepth();
    }
    // Any interval other than D3DPRESENT_INTERVAL_IMMEDIATE waits for vertical sync.
    swapInterval_ = params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    SDL_GL_SetSwapInterval(static_cast<int>(swapInterval_));
}

// The shared depth-stencil is sized to the largest of the back buffer and every render target the
// core has recorded, and it only ever grows: with a 1280x720 back buffer and a 2048x512 target it
// becomes 2048x720.
void GlBackend::EnsureSharedDepth() {
    std::uint32_t w = bbWidth_, h = bbHeight_;
    if (core_) {
        std::lock_guard<std::mutex> lock(core_->targetMutex);
        w = std::max(w, core_->maxTargetWidth);
        h = std::max(h, core_->maxTargetHeight);
        // Saved so ApplyTargets can tell, by comparing generations, that a larger target has
        // appeared since.
        depthGeneration_ = core_->targetGeneration;
    }
    // No shrinking: a smaller back buffer keeps the existing storage.
    if (w <= depthWidth_ && h <= depthHeight_) return;
    depthWidth_ = std::max(w, depthWidth_);
    depthHeight_ = std::max(h, depthHeight_);
    // The storage follows when a draw first tests against it.
    sharedDepthStale_ = true;
}

// Allocation is lazy: the renderbuffer is made or resized on the first call after
// EnsureSharedDepth marked it stale.
GLuint GlBackend::SharedDepthName() {
    if (!sharedDepthStale_) return sharedDepth_;
    sharedDepthStale_ = false;
    if (!sharedDepth_) glGenRenderbuffers(1, &sharedDepth_);
    glBindRenderbuffer(GL_RENDERBUFFER, sharedDepth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(depthWidth_),
                          static_cast<GLsizei>(depthHeight_));
    // Framebuffers holding the old storage are made again.
    for (auto it = fbos_.begin(); it != fbos_.end();) {
        if (it->first.depth == kSharedDepthKey) {
            if (currentFbo_ == it->second) currentFbo_ = 0;
            glDeleteFramebuffers(1, &it->second);
            it = fbos_.erase(it);
        } else {
            ++it;
        }
    }
    return sharedDepth_;
}

GLuint GlBackend::DepthName(const Surface& depth) {
    // An application-created depth surface gets its renderbuffer on first attachment, sized to the
    // surface.
    if (!depth.gpu_.name) {
        glGenRenderbuffers(1, &depth.gpu_.name);
        glBindRenderbuffer(GL_RENDERBUFFER, depth.gpu_.name);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(depth.Width()),
                              static_cast<GLsizei>(depth.Height()));
    }
    return depth.gpu_.name;
}

// Returns the cached framebuffer for a colour and depth pair, building it on a miss. A build
// leaves the new framebuffer bound; a cache hit binds nothing, so callers bind the result
// themselves.
GLuint GlBackend::FramebufferFor(const Surface* colour, const Surface* depth) {
    FboKey key{kBackBufferKey, 0, 0};
    Texture* texture = nullptr;
    // Only a texture level gets its own colour key; a null colour or any other surface type
    // attaches the back-buffer texture.
    if (colour && colour->SurfaceType() == Surface::Type::TextureLevel) {
        texture = colour->GetContainer().get();
        key.colour = texture->Id();
        key.level = colour->Level();
    }
    // Every automatic depth-stencil maps to the one shared key, while other surfaces key by their
    // own id.
    if (depth) key.depth = depth->SurfaceType() == Surface::Type::AutoDepthStencil ? kSharedDepthKey : depth->Id();
    auto it = fbos_.find(key);
    if (it != fbos_.end()) return it->second;
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // SyncTexture creates the texture and uploads dirty levels first, so the attachment names
    // storage that exists.
    if (texture)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, SyncTexture(*texture),
                               static_cast<GLint>(key.level));
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, bbColor_, 0);
    if (depth) {
        GLuint rb = key.depth == kSharedDepthKey ? SharedDepthName() : DepthName(*depth);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    }
    // An incomplete framebuffer is only logged and still cached.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        platform::log::Write("gfx: render target framebuffer is incomplete");
    fbos_[key] = fbo;
    currentFbo_ = fbo;
    return fbo;
}

GLuint GlBackend::FramebufferForSurface(const Surface& s) {
    return FramebufferFor(s.SurfaceType() == Surface::Type::BackBuffer ? nullptr : &s, nullptr);
}

// Depth or stencil tests are the only reasons a draw attaches the depth-stencil.
bool GlBackend::NeedsDepth(const DeviceState& s) {
    return s.renderStates[D3DRS_ZENABLE] != 0 || s.renderStates[D3DRS_STENCILENABLE] != 0;
}

// Replays clears recorded while this depth-stencil was not attached, in their recorded order.
void GlBackend::FlushDepthClears(std::uint64_t key, GLuint renderbuffer) {
    auto it = depthClears_.find(key);
    if (it == depthClears_.end()) return;
    // A framebuffer of the depth-stencil alone, so each clear covers its own rectangle whatever
    // the size of the colour target it was made for.
    if (!depthClearFbo_) {
        glGenFramebuffers(1, &depthClearFbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, depthClearFbo_);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, depthClearFbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    for (const DepthClear& c : it->second) {
        // Each recorded clear keeps its own depth, stencil and bits, so mixed clears replay
        // faithfully.
        glClearDepth(c.z);
        glClearStencil(static_cast<GLint>(c.stencil & 0xFF));
        // Rectangles are left, top, right, bottom: {10, 20, 110, 70} scissors to x 10, y 20, 100
        // wide, 50 high.
        glScissor(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
        glClear(c.bits);
    }
    glDisable(GL_SCISSOR_TEST);
    // Detached so this framebuffer never keeps a renderbuffer alive in its attachment; currentFbo_
    // = 0 because the target binding is now wrong. The depth and stencil masks set above are
    // restored because ApplyTargets marks depth and stencil dirty.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    depthClears_.erase(it);
    currentFbo_ = 0;
}

// Expects the back-buffer framebuffer to be bound. It leaves all colour channels writable, so
// callers must mark the raster state dirty before the next draw.
void GlBackend::FlushBackBufferClears() {
    if (backBufferClears_.empty()) return;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    for (const ColourClear& c : backBufferClears_) {
        glClearColor(c.colour[0], c.colour[1], c.colour[2], c.colour[3]);
        glScissor(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    backBufferClears_.clear();
}

// Used before any copy, read or present of the back buffer so its pending clears land first; it
// leaves the back-buffer framebuffer bound.
void GlBackend::SettleBackBuffer() {
    if (backBufferClears_.empty()) return;
    glBindFramebuffer(GL_FRAMEBUFFER, FramebufferFor(nullptr, nullptr));
    FlushBackBufferClears();
}

// Requires renderTargets[0] to be set. forDraw false, as Clear passes, never attaches a
// depth-stencil.
void GlBackend::ApplyTargets(DeviceState& s, bool forDraw) {
    bool grow = false;
    if (core_) {
        std::lock_guard<std::mutex> lock(core_->targetMutex);
        grow = core_->targetGeneration != depthGeneration_;
    }
    // A render target larger than the shared depth-stencil may have been created since the last
    // check.
    if (grow) EnsureSharedDepth();
    const Surface* colour = s.renderTargets[0].get();
    const Surface* depth = s.depthStencil.get();
    const std::uint32_t w = colour->Width(), h = colour->Height();
    if (depth) {
        const std::uint32_t dw = depth->SurfaceType() == Surface::Type::AutoDepthStencil ? depthWidth_ : depth->Width();
        const std::uint32_t dh = depth->SurfaceType() == Surface::Type::AutoDepthStencil ? depthHeight_ : depth->Height();
        // For example, a 1024x768 target with an 800x600 depth surface draws without depth rather
        // than being cut to 800x600.
        if (dw < w || dh < h) {
            // GL would clip drawing to the smaller attachment; D3D9 draws without the tests.
            if (!warnedSmallDepth_) platform::log::Write("gfx: depth-stencil smaller than the render target is left out");
            warnedSmallDepth_ = true;
            // Logged once per back end; the depth surface is dropped for this binding only.
            depth = nullptr;
        }
    }
    // Without depth or stencil tests the draws leave the depth-stencil alone: a target without it
    // lets the rasteriser drop what a later opaque draw covers. A clear never tests: its depth
    // part waits for the first draw that does.
    if (depth && (!forDraw || !NeedsDepth(s))) depth = nullptr;
    // Pending clears must reach the renderbuffer before a draw tests against it.
    if (depth) {
        const bool shared = depth->SurfaceType() == Surface::Type::AutoDepthStencil;
        FlushDepthClears(shared ? kSharedDepthKey : depth->Id(), shared ? SharedDepthName() : DepthName(*depth));
        // The flush changed the depth and stencil masks, so they are reapplied before the draw.
        s.dirty |= kDirtyDepth | kDirtyStencil;
    }
    // Without a depth surface the key's depth stays unset, giving a colour-only framebuffer cached
    // apart from the one with depth.
    GLuint fbo = FramebufferFor(colour->SurfaceType() == Surface::Type::BackBuffer ? nullptr : colour, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    currentFbo_ = fbo;
    fboHasDepth_ = depth != nullptr;
    targetIsBackBuffer_ = colour->SurfaceType() == Surface::Type::BackBuffer;
    targetWidth_ = w;
    targetHeight_ = h;
    glViewport(static_cast<GLint>(s.viewport.X), static_cast<GLint>(s.viewport.Y),
               static_cast<GLsizei>(s.viewport.Width), static_cast<GLsizei>(s.viewport.Height));
    // D3D9's MinZ and MaxZ map straight to GL's depth range because clip depth runs from 0 to 1.
    glDepthRange(s.viewport.MinZ, s.viewport.MaxZ);
    s.dirty |= kDirtyRaster;  // the alpha write mask follows the target
}

// --- objects ---------------------------------------------------------------------------------

void GlBackend::CreateTextureObject(Texture& t) {
    // Allocates storage for every level with no content yet; SyncTexture uploads the data.
    glGenTextures(1, &t.gpu_.name);
    // Uploads go through unit 16, away from the units GL_TEXTURE0 + i that ApplyTextures binds for
    // stages.
    glActiveTexture(GL_TEXTURE16);
    glBindTexture(GL_TEXTURE_2D, t.gpu_.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limiting the max level to the levels created keeps a texture with a short mip chain
    // complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t.GetLevelCount() - 1));
    // X8 textures read alpha as 1 whatever the stored byte holds.
    if (t.Format() == D3DFMT_X8R8G8B8) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    std::vector<std::uint8_t> zeros;
    for (std::uint32_t i = 0; i < t.GetLevelCount(); ++i) {
        const auto& l = t.levels_[i];
        const GLsizei w = static_cast<GLsizei>(l.width), h = static_cast<GLsizei>(l.height);
        if (IsDxt(t.Format()) && hasS3tc_) {
            // Compressed images need data of the exact byte size, pitch times rows, so one zeroed
            // vector is kept and only grown across levels.
            const std::size_t size = std::size_t{l.pitch} * l.rows;
            if (zeros.size() < size) zeros.assign(size, 0);
            glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), CompressedFormat(t.Format()), w, h, 0,
                                   static_cast<GLsizei>(size), zeros.data());
        } else if (t.Format() == D3DFMT_A1R5G5B5) {
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGB5_A1, w, h, 0, GL_BGRA,
                         GL_UNSIGNED_SHORT_1_5_5_5_REV, nullptr);
        } else if (t.IsRenderTarget()) {
            // A new target starts transparent black (D3D9 leaves it undefined; drawing code
            // relies on it): cleared in place where the driver can, else copied from zeros.
            if (hasClearTexture_) {
                glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                             nullptr);
                const std::uint8_t black[4] = {0, 0, 0, 0};
                glClearTexImage(t.gpu_.name, static_cast<GLint>(i), GL_BGRA, GL_UNSIGNED_BYTE, black);
            } else {
                const std::size_t size = std::size_t{l.width} * l.height * 4;
                if (zeros.size() < size) zeros.assign(size, 0);
                glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                             zeros.data());
            }
        } else {
            // A8R8G8B8, X8R8G8B8, and DXT decoded on the CPU.
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    // core_ is null during Init and is set by CreateDevice afterwards.
    if (t.IsRenderTarget() && core_) core_->NoteRenderTarget(t.Width(), t.Height());
}

// Uploads a full level from bytes laid out in the texture's D3D format; the texture must already
// have a GL name.
void GlBackend::UploadLevel(Texture& t, std::uint32_t level, const std::uint8_t* data) {
    const auto& l = t.levels_[level];
    const GLsizei w = static_cast<GLsizei>(l.width), h = static_cast<GLsizei>(l.height);
    glActiveTexture(GL_TEXTURE16);
    glBindTexture(GL_TEXTURE_2D, t.gpu_.name);
    if (IsDxt(t.Format()) && !hasS3tc_) {
        // CPU decode writes 4 BGRA bytes a pixel: a 128x64 level needs 32768 bytes.
        std::vector<std::uint8_t> decoded(std::size_t{l.width} * l.height * 4);
        DecodeDxtLevel(t.Format(), data, l.pitch, l.width, l.height, decoded.data());
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE,
                        decoded.data());
    } else if (IsDxt(t.Format())) {
        glCompressedTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, CompressedFormat(t.Format()),
                                  static_cast<GLsizei>(std::size_t{l.pitch} * l.rows), data);
    } else if (t.Format() == D3DFMT_A1R5G5B5) {
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
                        data);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, data);
    }
}

// Creates the GL texture on first use, then uploads dirty levels under the texture's mutex.
GLuint GlBackend::SyncTexture(Texture& t) {
    // System-memory textures never reach the GPU; the dummy texture is bound in their place.
    if (t.Pool() == D3DPOOL_SYSTEMMEM) return dummyTexture_;
    if (!t.gpu_.name) CreateTextureObject(t);
    if (t.anyDirty_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(t.mutex_);
        bool remaining = false;
        for (std::uint32_t i = 0; i < t.GetLevelCount(); ++i) {
            auto& l = t.levels_[i];
            if (!l.dirty) continue;
            // A locked level keeps its dirty flag and keeps anyDirty_ set, so a later call uploads
            // it.
            if (l.locked) {
                remaining = true;  // uploaded after its Unlock
                continue;
            }
            UploadLevel(t, i, l.data.data());
            l.dirty = false;
        }
        // The release store pairs with the acquire load above, so a sync that sees the flag
        // cleared also sees the levels as uploaded.
        t.anyDirty_.store(remaining, std::memory_order_release);
    }
    return t.gpu_.name;
}

// Allocates at the CPU copy's full size on first use, then uploads only the dirty byte range. The
// buffer is left bound to target, which is how DrawInner's indexed path gets its element buffer
// into the vertex array.
GLuint GlBackend::SyncBuffer(Buffer& b, GLenum target) {
    std::lock_guard<std::mutex> lock(b.mutex_);
    if (!b.gpu_.name) {
        glGenBuffers(1, &b.gpu_.name);
        glBindBuffer(target, b.gpu_.name);
        glBufferData(target, static_cast<GLsizeiptr>(b.data_.size()), nullptr, GL_STATIC_DRAW);
    } else {
        glBindBuffer(target, b.gpu_.name);
    }
    // The range is [dirtyLo, dirtyHi): with 64 and 192 it sends 128 bytes at offset 64. A locked
    // buffer keeps its range for a later call.
    if (b.dirtyLo_ < b.dirtyHi_ && !b.locked_) {
        glBufferSubData(target, b.dirtyLo_, b.dirtyHi_ - b.dirtyLo_, b.data_.data() + b.dirtyLo_);
        b.dirtyLo_ = b.dirtyHi_ = 0;
    }
    return b.gpu_.name;
}

// Replaces the ring with a new persistently mapped one of the given size. Ring{} resets head,
// segment, fences and bank flags, so no bank counts as being in the new ring.
void GlBackend::MakeRing(GLsizeiptr size) {
    if (ring_.buffer) {
        glBindBuffer(GL_ARRAY_BUFFER, ring_.buffer);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        glDeleteBuffers(1, &ring_.buffer);
        for (GLsync& fence : ring_.fences) {
            if (fence) glDeleteSync(fence);
            fence = nullptr;
        }
    }
    ring_ = Ring{};
    glGenBuffers(1, &ring_.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, ring_.buffer);
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    // Coherent persistent mapping makes memcpy into ring_.ptr visible to later draws without
    // flushing or unmapping.
    glBufferStorage(GL_ARRAY_BUFFER, size, nullptr, flags);
    ring_.ptr = static_cast<std::uint8_t*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, size, flags));
    // If mapping fails the size is 0 and ptr null, so RingWrite refuses every write and Stream and
    // ApplyBank take their own buffers.
    ring_.size = ring_.ptr ? size : 0;
}

// Doubles the ring up to kRingMaxSize. The constant banks are marked dirty over their full range
// because the new ring holds none of their data.
void GlBackend::GrowRing(DeviceState& s) {
    const GLsizeiptr size = std::min(ring_.size * 2, kRingMaxSize);
    platform::log::Write("gfx: the streaming ring grows to %lld KiB", static_cast<long long>(size >> 10));
    MakeRing(size);
    s.vsDirtyLo = 0;
    s.vsDirtyHi = kVSConstCount;
    s.psDirtyLo = 0;
    s.psDirtyHi = kPSConstCount;
}

// Returns the aligned offset written, or -1 when there is no ring or the block exceeds a segment.
// A refusal while the ring can still grow sets tooSmall, and the next DrawInner grows it.
GLintptr GlBackend::RingWrite(const void* data, GLsizeiptr size, GLsizeiptr align) {
    if (!ring_.ptr) return -1;
    const GLsizeiptr segment = ring_.size / kRingSegments;
    if (size > segment) {
        if (ring_.size < kRingMaxSize) ring_.tooSmall = true;
        return -1;
    }
    // Rounds head up to the alignment: head 100 goes to 112 with align 16, and to 256 with align
    // 256.
    GLsizeiptr head = (ring_.head + align - 1) / align * align;
    // A block that does not fit before the end wraps to offset 0 instead of splitting.
    if (head + size > ring_.size) head = 0;
    // Before writing into a segment again, wait until the draws that read it last lap are done.
    const int first = static_cast<int>(head / segment), last = static_cast<int>((head + size - 1) / segment);
    for (int k = first; k <= last; ++k) {
        if (k == ring_.segment) continue;
        // The segment left behind is fenced after the draw being prepared, which may still read
        // it; a lap back into a segment this draw left is fenced here.
        ring_.unfenced |= 1u << ring_.segment;
        // The segment flag is a bit in a 32-bit mask, so segments are numbered below 32.
        // Re-entering a segment left earlier in this same draw first fences what has been issued
        // so far, so the wait below covers it.
        if (ring_.unfenced & (1u << k)) FenceLeftSegments();
        ring_.segment = k;
        // The constant banks go again into the segment the ring works in, before the segment
        // holding them is written over.
        ring_.banksStale = true;
        if (GLsync fence = ring_.fences[k]) {
            GLint status = GL_SIGNALED;
            glGetSynciv(fence, GL_SYNC_STATUS, 1, nullptr, &status);
            // Having to wait at all counts as too small a ring when it can still grow.
            if (status != GL_SIGNALED && ring_.size < kRingMaxSize) ring_.tooSmall = true;
            // Waits up to one second (the timeout is in nanoseconds); the flush bit makes sure the
            // fence is submitted so the wait can end.
            glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
            glDeleteSync(fence);
            ring_.fences[k] = nullptr;
        }
    }
    std::memcpy(ring_.ptr + head, data, static_cast<std::size_t>(size));
    ring_.head = head + size;
    return head;
}

// Each fence is placed after the commands issued so far and replaces an older fence on the same
// segment.
void GlBackend::FenceLeftSegments() {
    for (int k = 0; k < kRingSegments; ++k)
        if (ring_.unfenced & (1u << k)) {
            if (ring_.fences[k]) glDeleteSync(ring_.fences[k]);
            ring_.fences[k] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        }
    ring_.unfenced = 0;
}

// Returns the offset of data in *buffer: the ring with 16-byte alignment when it accepts the
// block, else a per-target buffer at offset 0.
GLintptr GlBackend::Stream(GLenum target, const void* data, GLsizeiptr size, GLuint* buffer) {
    const GLintptr offset = RingWrite(data, size, 16);
    if (offset >= 0) {
        *buffer = ring_.buffer;
        return offset;
    }
    // Without persistent mapping (or for a block larger than a ring segment): a buffer of its
    // own, orphaned each time. Writing into a buffer a pending draw reads makes llvmpipe render
    // everything queued first, which is why the ring exists.
    GLuint& fallback = target == GL_ELEMENT_ARRAY_BUFFER ? streamIbo_ : streamVbo_;
    // Re-specifying the whole store with glBufferData gives it fresh storage, so a queued draw
    // still reading the old contents is not disturbed. The buffer is left bound to target.
    glBindBuffer(target, fallback);
    glBufferData(target, size, data, GL_STREAM_DRAW);
    *buffer = fallback;
    return 0;
}

// --- state translation -----------------------------------------------------------------------

namespace {

// ONE, ZERO under ADD writes the source unchanged: the same as no blending, which the rasteriser
// does without reading the target.
bool BlendIsReplace(const std::uint32_t* rs) {
    // ONE, ZERO under ADD writes the source unchanged.
    auto replace = [](std::uint32_t src, std::uint32_t dst, std::uint32_t op) {
        return src == D3DBLEND_ONE && dst == D3DBLEND_ZERO && op == D3DBLENDOP_ADD;
    };
    if (!replace(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], rs[D3DRS_BLENDOP])) return false;
    // With separate alpha off, the colour factors already decided it; with it on, the alpha triple
    // must also be a replacement.
    return !rs[D3DRS_SEPARATEALPHABLENDENABLE] ||
           replace(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], rs[D3DRS_BLENDOPALPHA]);
}

}  // namespace

void GlBackend::ApplyBlend(const DeviceState& s) {
    const auto& rs = s.renderStates;
    // Blending is turned off when the state asks for none, or when the factors only replace the
    // target.
    if (!rs[D3DRS_ALPHABLENDENABLE] || BlendIsReplace(rs)) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // The alpha factors and operation count only while SEPARATEALPHABLENDENABLE is on; otherwise
    // the colour factors apply to alpha as well, as in D3D9.
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        glBlendFuncSeparate(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]),
                            BlendFactor(rs[D3DRS_SRCBLENDALPHA]), BlendFactor(rs[D3DRS_DESTBLENDALPHA]));
        glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOPALPHA]));
    } else {
        glBlendFunc(BlendFactor(rs[D3DRS_SRCBLEND]), BlendFactor(rs[D3DRS_DESTBLEND]));
        glBlendEquation(BlendOp(rs[D3DRS_BLENDOP]));
    }
}

void GlBackend::ApplyDepthStencil(const DeviceState& s) {
    const auto& rs = s.renderStates;
    if (rs[D3DRS_ZENABLE]) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // The depth write mask is applied even with the test off, so it is right once the test comes
    // on.
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    if (rs[D3DRS_STENCILENABLE]) {
        glEnable(GL_STENCIL_TEST);
        // The reference and compare mask are cut to 8 bits, as many as D24S8 stores.
        glStencilFunc(CompareFunc(rs[D3DRS_STENCILFUNC]), static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF),
                      rs[D3DRS_STENCILMASK] & 0xFF);
        glStencilOp(StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                    StencilOp(rs[D3DRS_STENCILPASS]));
    } else {
        glDisable(GL_STENCIL_TEST);
    }
    // The write mask is applied whether or not the stencil test is on.
    glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
}

void GlBackend::ApplyRaster(const DeviceState& s) {
    const auto& rs = s.renderStates;
    switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_NONE:
        glDisable(GL_CULL_FACE);
        break;
    // D3D9 culls clockwise triangles here; glFrontFace(GL_CW) from Init makes those GL's front
    // faces, so GL_FRONT is culled.
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    // D3DCULL_CCW and any other value cull GL's back faces.
    default:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    }
    // Bits 0 to 3 are red, green, blue and alpha: a mask of 7 writes colour and keeps alpha.
    const std::uint32_t mask = rs[D3DRS_COLORWRITEENABLE];
    // The back buffer is X8R8G8B8: its alpha stays 1 (masked when it is stored as RGBA8).
    glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0 && !(targetIsBackBuffer_ && bbHasAlpha_));
    glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                     : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                             : GL_FILL);
}

// Fills stage's sampler object from its D3D9 sampler states; the level count of the stage's
// current texture also picks the minification filter.
void GlBackend::ApplySampler(const DeviceState& s, std::uint32_t stage) {
    const std::uint32_t* ss = s.samplerStates[stage];
    const GLuint sampler = samplers_[stage];
    auto address = [&](std::uint32_t a) -> GLint {
        switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        // Without mirror-clamp support, MIRRORONCE degrades to plain clamping.
        case D3DTADDRESS_MIRRORONCE: return hasMirrorClamp_ ? GL_MIRROR_CLAMP_TO_EDGE : GL_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
        }
    };
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(ss[D3DSAMP_ADDRESSU]));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(ss[D3DSAMP_ADDRESSV]));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, address(ss[D3DSAMP_ADDRESSW]));
    float border[4];
    ColorToFloats(ss[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    // Values up to D3DTEXF_POINT (NONE and POINT) sample nearest; LINEAR and ANISOTROPIC sample
    // linear.
    const bool magPoint = ss[D3DSAMP_MAGFILTER] <= D3DTEXF_POINT;
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magPoint ? GL_NEAREST : GL_LINEAR);
    const bool minPoint = ss[D3DSAMP_MINFILTER] <= D3DTEXF_POINT;
    // A one-level texture ignores the mip filter (GL would make it incomplete and sample black).
    std::uint32_t levels = 1;
    if (const auto& t = s.textures[stage]) levels = t->GetLevelCount();
    GLint minFilter = minPoint ? GL_NEAREST : GL_LINEAR;
    const std::uint32_t mip = ss[D3DSAMP_MIPFILTER];
    // For example, min LINEAR with mip POINT on a 9-level texture gives GL_LINEAR_MIPMAP_NEAREST;
    // a 1-level texture stays GL_LINEAR.
    if (levels > 1 && mip != D3DTEXF_NONE) {
        if (mip == D3DTEXF_POINT)
            minFilter = minPoint ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
        else
            minFilter = minPoint ? GL_NEAREST_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_LINEAR;
    }
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    if (hasAniso_) {
        // Anisotropy applies only with an anisotropic min filter, at least 1; every other filter
        // resets it to 1.
        const float aniso = ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC
                                ? static_cast<float>(std::max<std::uint32_t>(1, ss[D3DSAMP_MAXANISOTROPY]))
                                : 1.0f;
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, aniso);
    }
}

// A stage is rebound when its dirty bit is set or its texture still needs a GL name or an upload.
// The relaxed read only decides whether to call SyncTexture, which rereads the flag with acquire
// ordering.
void GlBackend::ApplyTextures(DeviceState& s) {
    for (std::uint32_t i = 0; i < kSamplerCount; ++i) {
        const std::uint32_t bit = 1u << i;
        Texture* t = s.textures[i] ? static_cast<Texture*>(s.textures[i].get()) : nullptr;
        const bool needsWork = t && (!t->gpu_.name || t->anyDirty_.load(std::memory_order_relaxed));
        if (!(s.dirtyTextures & bit) && !needsWork) continue;
        // A null texture binds the dummy texture.
        const GLuint name = t ? SyncTexture(*t) : dummyTexture_;
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, name);
    }
    s.dirtyTextures = 0;
    // Samplers are applied after the textures because ApplySampler reads each texture's level
    // count.
    for (std::uint32_t i = 0; i < kSamplerCount; ++i)
        if (s.dirtySamplers & (1u << i)) ApplySampler(s, i);
    s.dirtySamplers = 0;
}

// Puts one constant bank into the ring whole and binds that range, or, if the ring refuses it,
// updates the bank's own buffer in place. inRing records which of the two the binding points at.
void GlBackend::ApplyBank(GLuint binding, const float* bank, std::uint32_t count, std::uint32_t& dirtyLo,
                          std::uint32_t& dirtyHi, bool& inRing, GLuint ubo, bool stale) {
    // Nothing changed: a clean bank returns unless the ring moved segments while the bank sits in
    // the ring.
    if (dirtyLo >= dirtyHi && !(stale && inRing)) return;
    // 16 bytes a constant: 256 constants make 4096 bytes.
    const GLsizeiptr bytes = GLsizeiptr{count} * 16;
    const GLintptr offset = RingWrite(bank, bytes, uniformAlign_);
    // When the bank was last in the ring, its own buffer holds older data, so the whole bank is
    // uploaded.
    if (offset < 0 && inRing) {  // the buffer of its own holds an old bank: all of it
        dirtyLo = 0;
        dirtyHi = count;
    }
    inRing = offset >= 0;
    if (offset >= 0) {
        glBindBufferRange(GL_UNIFORM_BUFFER, binding, ring_.buffer, offset, bytes);
    } else {
        glBindBufferBase(GL_UNIFORM_BUFFER, binding, ubo);
        glBindBuffer(GL_UNIFORM_BUFFER, ubo);
        // Only the dirty range goes: lo 4, hi 8 sends 64 bytes at offset 64.
        glBufferSubData(GL_UNIFORM_BUFFER, dirtyLo * 16, (dirtyHi - dirtyLo) * 16, bank + std::size_t{dirtyLo} * 4);
    }
    dirtyLo = dirtyHi = 0;
}

void GlBackend::ApplyConstants(DeviceState& s) {
    // A changed bank goes into the ring whole and is bound there; updating a buffer in place would
    // make llvmpipe render everything queued first. Once the ring has moved to another segment, the
    // banks bound in it go again into the segment it works in, before the old one is written over.
    const bool stale = ring_.banksStale;
    ring_.banksStale = false;
    ApplyBank(0, s.vsConst[0], kVSConstCount, s.vsDirtyLo, s.vsDirtyHi, ring_.vsBank, vsUbo_, stale);
    ApplyBank(1, s.psConst[0], kPSConstCount, s.psDirtyLo, s.psDirtyHi, ring_.psBank, psUbo_, stale);
}

// Points every declared attribute at its stream, then enables exactly the locations used, changing
// only those that differ from the last draw.
void GlBackend::SetupAttributes(const DeviceState& s, const detail::DrawCall& call, GLuint userBuffer,
                                GLintptr userOffset) {
    std::uint32_t enabled = 0;
    for (const auto& a : s.declaration->Attributes()) {
        GLuint buffer;
        GLintptr base;
        GLsizei stride;
        if (call.user) {
            // A user-pointer draw supplies one block, so only stream 0 attributes are fed and the
            // rest are skipped.
            if (a.stream != 0) continue;
            buffer = userBuffer;
            base = userOffset + a.offset;
            stride = static_cast<GLsizei>(call.stride);
        } else {
            const auto& stream = s.streams[a.stream];
            // An attribute on an unset stream is left disabled.
            if (!stream.buffer) continue;
            buffer = SyncBuffer(*stream.buffer, GL_ARRAY_BUFFER);
            base = static_cast<GLintptr>(stream.offset) + a.offset;
            stride = static_cast<GLsizei>(stream.stride);
        }
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        // With a buffer bound, the pointer argument is a byte offset into it.
        const void* pointer = reinterpret_cast<const void*>(base);
        if (a.isFloat)
            glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, stride, pointer);
        else
            glVertexAttribPointer(a.location, a.bgra ? GL_BGRA : 4, GL_UNSIGNED_BYTE, a.normalized ? GL_TRUE : GL_FALSE,
                                  stride, pointer);
        enabled |= 1u << a.location;
    }
    const std::uint32_t change = enabled ^ enabledAttribs_;
    // Only locations 0 to 15 are enabled or disabled.
    for (std::uint32_t loc = 0; loc < 16; ++loc) {
        if (!(change & (1u << loc))) continue;
        if (enabled & (1u << loc))
            glEnableVertexAttribArray(loc);
        else
            glDisableVertexAttribArray(loc);
    }
    enabledAttribs_ = enabled;
}

// --- draws, clears, copies -------------------------------------------------------------------

std::string GlBackend::DrawLabel(const DeviceState& s, const detail::DrawCall& call) const {
    const auto& rs = s.renderStates;
    const Surface* colour = s.renderTargets[0].get();
    char buf[512];
    std::snprintf(buf, sizeof buf, "draw %s %ux%u vp %ux%u vs=%s ps=%s blend=%u(%u,%u) atest=%u z=%u st=%u prim=%d verts=%u",
                  colour->SurfaceType() == Surface::Type::BackBuffer ? "BB" : "RT", colour->Width(), colour->Height(),
                  s.viewport.Width, s.viewport.Height, s.vertexShader ? s.vertexShader->Name().c_str() : "ff",
                  s.pixelShader ? s.pixelShader->Name().c_str() : "ff", rs[D3DRS_ALPHABLENDENABLE], rs[D3DRS_SRCBLEND],
                  rs[D3DRS_DESTBLEND], rs[D3DRS_ALPHATESTENABLE], rs[D3DRS_ZENABLE], rs[D3DRS_STENCILENABLE],
                  static_cast<int>(call.type), call.vertexCount);
    return buf;
}

void GlBackend::NoteArea(const std::string& label, std::uint64_t area) {
    auto& e = pixelTable_[label];
    ++e.count;
    e.area += area;
}

// GL_QUERY_RESULT waits for each query to finish; this runs at Present and at destruction, when
// the frame's draws have been issued.
void GlBackend::CollectPixelStats() {
    for (auto& [q, label] : pendingQueries_) {
        GLuint64 n = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT, &n);
        glDeleteQueries(1, &q);
        auto& e = pixelTable_[label];
        ++e.count;
        e.samples += n;
    }
    pendingQueries_.clear();
}

// With statistics on, each draw is bracketed by a samples-passed query and queued under its label
// for CollectPixelStats.
void GlBackend::Draw(DeviceState& s, const detail::DrawCall& call) {
    if (!pixelStats_) {
        DrawInner(s, call);
    } else {
        std::string label = DrawLabel(s, call);
        GLuint q = 0;
        glGenQueries(1, &q);
        glBeginQuery(GL_SAMPLES_PASSED, q);
        DrawInner(s, call);
        glEndQuery(GL_SAMPLES_PASSED);
        pendingQueries_.emplace_back(q, std::move(label));
    }
    // The ring segments left while the draw was prepared are fenced now that it is issued.
    if (ring_.unfenced) FenceLeftSegments();
}

// The order matters: the ring grows first because growing marks the constant banks dirty, targets
// are bound before the pending back-buffer clears they need, and the program is applied before
// constants, textures and raster state.
void GlBackend::DrawInner(DeviceState& s, const detail::DrawCall& call) {
    if (ring_.tooSmall) GrowRing(s);
    // Targets are rebound when changed, when another operation unbound them, or when the bound
    // framebuffer lacks depth that this draw now tests.
    if ((s.dirty & kDirtyTarget) || !currentFbo_ || (!fboHasDepth_ && s.depthStencil && NeedsDepth(s))) ApplyTargets(s);
    if (targetIsBackBuffer_ && !backBufferClears_.empty()) {
        FlushBackBufferClears();
        s.dirty |= kDirtyRaster;  // the colour write mask
    }
    // Any change to alpha test, fixed-function state, target, input or program moves uniformStamp_
    // on.
    if (s.dirty & (kDirtyAlphaTest | kDirtyFixedFunction | kDirtyTarget | kDirtyInput | kDirtyProgram)) ++uniformStamp_;
    if (!current_) s.dirty |= kDirtyProgram;
    // A draw whose program cannot be applied is skipped, leaving dirty bits as they are.
    if (!ApplyProgram(s)) return;
    ApplyConstants(s);
    ApplyTextures(s);
    if (s.dirty & kDirtyBlend) ApplyBlend(s);
    if (s.dirty & (kDirtyDepth | kDirtyStencil)) ApplyDepthStencil(s);
    if (s.dirty & kDirtyRaster) ApplyRaster(s);
    s.dirty = 0;

    const GLenum mode = PrimitiveMode(call.type);
    if (call.user) {
        GLuint vertexBuffer = 0, indexBuffer = 0;
        // The streamed vertex block begins with the vertex minIndex names.
        const GLintptr offset = Stream(GL_ARRAY_BUFFER, call.vertices, call.vertexBytes, &vertexBuffer);
        SetupAttributes(s, call, vertexBuffer, offset);
        if (call.indexed) {
            const GLintptr ioffset = Stream(GL_ELEMENT_ARRAY_BUFFER, call.indices, call.indexBytes, &indexBuffer);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
            // The negative base vertex maps index minIndex to the block's first vertex: with
            // minIndex 100, index 103 reads block vertex 3.
            glDrawElementsBaseVertex(mode, static_cast<GLsizei>(call.vertexCount),
                                     call.indexFormat == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                     reinterpret_cast<const void*>(ioffset), -static_cast<GLint>(call.minIndex));
        } else {
            // Non-indexed user data starts at the block's first vertex.
            glDrawArrays(mode, 0, static_cast<GLsizei>(call.vertexCount));
        }
        return;
    }
    SetupAttributes(s, call, 0, 0);
    if (call.indexed) {
        const bool wide = s.indices->Format() == D3DFMT_INDEX32;
        // SyncBuffer leaves the index buffer bound to GL_ELEMENT_ARRAY_BUFFER, which the vertex
        // array records for the draw below.
        SyncBuffer(*s.indices, GL_ELEMENT_ARRAY_BUFFER);
        // The range is inclusive: minIndex 10 with 20 vertices gives 29; a count of 0 gives just
        // minIndex.
        const GLuint last = call.numVertices ? call.minIndex + call.numVertices - 1 : call.minIndex;
        glDrawRangeElementsBaseVertex(mode, call.minIndex, last, static_cast<GLsizei>(call.vertexCount),
                                      wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(std::uintptr_t{call.startIndex} * (wide ? 4 : 2)),
                                      call.baseVertex);
    } else {
        glDrawArrays(mode, static_cast<GLint>(call.startVertex), static_cast<GLsizei>(call.vertexCount));
    }
}

// Clears every rectangle clipped to the viewport. Depth and stencil go to the renderbuffer now
// only when it is attached, else they wait for a draw; back-buffer colour always waits.
void GlBackend::Clear(DeviceState& s, std::uint32_t count, const RECT* rects, std::uint32_t flags, D3DCOLOR color,
                      float z, std::uint32_t stencil) {
    if ((s.dirty & kDirtyTarget) || !currentFbo_) {
        // false: a clear never attaches depth, so only a framebuffer already holding it from a
        // draw clears depth at once.
        ApplyTargets(s, false);
        s.dirty &= ~kDirtyTarget;
    }
    // Clears ignore the write masks and cover the viewport only.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    float c[4];
    ColorToFloats(color, c);
    // The back buffer is X8R8G8B8, so its cleared alpha is always 1.
    if (targetIsBackBuffer_) c[3] = 1.0f;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(z);
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) bits |= GL_COLOR_BUFFER_BIT;
    if (flags & D3DCLEAR_ZBUFFER) bits |= GL_DEPTH_BUFFER_BIT;
    if (flags & D3DCLEAR_STENCIL) bits |= GL_STENCIL_BUFFER_BIT;
    const RECT viewport{static_cast<std::int32_t>(s.viewport.X), static_cast<std::int32_t>(s.viewport.Y),
                        static_cast<std::int32_t>(s.viewport.X + s.viewport.Width),
                        static_cast<std::int32_t>(s.viewport.Y + s.viewport.Height)};
    // The rectangles cleared: each given one (or the viewport) inside the viewport.
    std::vector<RECT> areas;
    auto addArea = [&](const RECT& r) {
        // Each rectangle is intersected with the viewport: viewport 0,0,640,480 and rect {-10,
        // 400, 100, 500} clear {0, 400, 100, 480}. Empty intersections are dropped.
        const RECT a{std::max(r.left, viewport.left), std::max(r.top, viewport.top),
                     std::min(r.right, viewport.right), std::min(r.bottom, viewport.bottom)};
        if (a.left < a.right && a.top < a.bottom) areas.push_back(a);
    };
    if (count == 0)
        addArea(viewport);
    else
        for (std::uint32_t i = 0; i < count; ++i) addArea(rects[i]);
    auto covers = [](const RECT& outer, const RECT& inner) {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
               outer.bottom >= inner.bottom;
    };
    const GLbitfield depthBits = bits & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The depth-stencil is not attached now, so its clears are recorded instead.
    if (depthBits && !fboHasDepth_) {
        // Kept until a draw tests against the depth-stencil (or never, when none does).
        bits &= ~depthBits;
        const Surface* depth = s.depthStencil.get();
        const bool shared = depth && depth->SurfaceType() == Surface::Type::AutoDepthStencil;
        const std::uint32_t dw = !depth ? 0 : shared ? depthWidth_ : depth->Width();
        const std::uint32_t dh = !depth ? 0 : shared ? depthHeight_ : depth->Height();
        // A depth surface smaller than the target would be left out of draws anyway, so its clears
        // are not kept.
        if (depth && dw >= targetWidth_ && dh >= targetHeight_) {
            auto& list = depthClears_[shared ? kSharedDepthKey : depth->Id()];
            for (const RECT& a : areas) {
                // An earlier clear this one covers whole is dropped.
                std::erase_if(list, [&](const DepthClear& o) { return (o.bits & ~depthBits) == 0 && covers(a, o.rect); });
                list.push_back({a, depthBits, z, stencil});
            }
        }
    }
    // Statistics count the viewport area once per call, whatever the rectangles.
    if (pixelStats_ && (bits || (flags & D3DCLEAR_TARGET))) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "clear %s %ux%u flags=%u rects=%u", targetIsBackBuffer_ ? "BB" : "RT", targetWidth_,
                      targetHeight_, flags, count);
        NoteArea(buf, std::uint64_t{s.viewport.Width} * s.viewport.Height);
    }
    if ((bits & GL_COLOR_BUFFER_BIT) && targetIsBackBuffer_) {
        // Kept until the back buffer is next drawn into, copied, read or presented.
        bits &= ~GL_COLOR_BUFFER_BIT;
        for (const RECT& a : areas) {
            // An earlier clear this one covers whole is dropped.
            std::erase_if(backBufferClears_, [&](const ColourClear& o) { return covers(a, o.rect); });
            backBufferClears_.push_back({a, {c[0], c[1], c[2], c[3]}});
        }
    }
    if (!bits) {
        // The write masks set above differ from the draw state, so depth, stencil and raster are
        // reapplied before the next draw.
        s.dirty |= kDirtyDepth | kDirtyStencil | kDirtyRaster;
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    for (const RECT& a : areas) {
        glScissor(a.left, a.top, a.right - a.left, a.bottom - a.top);
        glClear(bits);
    }
    glDisable(GL_SCISSOR_TEST);
    s.dirty |= kDirtyDepth | kDirtyStencil | kDirtyRaster;
}

// Flushes pending back-buffer clears, blits the back buffer to the window, swaps, and leaves
// targets and raster marked dirty because the bindings and colour mask changed.
HRESULT GlBackend::Present(DeviceState& s) {
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    if (pixelStats_) {
        CollectPixelStats();
        ++statFrames_;
        NoteArea("present blit", std::uint64_t(dw) * dh);
    }
    const GLint w = static_cast<GLint>(bbWidth_), h = static_cast<GLint>(bbHeight_);
    SettleBackBuffer();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FramebufferFor(nullptr, nullptr));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The window's row 0 is its bottom: flip. Scale, keeping the aspect, only when sizes differ.
    if (dw == w && dh == h) {
        // Swapping the destination's y values flips the image: source row 0 lands on the window's
        // top row.
        glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else if (dw > 0 && dh > 0) {
        // Letterboxing example: 640x480 into 1920x1080 scales by min(3, 2.25) = 2.25 to 1440x1080
        // at x0 240, y0 0.
        const double scale = std::min(static_cast<double>(dw) / w, static_cast<double>(dh) / h);
        const GLint ow = static_cast<GLint>(w * scale), oh = static_cast<GLint>(h * scale);
        const GLint x0 = (dw - ow) / 2, y0 = (dh - oh) / 2;
        glClearColor(0, 0, 0, 1);
        // Clears the bars around the scaled image in the window framebuffer.
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, w, h, x0, y0 + oh, x0 + ow, y0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // A drawable of zero width or height blits nothing but still swaps.
    SDL_GL_SwapWindow(window_);
    currentFbo_ = 0;
    s.dirty |= kDirtyTarget | kDirtyRaster;
    return D3D_OK;
}

// Copies a rectangle between any two surfaces through their framebuffers; linear filtering is used
// only when asked for and the sizes differ.
HRESULT GlBackend::Blit(const Surface& src, const RECT& sr, const Surface& dst, const RECT& dr,
                        D3DTEXTUREFILTERTYPE filter) {
    // Both framebuffers are fetched first; SettleBackBuffer then binds the back buffer's own one,
    // so the explicit binds below must come after it.
    const GLuint read = FramebufferForSurface(src);
    const GLuint draw = FramebufferForSurface(dst);
    if (src.SurfaceType() == Surface::Type::BackBuffer || dst.SurfaceType() == Surface::Type::BackBuffer)
        SettleBackBuffer();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (pixelStats_) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "blit %dx%d -> %dx%d%s", sr.right - sr.left, sr.bottom - sr.top,
                      dr.right - dr.left, dr.bottom - dr.top, dst.SurfaceType() == Surface::Type::BackBuffer ? " BB" : "");
        NoteArea(buf, std::uint64_t(dr.right - dr.left) * (dr.bottom - dr.top));
    }
    const bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
    glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                      filter == D3DTEXF_LINEAR && !sameSize ? GL_LINEAR : GL_NEAREST);
    // Alpha is then reset to 1 over the destination rectangle by a scissored clear of alpha alone.
    if (dst.SurfaceType() == Surface::Type::BackBuffer) {
        // The back buffer is X8R8G8B8: the copy brings the source's colour, never its alpha.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glEnable(GL_SCISSOR_TEST);
        glScissor(dr.left, dr.top, dr.right - dr.left, dr.bottom - dr.top);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    currentFbo_ = 0;
    return D3D_OK;
}

// Reads a rectangle as BGRA bytes into dst, whose rows are pitch bytes apart.
HRESULT GlBackend::ReadSurface(const Surface& src, const RECT& r, std::uint8_t* dst, std::uint32_t pitch) {
    const GLuint fbo = FramebufferForSurface(src);
    if (src.SurfaceType() == Surface::Type::BackBuffer) SettleBackBuffer();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Row length is in pixels: a pitch of 2560 bytes is 640 pixels.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / 4));
    glReadPixels(r.left, r.top, r.right - r.left, r.bottom - r.top, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Back-buffer reads report alpha 255 whatever the texture stores.
    if (src.SurfaceType() == Surface::Type::BackBuffer)
        for (std::int32_t y = 0; y < r.bottom - r.top; ++y)
            for (std::int32_t x = 0; x < r.right - r.left; ++x) dst[std::size_t(y) * pitch + std::size_t(x) * 4 + 3] = 0xFF;
    currentFbo_ = 0;
    return D3D_OK;
}

// SyncTexture first creates the GL texture if needed and uploads other dirty levels; this level is
// then written from data directly.
HRESULT GlBackend::WriteLevel(Texture& texture, std::uint32_t level, const std::uint8_t* data) {
    SyncTexture(texture);
    UploadLevel(texture, level, data);
    return D3D_OK;
}

// Reads from the window's framebuffer; the result reports whether any GL error flag was set by
// then.
bool GlBackend::ReadWindow(int x, int y, int w, int h, std::uint8_t* rgba) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    currentFbo_ = 0;
    return glGetError() == GL_NO_ERROR;
}

// --- creation --------------------------------------------------------------------------------

void PrepareWindowAttributes() {
    // Requests a 3.3 core profile; Init then checks the version actually obtained.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window gets no depth or stencil: every draw goes to off-screen targets with their own
    // D24S8, and the window only receives Present's blit.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Reports display 0's desktop mode, always as X8R8G8B8.
bool QueryAdapterDisplayMode(D3DDISPLAYMODE* mode) {
    SDL_DisplayMode m;
    if (!mode || SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
    mode->Width = static_cast<std::uint32_t>(m.w);
    mode->Height = static_cast<std::uint32_t>(m.h);
    mode->RefreshRate = static_cast<std::uint32_t>(m.refresh_rate);
    mode->Format = D3DFMT_X8R8G8B8;
    return true;
}

// Creates the context, completes the present parameters, and builds the back end before the Device
// that owns it.
std::shared_ptr<Device> CreateDevice(void* sdlWindow, const D3DPRESENT_PARAMETERS& requested, DeviceOptions options,
                                     std::string* error) {
    auto* window = static_cast<SDL_Window*>(sdlWindow);
    if (!window) {
        if (error) *error = "no window";
        return nullptr;
    }
    PrepareWindowAttributes();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        if (error) *error = std::string("no GL context: ") + SDL_GetError();
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, context);
    D3DPRESENT_PARAMETERS params = requested;
    params.hDeviceWindow = window;
    // A zero width or height takes the window's drawable size, at least 1.
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        if (params.BackBufferWidth == 0) params.BackBufferWidth = static_cast<std::uint32_t>(std::max(w, 1));
        if (params.BackBufferHeight == 0) params.BackBufferHeight = static_cast<std::uint32_t>(std::max(h, 1));
    }
    auto backend = std::make_unique<GlBackend>(window, context, options.decodeDxtOnCpu);
    // On failure the unique_ptr destroys the back end, and its destructor deletes the context.
    if (!backend->Init(params, error)) return nullptr;
    GlBackend* raw = backend.get();
    auto device = std::shared_ptr<Device>(new Device(std::move(backend), params, options));
    // core_ can only be set once the Device exists, so the raw pointer is kept across the move
    // into it.
    raw->core_ = device->Core().get();
    return device;
}

std::uint32_t TakeErrorCount(Device& device) {
    // The dynamic_cast yields null when the device's back end is not this one, giving 0 errors.
    auto* backend = dynamic_cast<GlBackend*>(&device.GetBackend());
    return backend ? backend->TakeErrorCount() : 0;
}

bool ReadWindowPixels(Device& device, int x, int y, int w, int h, std::uint8_t* rgba) {
    // A device with another back end reads nothing and returns false.
    auto* backend = dynamic_cast<GlBackend*>(&device.GetBackend());
    return backend && backend->ReadWindow(x, y, w, h, rgba);
}

}  // namespace gfx::gl
