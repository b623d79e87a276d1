// The screen-copy program (effect-manager program 10): ribbons of spirals and trails that show the
// screen copy displaced along the ribbon, times their first layer's texture.
//
// Vertex (48 bytes): position, colour, screen UV, layer-1 UV, then the pixel positions (x, y) of
// the ribbon's previous and current point. Constant block 1: c0-c3 the clip matrix, c4 (angle in
// radians, view direction), c5 (a, b). The screen copy ("fourth texture") is on stage 2, the first
// layer's texture on stage 1. The screen copy is sampled at the screen UV moved by a along the
// ribbon's direction on the screen; c4 and b are uploaded for the kinds but not read here.
#include "effects/graphics/shaders.h"
#include "effects/kinds/kind_table.h"

namespace Kv {

namespace {

const Bramix::ShaderContainer kScreenCopy = {
    "effect screen copy",
    R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0;
    vT0 = vec4(aTexCoord0.xy, 0.0, 1.0);
    vT1 = vec4(aTexCoord1.xy, 0.0, 1.0);
    vec2 d = aPosition1.zw - aPosition1.xy;
    float len = length(d);
    vT2 = vec4(len > 0.00001 ? d / len : vec2(0.0), 0.0, 1.0);
}
)",
    R"(
void main() {
    vec4 scene = texture(s2, vT0.xy + vT2.xy * c[5].x);
    vec4 layer = texture(s1, vT1.xy);
    oC0 = TexturedColor(scene * layer, vD0);
}
)",
    Bramix::kVariantCount,
};

}  // namespace

const Bramix::ShaderContainer& ScreenCopyProgramContainer() {
    return kScreenCopy;
}

}  // namespace Kv
