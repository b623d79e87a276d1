// GLSL of the built-in shaders (see shaders.h of the graphics layer for the interface).
#include "app/core/builtin_shaders.h"

namespace Varnok {

namespace {

// Position times the row-vector matrix in c0..c3.
#define QV_WVP "vec4 p = aPosition;\n    gl_Position = p.x * c[0] + p.y * c[1] + p.z * c[2] + p.w * c[3];\n"

const char* const kVertex[kBuiltinVertexShaderCount] = {
    "void main() {\n"
    "    " QV_WVP
    "    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);\n"
    "    vT1 = vec4((p.x + c[4].x) / c[4].z, (p.y + c[4].y) / c[4].w, 0.0, 1.0);\n"
    "    vD0 = c[5];\n"
    "}\n",
    "void main() {\n"
    "    " QV_WVP
    "    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);\n"
    "    vT1 = vec4((p.x + c[4].x) / c[4].z, (p.y + c[4].y) / c[4].w, 0.0, 1.0);\n"
    "    vD0 = c[6];\n"
    "}\n",
};

#undef QV_WVP

const char* const kPixel[kBuiltinPixelShaderCount] = {
    // The sprite's shape in one flat colour.
    "void main() {\n"
    "    oC0 = vec4(c[1].rgb, texture(s0, vT0.xy).a);\n"
    "}\n",
    // A grey texel (g = b = 0) takes the mask's colour scaled by its red.
    "void main() {\n"
    "    vec4 t = texture(s0, vT0.xy);\n"
    "    vec4 m = texture(s1, vT1.xy);\n"
    "    vec3 rgb = (t.g + t.b == 0.0) ? t.r * m.rgb : t.rgb;\n"
    "    oC0 = vec4(rgb, t.a) * vD0;\n"
    "}\n",
    // Two masks: red selects mask 1, green mask 2, when blue is 0.
    "void main() {\n"
    "    vec4 t = texture(s0, vT0.xy);\n"
    "    vec4 m1 = texture(s1, vT1.xy);\n"
    "    vec4 m2 = texture(s2, vT1.xy);\n"
    "    vec3 rgb = t.rgb;\n"
    "    if (t.b == 0.0) rgb = (t.g == 0.0) ? t.r * m1.rgb : t.g * m2.rgb;\n"
    "    oC0 = vec4(rgb, t.a) * vD0;\n"
    "}\n",
};

}  // namespace

const char* BuiltinVertexShaderSource(int index) {
    return index >= 0 && index < kBuiltinVertexShaderCount ? kVertex[index] : nullptr;
}

const char* BuiltinPixelShaderSource(int index) {
    return index >= 0 && index < kBuiltinPixelShaderCount ? kPixel[index] : nullptr;
}

}  // namespace Varnok
