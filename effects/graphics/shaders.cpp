// GLSL sources of the effect programs; see shaders.h. `c` is the stage's constant bank (a macro of
// the layer), so no name here is `c`.
#include "effects/graphics/shaders.h"

namespace Bramix {

// RowTransform takes the four consecutive registers from r as the matrix rows, so r = 0 applies
// the clip matrix in c0-c3. Rotate with a = 0 returns uv unchanged; with a = pi/2 it gives (v,
// -u).
const char* const kVertexPrelude = R"(
vec4 RowTransform(vec4 p, int r) { return p.x * c[r] + p.y * c[r + 1] + p.z * c[r + 2] + p.w * c[r + 3]; }
vec2 Rotate(vec2 uv, float a) {
    float co = cos(a), si = sin(a);
    return vec2(uv.x * co + uv.y * si, uv.y * co - uv.x * si);
}
)";

// A source compiled without a define falls back to variant 0, which like variant 1 leaves
// AdaptToBlend a pass-through. Variant 5 premultiplies only the vertex colour, before the texel
// multiplies it. Variant 1 discards texels below half alpha and sets the rest to alpha 1, so the
// output alpha is the vertex alpha. Variant 3 at alpha 0 gives white, at alpha 1 the colour
// itself. PowAbs tests e == 0 first because log2(0) is minus infinity and 0 times it is NaN.
// MaskWeight ramps over 0.08 of red: red + offset = 0.46 gives 0, 0.50 gives m = 0.5 and weight
// 0.5, 0.54 and above give 1.
const char* const kPixelPrelude = R"(
#ifndef VARIANT
#define VARIANT 0
#endif
// 2 premultiplied, 3 toward white and 4 toward mid-grey as alpha falls.
vec4 AdaptToBlend(vec4 k) {
#if VARIANT == 2
    return vec4(k.rgb * k.a, k.a);
#elif VARIANT == 3
    return vec4(1.0 + k.a * (k.rgb - 1.0), k.a);
#elif VARIANT == 4
    return vec4(0.5 + k.a * (k.rgb - 0.5), k.a);
#else
    return k;
#endif
}
vec4 VertexColor(vec4 d) {
#if VARIANT == 5
    return vec4(d.rgb * d.a, d.a);
#else
    return d;
#endif
}
vec4 UntexturedColor(vec4 d) { return AdaptToBlend(VertexColor(d)); }
vec4 TexturedColor(vec4 t, vec4 d) {
#if VARIANT == 1
    if (t.a < 0.5) discard;
    t.a = 1.0;
#endif
    return AdaptToBlend(t * VertexColor(d));
}
// exp2(e log2 |v|); |v|^0 is 1 also for 0.
vec4 PowAbs(vec4 v, float e) { return e == 0.0 ? vec4(1.0) : exp2(e * log2(abs(v))); }
// The mask's smoothstep: m = saturate((red + offset - 0.46) x 12.5), m^2 (3 - 2m).
float MaskWeight(float red, float offset) {
    float m = clamp((red + offset - 0.46) * 12.5, 0.0, 1.0);
    return m * m * (3.0 - 2.0 * m);
}
)";

namespace {

// Each entry is name, vertex source, pixel source and variant count. Both programs transform by
// the clip matrix and tint the vertex colour by c4 in the vertex stage; only program 1 passes
// texture coordinates and samples stage s1.
const ShaderContainer kGlobalPrograms[kGlobalProgramCount] = {
    {"effect global 0",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0 * c[4];
}
)",
     "void main() { oC0 = UntexturedColor(vD0); }\n", kVariantCount},
    {"effect global 1",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0 * c[4];
    vT0 = aTexCoord0;
}
)",
     "void main() { oC0 = TexturedColor(texture(s1, vT0.xy), vD0); }\n", kVariantCount},
};

}  // namespace

const ShaderContainer& GlobalProgramContainer(int index) {
    // Any index other than 1, negative or too large, selects program 0, so the table is never read
    // out of range.
    return kGlobalPrograms[index == 1 ? 1 : 0];
}

}  // namespace Bramix

namespace Kv {

namespace {

using Bramix::kVariantCount;
using Bramix::ShaderContainer;

// The vertex stage of programs 4 and 6: the colour passes untinted because their pixel stages
// multiply by c4.rgb themselves.
const char* const kPositionColor = R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
}
)";
// The textured counterpart, shared by programs 5 and 7.
const char* const kPositionColorTexture = R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = aTexCoord0;
}
)";

// Programs 8 to 10 share their tail: the textured colour times c4.rgb, then |value|^c4.w.
const char* const kLayeredPixel8 = R"(
void main() {
    vec4 base = texture(s2, vT0.xy);
    float s = MaskWeight(texture(s3, vT1.xy).r, c[5].x);
    vec4 k = TexturedColor(vec4(base.rgb, base.a * s), vD0);
    oC0 = PowAbs(vec4(k.rgb * c[4].rgb, k.a), c[4].w);
}
)";
// The mask offset arrives in vT1.z: c5.x from program 9's vertex stage, the vertex's own third
// TEXCOORD1 component from program 10's.
const char* const kLayeredPixel9 = R"(
void main() {
    vec4 flow = texture(s5, vT2.xy);
    vec4 base = texture(s3, vT0.xy + flow.rg * c[5].y);
    float s = MaskWeight(texture(s4, vT1.xy).r, vT1.z);
    vec4 k = TexturedColor(vec4(base.rgb, base.a * s), vD0);
    oC0 = PowAbs(vec4(k.rgb * c[4].rgb, k.a), c[4].w);
}
)";

// Ordered by program number from 2, so entry i is program i + 2. Program 2 turns its texture
// coordinates by c4.x; program 3 passes positions through without the clip matrix; program 8 turns
// its two coordinate sets by c5.y and c5.z; programs 9 and 10 turn theirs by c5.z, c5.w and c6.x,
// and their flow texture in s5 shifts the base lookup by flow.rg times c5.y.
const ShaderContainer kPrograms[] = {
    {"effect program 2",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = vec4(Rotate(aTexCoord0.xy, c[4].x), 0.0, 1.0);
}
)",
     "void main() { oC0 = TexturedColor(texture(s1, vT0.xy), vD0); }\n", kVariantCount},
    {"effect program 3",
     R"(
void main() {
    gl_Position = aPosition;
    vD0 = aColor0;
}
)",
     "void main() { oC0 = UntexturedColor(vD0); }\n", kVariantCount},
    {"effect program 4", kPositionColor,
     R"(
void main() {
    vec4 k = UntexturedColor(vD0);
    oC0 = vec4(k.rgb * c[4].rgb, k.a);
}
)",
     kVariantCount},
    {"effect program 5", kPositionColorTexture,
     R"(
void main() {
    vec4 k = TexturedColor(texture(s1, vT0.xy), vD0);
    oC0 = vec4(k.rgb * c[4].rgb, k.a);
}
)",
     kVariantCount},
    {"effect program 6", kPositionColor,
     R"(
void main() {
    vec4 k = UntexturedColor(vD0);
    oC0 = PowAbs(vec4(k.rgb * c[4].rgb, k.a), c[4].w);
}
)",
     kVariantCount},
    {"effect program 7", kPositionColorTexture,
     R"(
void main() {
    vec4 k = TexturedColor(texture(s1, vT0.xy), vD0);
    oC0 = PowAbs(vec4(k.rgb * c[4].rgb, k.a), c[4].w);
}
)",
     kVariantCount},
    {"effect program 8",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = vec4(Rotate(aTexCoord0.xy, c[5].y), 0.0, 1.0);
    vT1 = vec4(Rotate(aTexCoord1.xy, c[5].z), 0.0, 1.0);
}
)",
     kLayeredPixel8, kVariantCount},
    {"effect program 9",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = vec4(Rotate(aTexCoord0.xy, c[5].z), 0.0, 1.0);
    vT1 = vec4(Rotate(aTexCoord1.xy, c[5].w), c[5].x, 1.0);
    vT2 = vec4(Rotate(aTexCoord2.xy, c[6].x), 0.0, 1.0);
}
)",
     kLayeredPixel9, kVariantCount},
    {"effect program 10",
     R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = vec4(Rotate(aTexCoord0.xy, c[5].z), 0.0, 1.0);
    vT1 = vec4(Rotate(aTexCoord1.xy, c[5].w), aTexCoord1.z, 1.0);
    vT2 = vec4(Rotate(aTexCoord2.xy, c[6].x), 0.0, 1.0);
}
)",
     kLayeredPixel9, kVariantCount},
};

}  // namespace

const ShaderContainer* GraphicsProgramContainer(int program) {
    // The range matches the table: 2 gives kPrograms[0] and 10 the last of its nine entries.
    if (program < 2 || program > 10) return nullptr;
    return &kPrograms[program - 2];
}

}  // namespace Kv
