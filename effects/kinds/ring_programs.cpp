// The ten ring programs (effect-manager programs 0 to 9, one per ring draw mode), each one vertex
// source and a pixel source built in six blend variants.
//
// gBuffer0 (c0-c14, both banks): c0-c3 clip matrix, c4-c7 the ring's local matrix, c8.xyz layer
// angles (radians), c9 (wave amplitude, waves around, wave phase, layer-2 blend), c10 (colour
// multiplier rgb, exponent), c11 (screen size, target size), c12 (ring centre on the screen, lens
// factors), c13 (distortion g and r factors, flow strength), c14 view direction.
// Vertex: position (X factor, height, Z factor, angle), colour, 0, 1 or 3 coordinate pairs.
// Samplers: modes 2, 3, 6, 7 base on stage 1; 4, 5 base, mask, flow on 3, 4, 5; 8, 9 the render
// surface on 2 and the offset texture on 3.
#include <array>
#include <string>

#include "effects/kinds/ring.h"

namespace Kv {

namespace {

const char* const kRingVertex = R"(
// Angles wrapped into -pi..pi before sine and cosine.
float Wrap(float a) { return a - 6.28318530718 * floor((a + 3.14159265359) / 6.28318530718); }
void main() {
    vec4 p = aPosition;
    float th = Wrap(p.w);
    float sn = sin(th), cs = cos(th);
#if (MODE / 2) * 2 == MODE
    // The band in the local XZ plane, rising along local Y with the wave.
    float h = p.y + c[9].x * sin(Wrap((p.w + c[9].z) * c[9].y));
    vec4 rows = sn * p.x * c[4] + h * c[5] + cs * p.z * c[6];
#else
    // Billboard: the band in the local XY plane, rising along local Z; no wave.
    vec4 rows = sn * p.x * c[4] + cs * p.z * c[5] + p.y * c[6];
#endif
    gl_Position = RowTransform(rows + c[7], 0);
    vD0 = aColor0;
#if MODE == 2 || MODE == 3
    vT0 = vec4(Rotate(aTexCoord0.xy, c[8].x), 0.0, 1.0);
#elif MODE == 4 || MODE == 5
    vT0 = vec4(Rotate(aTexCoord0.xy, c[8].x), 0.0, 1.0);
    vT1 = vec4(Rotate(aTexCoord1.xy, c[8].y), 0.0, 1.0);
    vT2 = vec4(Rotate(aTexCoord2.xy, c[8].z), 0.0, 1.0);
#elif MODE >= 6
    // Screen coordinates, pulled toward or pushed from the ring's centre by the lens factors.
    vec2 ndc = gl_Position.xy / gl_Position.w;
    float us = ((ndc.x + 1.0 / c[11].x + 1.0) * 0.5) * c[11].x / c[11].z;
    float vs = ((1.0 - (ndc.y - 1.0 / c[11].y)) * 0.5) * c[11].y / c[11].w;
    vT0 = vec4(c[12].x + (us - c[12].x) * (2.0 - c[12].z), c[12].y + (vs - c[12].y) * (2.0 - c[12].w), 0.0, 1.0);
#if MODE >= 8
    vT1 = vec4(Rotate(aTexCoord0.xy, c[8].x), 0.0, 1.0);
    // Refraction directions: n the normalised position before the translation, t = n x view.
    vec3 n = length(rows.xyz) > 0.00001 ? normalize(rows.xyz) : vec3(0.0);
    vec3 t = cross(n, c[14].xyz);
    vec2 tp = (t.x * c[0] + t.y * c[1] + t.z * c[2]).xy;
    vec2 dp = (n.x * c[0] + n.y * c[1] + n.z * c[2]).xy;
    vT2 = vec4(tp, dp);
#endif
#endif
}
)";

const char* const kRingPixel = R"(
void main() {
#if MODE <= 1
    vec4 k = UntexturedColor(vD0);
#elif MODE == 4 || MODE == 5
    vec4 f = texture(s5, vT2.xy);
    vec4 b = texture(s3, vT0.xy + f.rg * c[13].z);
    float s = MaskWeight(texture(s4, vT1.xy).r, c[9].w);
    vec4 k = TexturedColor(vec4(b.rgb, b.a * s), vD0);
#elif MODE >= 8
    vec4 o = texture(s3, vT1.xy);
    float g = o.g * c[13].x, r = o.r * c[13].y;
    vec4 d = VertexColor(vD0);
#if VARIANT == 1
    vec2 across = vec2(vT2.z, vT2.x);
#else
    vec2 across = vT2.xy;
#endif
    vec4 scene = texture(s2, vT0.xy - g * across * d.a + r * vT2.zw * d.a);
#if VARIANT == 1
    if (scene.a < 0.5) discard;
    scene.a = 1.0;
#endif
    vec4 k = AdaptToBlend(vec4(scene.rgb * (1.0 + d.a * (d.rgb - 1.0)), scene.a));
#else
    vec4 k = TexturedColor(texture(s1, vT0.xy), vD0);
#endif
    oC0 = PowAbs(vec4(k.rgb * c[10].rgb, k.a), c[10].w);
}
)";

struct RingSources {
    std::array<std::string, 10> names, vertex, pixel;
    std::array<Bramix::ShaderContainer, 10> containers;
    RingSources() {
        for (int m = 0; m < 10; ++m) {
            const std::string mode = "#define MODE " + std::to_string(m) + "\n";
            const auto i = static_cast<std::size_t>(m);
            names[i] = "effect ring " + std::to_string(m);
            vertex[i] = mode + kRingVertex;
            pixel[i] = mode + kRingPixel;
            containers[i] = {names[i].c_str(), vertex[i].c_str(), pixel[i].c_str(), Bramix::kVariantCount};
        }
    }
};

}  // namespace

const Bramix::ShaderContainer* RingProgramContainer(int program) {
    static const RingSources sources;
    if (program < 0 || program >= 10) return nullptr;
    return &sources.containers[static_cast<std::size_t>(program)];
}

}  // namespace Kv
