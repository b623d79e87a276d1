// Programs: the common preamble and epilogues around every shader source, the fixed-function
// programs, and the cache of linked (vertex part, fragment part) pairs.
#include <cstdio>
#include <cstring>

#include "platform/gfx/gl/gl_backend.h"
#include "platform/log/log.h"

namespace gfx::gl {

namespace {

// The vertex stage: fixed input locations, the constant bank, the varyings. The source's own
// main runs first; the epilogue saturates the colours and moves the position by half a pixel so
// GL samples at the pixel centres D3D9 samples at.
const char* const kVertexPreamble = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aPosition1;
layout(location = 2) in vec4 aBlendWeight;
layout(location = 3) in vec4 aBlendIndices;
layout(location = 4) in vec4 aNormal;
layout(location = 5) in vec4 aColor0;
layout(location = 6) in vec4 aColor1;
layout(location = 7) in vec4 aTexCoord0;
layout(location = 8) in vec4 aTexCoord1;
layout(location = 9) in vec4 aTexCoord2;
layout(location = 10) in vec4 aTexCoord3;
layout(location = 11) in vec4 aTexCoord4;
layout(location = 12) in vec4 aTexCoord5;
layout(location = 13) in vec4 aTexCoord6;
layout(location = 14) in vec4 aTexCoord7;
layout(location = 15) in vec4 aPSize;
layout(std140) uniform VSC { vec4 r[256]; } qv_vsc;
#define c qv_vsc.r
out vec4 vD0; out vec4 vD1;
out vec4 vT0; out vec4 vT1; out vec4 vT2; out vec4 vT3;
out vec4 vT4; out vec4 vT5; out vec4 vT6; out vec4 vT7;
uniform vec2 qv_HalfPixel;
#define main qv_main
#line 1
)";

// The preamble renamed the source's main to qv_main, so this wrapper is the real entry point. It
// presets the colour varyings to zero and the texture coordinates to (0,0,0,1), so outputs the
// source never writes still have defined values. It then runs the source, clamps both colours to
// [0,1] and offsets xy by qv_HalfPixel times w, which makes the shift a fixed NDC amount after the
// perspective divide.
const char* const kVertexEpilogue = R"(
#undef main
void main() {
    vD0 = vec4(0.0); vD1 = vec4(0.0);
    vT0 = vec4(0.0, 0.0, 0.0, 1.0); vT1 = vT0; vT2 = vT0; vT3 = vT0;
    vT4 = vT0; vT5 = vT0; vT6 = vT0; vT7 = vT0;
    qv_main();
    vD0 = clamp(vD0, 0.0, 1.0);
    vD1 = clamp(vD1, 0.0, 1.0);
    gl_Position.xy += qv_HalfPixel * gl_Position.w;
}
)";

const char* const kFragmentPreamble = R"(#version 330 core
in vec4 vD0; in vec4 vD1;
in vec4 vT0; in vec4 vT1; in vec4 vT2; in vec4 vT3;
in vec4 vT4; in vec4 vT5; in vec4 vT6; in vec4 vT7;
layout(std140) uniform PSC { vec4 r[32]; } qv_psc;
#define c qv_psc.r
uniform sampler2D s0; uniform sampler2D s1; uniform sampler2D s2; uniform sampler2D s3;
uniform sampler2D s4; uniform sampler2D s5; uniform sampler2D s6; uniform sampler2D s7;
uniform sampler2D s8; uniform sampler2D s9; uniform sampler2D s10; uniform sampler2D s11;
uniform sampler2D s12; uniform sampler2D s13; uniform sampler2D s14; uniform sampler2D s15;
layout(location = 0) out vec4 oC0;
uniform int qv_AlphaFunc;
uniform int qv_AlphaRef;
#define main qv_main
#line 1
)";

// Alpha test (ALPHATESTENABLE off sends ALWAYS): the alpha as a byte against ALPHAREF's low byte.
const char* const kFragmentEpilogue = R"(
#undef main
void main() {
    oC0 = vec4(0.0, 0.0, 0.0, 1.0);
    qv_main();
    if (qv_AlphaFunc != 8) {
        int a = int(floor(clamp(oC0.a, 0.0, 1.0) * 255.0 + 0.5));
        bool pass;
        switch (qv_AlphaFunc) {
        case 1: pass = false; break;
        case 2: pass = a < qv_AlphaRef; break;
        case 3: pass = a == qv_AlphaRef; break;
        case 4: pass = a <= qv_AlphaRef; break;
        case 5: pass = a > qv_AlphaRef; break;
        case 6: pass = a != qv_AlphaRef; break;
        case 7: pass = a >= qv_AlphaRef; break;
        default: pass = true; break;
        }
        if (!pass) discard;
    }
}
)";

// Without the alpha test: no discard in the program, so the rasteriser may treat it as opaque.
const char* const kFragmentEpiloguePlain = R"(
#undef main
void main() {
    oC0 = vec4(0.0, 0.0, 0.0, 1.0);
    qv_main();
}
)";

// Fixed function, pre-transformed vertices: screen pixels of the viewport to clip space.
const char* const kFixedVertexPretransformed = R"(
uniform vec4 qv_Viewport;   // x, y, width, height
uniform int qv_HasColor;
void main() {
    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
    vec2 ndc = vec2((aPosition.x - qv_Viewport.x) * 2.0 / qv_Viewport.z - 1.0,
                    1.0 - (aPosition.y - qv_Viewport.y) * 2.0 / qv_Viewport.w);
    gl_Position = vec4(ndc * w, aPosition.z * w, w);
    vD0 = qv_HasColor != 0 ? aColor0 : vec4(1.0);
    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);
}
)";

// Fixed function, transformed vertices: position x WORLD x VIEW x PROJECTION (no lighting).
const char* const kFixedVertexTransformed = R"(
uniform mat4 qv_WVP;
uniform int qv_HasColor;
void main() {
    gl_Position = qv_WVP * aPosition;
    vD0 = qv_HasColor != 0 ? aColor0 : vec4(1.0);
    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);
}
)";

// Fixed function, stage 0: DISABLE, SELECTARG1, SELECTARG2, MODULATE (2X, 4X) and ADD on
// DIFFUSE, CURRENT (= diffuse at stage 0), TEXTURE and TFACTOR. A stage without a texture reads
// TEXTURE as white.
const char* const kFixedFragmentSource = R"(
uniform ivec3 qv_StageColor;  // op, arg1, arg2
uniform ivec3 qv_StageAlpha;
uniform int qv_HasTexture;
uniform vec4 qv_TextureFactor;
vec4 qv_Arg(int a, vec4 tex) {
    int which = a & 15;
    vec4 v = which == 2 ? tex : which == 3 ? qv_TextureFactor : vD0;
    if ((a & 32) != 0) v = v.aaaa;
    if ((a & 16) != 0) v = 1.0 - v;
    return v;
}
vec4 qv_Op(int op, vec4 a1, vec4 a2) {
    if (op == 2) return a1;
    if (op == 3) return a2;
    if (op == 4) return a1 * a2;
    if (op == 5) return 2.0 * a1 * a2;
    if (op == 6) return 4.0 * a1 * a2;
    if (op == 7) return a1 + a2;
    return vD0;
}
void main() {
    vec4 tex = qv_HasTexture != 0 ? texture(s0, vT0.xy) : vec4(1.0);
    if (qv_StageColor.x == 1) { oC0 = vD0; return; }
    vec3 rgb = qv_Op(qv_StageColor.x, qv_Arg(qv_StageColor.y, tex), qv_Arg(qv_StageColor.z, tex)).rgb;
    float a = qv_StageAlpha.x == 1 ? vD0.a
                                   : qv_Op(qv_StageAlpha.x, qv_Arg(qv_StageAlpha.y, tex), qv_Arg(qv_StageAlpha.z, tex)).a;
    oC0 = clamp(vec4(rgb, a), 0.0, 1.0);
}
)";

}  // namespace

// Index 0 gives the pre-transformed vertex source and 1 the transformed vertex source. Any other
// value gives the fixed fragment source; ApplyProgram passes 2 when it needs the fragment source
// without the alpha test.
const char* FixedSource(int which) {
    switch (which) {
    case 0: return kFixedVertexPretransformed;
    case 1: return kFixedVertexTransformed;
    default: return kFixedFragmentSource;
    }
}

namespace {

// Accepts D3D texture ops 1 (DISABLE) through 7 (ADD). The shader handles DISABLE in its main, and
// qv_Op handles SELECTARG1 through ADD.
bool Supported(std::uint32_t op) { return op >= 1 && op <= 7; }
// The low four bits must pick DIFFUSE, CURRENT, TEXTURE or TFACTOR (0 to 3), and only the modifier
// bits 16 (complement) and 32 (alpha replicate) may also be set. For example 0x32 (texture alpha,
// complemented) passes and 0x42 fails. qv_Arg reads both 0 and 1 as vD0.
bool SupportedArg(std::uint32_t arg) { return (arg & 15) <= 3 && (arg & ~0x3Fu) == 0; }

}  // namespace

// The compiled text is the preamble, then the body, then an epilogue. alphaTest matters only for
// the fragment stage, where it picks the discarding epilogue over the plain one. On a compile
// error it logs up to 2047 characters of the info log, deletes the shader object and returns 0.
GLuint GlBackend::CompileStage(GLenum stage, const std::string& body, const std::string& name, bool alphaTest) {
    std::string source = stage == GL_VERTEX_SHADER ? kVertexPreamble : kFragmentPreamble;
    source += body;
    source += stage == GL_VERTEX_SHADER ? kVertexEpilogue : alphaTest ? kFragmentEpilogue : kFragmentEpiloguePlain;
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[2048] = {};
        glGetShaderInfoLog(shader, sizeof info, nullptr, info);
        platform::log::Write("gfx: shader \"%s\" does not compile: %s", name.c_str(), info);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Keyed by the name of the alpha-test fragment shader, the cache holds its plain twin. A stored 0
// records a plain compile that failed, so it is not tried again, and the caller then gets the
// alpha-test shader back instead.
GLuint GlBackend::PlainFragment(GLuint shader, const std::string& body, const std::string& name) {
    auto it = plainFragments_.find(shader);
    if (it != plainFragments_.end()) return it->second ? it->second : shader;
    const GLuint plain = CompileStage(GL_FRAGMENT_SHADER, body, name, false);
    plainFragments_[shader] = plain;
    return plain ? plain : shader;
}

// Compiles lazily on first use and keeps the GL name in gpu_. failed_ latches, so a source that
// did not compile returns 0 on every later call without recompiling. ApplyProgram reads 0 as "use
// the fixed-function stage".
GLuint GlBackend::ShaderObject(Shader& shader, GLenum stage) {
    if (shader.failed_) return 0;
    if (!shader.gpu_.name) {
        shader.gpu_.name = CompileStage(stage, shader.Source(), shader.Name());
        if (!shader.gpu_.name) shader.failed_ = true;
    }
    return shader.gpu_.name;
}

// The cache entry is created before linking, so a failed link leaves an entry whose name is 0.
// Later lookups of the same pair then return null at once instead of relinking. The shaders are
// detached after the status query; a linked program keeps working without its attached objects.
Program* GlBackend::ProgramFor(std::uint64_t vsKey, GLuint vs, std::uint64_t psKey, GLuint ps) {
    auto key = std::make_pair(vsKey, psKey);
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second.name ? &it->second : nullptr;
    Program& p = programs_[key];
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    glDetachShader(program, vs);
    glDetachShader(program, ps);
    if (!ok) {
        char info[2048] = {};
        glGetProgramInfoLog(program, sizeof info, nullptr, info);
        platform::log::Write("gfx: program does not link: %s", info);
        glDeleteProgram(program);
        return nullptr;
    }
    p.name = program;
    // VSC goes to binding point 0 and PSC to binding point 1. A stage whose block was optimised
    // away reports GL_INVALID_INDEX and is skipped.
    GLuint block = glGetUniformBlockIndex(program, "VSC");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
    block = glGetUniformBlockIndex(program, "PSC");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 1);
    // glUniform1i acts on the bound program, so the program is bound here. The sampler units are
    // stored in the program object, so setting them once after linking is enough.
    glUseProgram(program);
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%d", i);
        GLint loc = glGetUniformLocation(program, name);
        if (loc >= 0) glUniform1i(loc, i);
    }
    // A location of -1 marks a uniform this program lacks, and ApplyUniforms skips each such
    // uniform.
    p.halfPixel = glGetUniformLocation(program, "qv_HalfPixel");
    p.viewport = glGetUniformLocation(program, "qv_Viewport");
    p.wvp = glGetUniformLocation(program, "qv_WVP");
    p.hasColor = glGetUniformLocation(program, "qv_HasColor");
    p.stageColor = glGetUniformLocation(program, "qv_StageColor");
    p.stageAlpha = glGetUniformLocation(program, "qv_StageAlpha");
    p.hasTexture = glGetUniformLocation(program, "qv_HasTexture");
    p.textureFactor = glGetUniformLocation(program, "qv_TextureFactor");
    p.alphaFunc = glGetUniformLocation(program, "qv_AlphaFunc");
    p.alphaRef = glGetUniformLocation(program, "qv_AlphaRef");
    current_ = nullptr;  // glUseProgram above changed the bound program
    return &p;
}

namespace {

// Row-vector product a x b of D3D matrices.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    // r[i][j] is the sum over k of a[i][k]·b[k][j]. With D3D row vectors, v·(a·b) applies a first,
    // so world, then view, then projection is the order ApplyUniforms gets.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

}  // namespace

// Sends the state that depends on the current program, then records uniformStamp_ in the program.
// ApplyProgram calls this again only when that stamp no longer matches.
void GlBackend::ApplyUniforms(const DeviceState& s, Program& p) {
    // A zero viewport size is taken as 1 to avoid dividing by zero. NDC spans two units, so 1/w is
    // half a pixel: for a width of 640, 1/640 in NDC is 0.5 pixel. Vertically, (127/128)/h comes
    // to 127/256 of a pixel.
    const float w = static_cast<float>(s.viewport.Width ? s.viewport.Width : 1);
    const float h = static_cast<float>(s.viewport.Height ? s.viewport.Height : 1);
    // Half a pixel right and down, less 1/256 pixel vertically: under the upper-left origin GL
    // breaks ties of edges through pixel centres towards the bottom edge, D3D9 towards the top.
    if (p.halfPixel >= 0) glUniform2f(p.halfPixel, 1.0f / w, -(127.0f / 128.0f) / h);
    if (p.viewport >= 0) glUniform4f(p.viewport, static_cast<float>(s.viewport.X), static_cast<float>(s.viewport.Y), w, h);
    if (p.wvp >= 0) {
        // Uploaded untransposed: GLSL's column i is the D3D row i, so M * v is the row-vector product.
        D3DMATRIX m = Multiply(Multiply(s.world, s.view), s.projection);
        glUniformMatrix4fv(p.wvp, 1, GL_FALSE, &m.m[0][0]);
    }
    // Set to 1 only when a declaration exists and feeds colour location 0. Otherwise the fixed
    // vertex programs send white as the diffuse colour.
    if (p.hasColor >= 0)
        glUniform1i(p.hasColor, s.declaration && (s.declaration->LocationMask() & (1u << kLocColor0)) ? 1 : 0);
    if (p.stageColor >= 0) {
        std::uint32_t cop = s.stageStates[0][D3DTSS_COLOROP], c1 = s.stageStates[0][D3DTSS_COLORARG1],
                      c2 = s.stageStates[0][D3DTSS_COLORARG2];
        std::uint32_t aop = s.stageStates[0][D3DTSS_ALPHAOP], a1 = s.stageStates[0][D3DTSS_ALPHAARG1],
                      a2 = s.stageStates[0][D3DTSS_ALPHAARG2];
        // An unsupported colour op or argument draws stage 0 as DISABLE, and the static flag logs
        // this once per process. The arguments are still sent, but with op 1 the shader returns
        // vD0 and ignores them.
        if (!Supported(cop) || !SupportedArg(c1) || !SupportedArg(c2)) {
            static bool logged = false;
            if (!logged) platform::log::Write("gfx: colour operation %u of stage 0 is drawn as DISABLE", cop);
            logged = true;
            cop = D3DTOP_DISABLE;
        }
        // An unsupported alpha op falls back to DISABLE without a log, and the shader then takes
        // the alpha from vD0.
        if (!Supported(aop) || !SupportedArg(a1) || !SupportedArg(a2)) aop = D3DTOP_DISABLE;
        glUniform3i(p.stageColor, static_cast<GLint>(cop), static_cast<GLint>(c1), static_cast<GLint>(c2));
        glUniform3i(p.stageAlpha, static_cast<GLint>(aop), static_cast<GLint>(a1), static_cast<GLint>(a2));
    }
    // Without a texture in stage 0 the fixed fragment program reads TEXTURE as white.
    if (p.hasTexture >= 0) glUniform1i(p.hasTexture, s.textures[0] ? 1 : 0);
    if (p.textureFactor >= 0) {
        float f[4];
        ColorToFloats(s.renderStates[D3DRS_TEXTUREFACTOR], f);
        glUniform4fv(p.textureFactor, 1, f);
    }
    if (p.alphaFunc >= 0) {
        // A disabled test, or a function outside NEVER to ALWAYS, sends ALWAYS (8), which makes
        // the epilogue skip the test. Only ALPHAREF's low byte is sent, so 0x1FF becomes 255, on
        // the same 0 to 255 scale as the rounded alpha.
        const bool on = s.renderStates[D3DRS_ALPHATESTENABLE] != 0;
        std::uint32_t func = on ? s.renderStates[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS;
        if (func < D3DCMP_NEVER || func > D3DCMP_ALWAYS) func = D3DCMP_ALWAYS;
        glUniform1i(p.alphaFunc, static_cast<GLint>(func));
        glUniform1i(p.alphaRef, static_cast<GLint>(s.renderStates[D3DRS_ALPHAREF] & 0xFF));
    }
    p.stamp = uniformStamp_;
}

// The program is chosen again only when the program, input or alpha-test dirty bits are set;
// otherwise the bound program is kept. Returns false when no program links, or when none was ever
// chosen.
bool GlBackend::ApplyProgram(DeviceState& s) {
    if (s.dirty & (kDirtyProgram | kDirtyInput | kDirtyAlphaTest)) {
        // A program without the alpha test's discard serves every draw whose test always passes.
        const std::uint32_t func =
            s.renderStates[D3DRS_ALPHATESTENABLE] ? s.renderStates[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS;
        // This uses the same cases that ApplyUniforms maps to ALWAYS, so the plain variant is used
        // exactly when the discarding epilogue would skip its test anyway.
        const bool plain = func < D3DCMP_NEVER || func >= D3DCMP_ALWAYS;
        // Pre-transformed input bypasses a bound vertex shader, as in D3D9.
        const bool pretransformed = s.declaration && s.declaration->IsPretransformed();
        std::uint64_t vsKey;
        GLuint vs = 0;
        if (pretransformed) {
            vsKey = kFixedPretransformed;
            vs = ffVsPre_;
        } else if (s.vertexShader && (vs = ShaderObject(*s.vertexShader, GL_VERTEX_SHADER)) != 0) {
            // Shader keys are the shader's Id() shifted left by two.
            vsKey = s.vertexShader->Id() << 2;
        } else {
            vsKey = kFixedTransformed;
            vs = ffVsXform_;
        }
        std::uint64_t psKey;
        GLuint ps = 0;
        if (s.pixelShader && (ps = ShaderObject(*s.pixelShader, GL_FRAGMENT_SHADER)) != 0) {
            psKey = s.pixelShader->Id() << 2;
            if (plain) ps = PlainFragment(ps, s.pixelShader->Source(), s.pixelShader->Name());
        } else {
            psKey = kFixedFragment;
            // The plain twin of the fixed fragment shader is compiled from FixedSource(2) and
            // cached under ffFs_ like any other fragment shader.
            ps = plain ? PlainFragment(ffFs_, FixedSource(2), "fixed fragment") : ffFs_;
        }
        // The variant bit keeps the plain and alpha-test programs of the same shader pair apart in
        // programs_.
        const std::uint64_t variant = plain && ps ? kPlainFragment : 0;
        Program* p = ps ? ProgramFor(vsKey, vs, psKey | variant, ps) : nullptr;
        // Setting failed_ makes ShaderObject return 0 for this pixel shader from then on, so later
        // draws go straight to the fixed fragment path.
        if (!p && psKey != kFixedFragment) {
            // A pixel shader that does not link draws as no shader, as one that does not compile.
            s.pixelShader->failed_ = true;
            p = ProgramFor(vsKey, vs, kFixedFragment, ffFs_);
        }
        if (!p) return false;
        // ProgramFor leaves current_ null after binding a newly linked program, so this rebinds it
        // and records it as current.
        if (p != current_) {
            glUseProgram(p->name);
            current_ = p;
        }
    }
    if (!current_) return false;
    // Uniforms are sent again only when the stamp differs, which also covers a bound program that
    // has not changed.
    if (current_->stamp != uniformStamp_) ApplyUniforms(s, *current_);
    return true;
}

}  // namespace gfx::gl
