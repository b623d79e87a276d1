// GLSL sources of the built-in shaders and the built-in vertex layouts; see builtin_shaders.h.
// `c` is the constant bank of the stage; matrices are stored as rows in consecutive registers
// and multiply row vectors from the right.
#include "framework/builtin_shaders.h"

namespace ZQ4 {

namespace {

using gfx::D3DVERTEXELEMENT9;

// Multiplies row vector p by the matrix stored as rows in c[r] to c[r + 3], summing each row
// scaled by one component; r = 8 reads the world matrix in c8-c11.
const char* const kRowTransform = R"(
vec4 RowTransform(vec4 p, int r) { return p.x * c[r] + p.y * c[r + 1] + p.z * c[r + 2] + p.w * c[r + 3]; }
)";

// tex_size of the full-screen passes; a bank never written (0) shifts by nothing rather than
// sending the quad to infinity.
const char* const kTexSize = R"(
vec2 TexSize() { return max(c[12].xy, vec2(1.0)); }
vec4 FullScreenPosition() {
    vec2 size = TexSize();
    return vec4(aPosition.x - 0.5 / size.x, aPosition.y + 0.5 / size.y, aPosition.zw);
}
)";

// Row-vector order: world (c8) is applied first, then view-projection (c0); swapping the calls
// would apply them the wrong way round.
const char* const kVertex0 = R"(
void main() { gl_Position = RowTransform(RowTransform(aPosition, 8), 0); }
)";
const char* const kVertex1 = R"(
void main() {
    gl_Position = RowTransform(RowTransform(aPosition, 8), 0);
    vT0 = aTexCoord0;
}
)";
const char* const kVertex2 = R"(
void main() {
    gl_Position = RowTransform(RowTransform(aPosition, 8), 0);
    vT0 = aTexCoord0;
    vT1 = aTexCoord1;
}
)";
const char* const kVertex3 = R"(
void main() {
    gl_Position = RowTransform(RowTransform(aPosition, 8), 0);
    vD0 = aColor0;
    vT0 = aTexCoord0;
}
)";
// Bone indices beyond the 40 bones of the bank are clamped to the last one.
const char* const kVertex4 = R"(
void main() {
    vec3 w = aBlendWeight.xyz;
    ivec4 bone = clamp(ivec4(aBlendIndices + 0.5), 0, 39) * 4 + 15;
    vec4 p = vec4(aPosition.xyz, 1.0);
    vec4 skinned = RowTransform(p, bone.x) * w.x + RowTransform(p, bone.y) * w.y +
                   RowTransform(p, bone.z) * w.z + RowTransform(p, bone.w) * (1.0 - w.x - w.y - w.z);
    gl_Position = RowTransform(skinned, 0);
    vT0 = aTexCoord0;
}
)";
// aPosition is taken as clip-space coordinates with no matrix; with a 640x480 tex_size, x moves by
// -0.5/640 and y by +0.5/480, half a texel each way.
const char* const kVertex5 = R"(
void main() {
    gl_Position = FullScreenPosition();
    vT0 = aTexCoord0;
}
)";
// Tap(n) moves coordinate 0 left by n texels: with a 256-texel-wide tex_size, Tap(15.0) subtracts
// 15/256, about 0.0586, so vT_i sits 2i + 1 texels away.
const char* const kVertex6 = R"(
vec4 Tap(float texels) { return vec4(aTexCoord0.x - texels / TexSize().x, aTexCoord0.y, 0.0, 1.0); }
void main() {
    gl_Position = FullScreenPosition();
    vT0 = Tap(1.0); vT1 = Tap(3.0); vT2 = Tap(5.0); vT3 = Tap(7.0);
    vT4 = Tap(9.0); vT5 = Tap(11.0); vT6 = Tap(13.0); vT7 = Tap(15.0);
}
)";
// The same eight taps along y: vT_i has y reduced by (2i + 1) / height.
const char* const kVertex7 = R"(
vec4 Tap(float texels) { return vec4(aTexCoord0.x, aTexCoord0.y - texels / TexSize().y, 0.0, 1.0); }
void main() {
    gl_Position = FullScreenPosition();
    vT0 = Tap(1.0); vT1 = Tap(3.0); vT2 = Tap(5.0); vT3 = Tap(7.0);
    vT4 = Tap(9.0); vT5 = Tap(11.0); vT6 = Tap(13.0); vT7 = Tap(15.0);
}
)";
// One matrix in c0-c3 and no world matrix; every vertex gets the constant colour c4.
const char* const kVertex9 = R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = c[4];
    vT0 = aTexCoord0;
}
)";
// Vertex colour is modulated per channel by c4, e.g. (1, 0.5, 0, 1) x (0.5, 0.5, 0.5, 1) gives
// (0.5, 0.25, 0, 1).
const char* const kVertex10 = R"(
void main() {
    gl_Position = RowTransform(aPosition, 0);
    vD0 = aColor0 * c[4];
    vT0 = aTexCoord0;
}
)";

const char* const kPixel0 = "void main() { oC0 = c[0]; }\n";
const char* const kPixel1 = "void main() { oC0 = texture(s0, vT0.xy) * c[0]; }\n";
// Where the first texture's red + green is not positive, the second shows through scaled by the
// first's blue.
const char* const kPixel2 = R"(
void main() {
    vec4 a = texture(s0, vT0.xy) * c[0];
    vec4 b = texture(s1, vT1.xy) * c[0];
    oC0 = a.r + a.g <= 0.0 ? b * a.b : a;
}
)";
const char* const kPixel3 = "void main() { oC0 = texture(s0, vT0.xy) * vD0 * c[0]; }\n";
// Subtracts c12.x from each colour channel and scales by c12.y, so 0.8 with offset 0.5 and scale 2
// gives 0.6; the texture's alpha is replaced by c11.x.
const char* const kPixel4 = R"(
void main() {
    vec4 t = texture(s0, vT0.xy);
    oC0 = vec4((t.rgb - c[12].x) * c[12].y, c[11].x);
}
)";
// Tap i (vT_i) is paired with tap 7 - i moved by gaussoffset, so the sixteen taps sit
// symmetrically about the pixel; pair i has weight i.
const char* const kPixelBlur = R"(
vec4 Pair(vec4 tap, vec4 mirrored) { return texture(s0, tap.xy) + texture(s0, mirrored.xy + c[10].xy); }
void main() {
    oC0 = c[8].x * Pair(vT0, vT7) + c[8].y * Pair(vT1, vT6) + c[8].z * Pair(vT2, vT5) +
          c[8].w * Pair(vT3, vT4) + c[9].x * Pair(vT4, vT3) + c[9].y * Pair(vT5, vT2) +
          c[9].z * Pair(vT6, vT1) + c[9].w * Pair(vT7, vT0);
}
)";
// Adds one blurred level from s1, weighted by c8.x, to the base colour; the base alpha is kept
// unchanged.
const char* const kPixel7 = R"(
void main() {
    vec4 base = texture(s0, vT0.xy);
    oC0 = vec4(base.rgb + texture(s1, vT0.xy).rgb * c[8].x, base.a);
}
)";
const char* const kPixel8 = R"(
void main() {
    vec4 base = texture(s0, vT0.xy);
    vec3 glow = texture(s1, vT0.xy).rgb + texture(s2, vT0.xy).rgb;
    oC0 = vec4(base.rgb + glow * c[8].x, base.a);
}
)";
const char* const kPixel9 = R"(
void main() {
    vec4 base = texture(s0, vT0.xy);
    vec3 glow = texture(s1, vT0.xy).rgb + texture(s2, vT0.xy).rgb + texture(s3, vT0.xy).rgb;
    oC0 = vec4(base.rgb + glow * c[8].x, base.a);
}
)";
const char* const kPixel10 = "void main() { oC0 = vD0; }\n";
const char* const kPixel11Modulate = "void main() { oC0 = texture(s0, vT0.xy) * vD0; }\n";
const char* const kPixel11TextureAlpha = "void main() { oC0 = vec4(vD0.rgb, texture(s0, vT0.xy).a); }\n";

// Declaration type and usage codes narrowed to the uint8_t fields that the element tables below
// are built from.
constexpr std::uint8_t kFloat2 = gfx::D3DDECLTYPE_FLOAT2;
constexpr std::uint8_t kFloat3 = gfx::D3DDECLTYPE_FLOAT3;
constexpr std::uint8_t kPosition = gfx::D3DDECLUSAGE_POSITION;
constexpr std::uint8_t kTexCoord = gfx::D3DDECLUSAGE_TEXCOORD;

// Stream 0 only: a float3 position at byte 0 and a float2 coordinate at byte 12, 20 bytes per
// vertex.
const D3DVERTEXELEMENT9 kLayout0[] = {
    {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat2, 0, kTexCoord, 0}, gfx::D3DDECL_END};
// Coordinate 1 comes from stream 1 at its offset 0, so a second vertex buffer carries it alongside
// stream 0.
const D3DVERTEXELEMENT9 kLayout1[] = {{0, 0, kFloat3, 0, kPosition, 0},
                                      {0, 12, kFloat2, 0, kTexCoord, 0},
                                      {1, 0, kFloat2, 0, kTexCoord, 1},
                                      gfx::D3DDECL_END};
// The colour's bytes are red, green, blue, alpha in memory.
const D3DVERTEXELEMENT9 kLayout2[] = {{0, 0, kFloat3, 0, kPosition, 0},
                                      {0, 12, gfx::D3DDECLTYPE_UBYTE4N, 0, gfx::D3DDECLUSAGE_COLOR, 0},
                                      {0, 16, kFloat2, 0, kTexCoord, 0},
                                      gfx::D3DDECL_END};
const D3DVERTEXELEMENT9 kLayout3[] = {
    {0, 0, kFloat3, 0, kPosition, 0}, {1, 0, kFloat2, 0, kTexCoord, 0}, gfx::D3DDECL_END};
// Stream 2 holds three float weights at byte 0 and four byte indices at byte 12, 16 bytes per
// vertex; kVertex4 derives the fourth weight.
const D3DVERTEXELEMENT9 kLayout4[] = {{0, 0, kFloat3, 0, kPosition, 0},
                                      {1, 0, kFloat2, 0, kTexCoord, 0},
                                      {2, 0, kFloat3, 0, gfx::D3DDECLUSAGE_BLENDWEIGHT, 0},
                                      {2, 12, gfx::D3DDECLTYPE_UBYTE4, 0, gfx::D3DDECLUSAGE_BLENDINDICES, 0},
                                      gfx::D3DDECL_END};

// Pairs a helper prelude with a main body; the prelude is emitted first so that main can call its
// functions.
struct VertexSource {
    const char* helpers;
    const char* body;  // null: the empty entry
};
// Indexed by vertex-shader entry: entries 5 to 7 take the tex_size helpers, the others take
// RowTransform, and entry 8 has neither.
const VertexSource kVertexShaders[kBuiltinVertexShaderCount] = {
    {kRowTransform, kVertex0}, {kRowTransform, kVertex1},  {kRowTransform, kVertex2},
    {kRowTransform, kVertex3}, {kRowTransform, kVertex4},  {kTexSize, kVertex5},
    {kTexSize, kVertex6},      {kTexSize, kVertex7},       {nullptr, nullptr},
    {kRowTransform, kVertex9}, {kRowTransform, kVertex10},
};

// Indexed [entry][member]; only entry 11 differs between its members, and entries 5 and 6 share
// the blur source.
const char* const kPixelShaders[kBuiltinPixelShaderCount][2] = {
    {kPixel0, kPixel0},       {kPixel1, kPixel1},   {kPixel2, kPixel2},
    {kPixel3, kPixel3},       {kPixel4, kPixel4},   {kPixelBlur, kPixelBlur},
    {kPixelBlur, kPixelBlur}, {kPixel7, kPixel7},   {kPixel8, kPixel8},
    {kPixel9, kPixel9},       {kPixel10, kPixel10}, {kPixel11Modulate, kPixel11TextureAlpha},
};

const D3DVERTEXELEMENT9* const kLayouts[kBuiltinInputLayoutCount] = {kLayout0, kLayout1, kLayout2, kLayout3,
                                                                     kLayout4};

}  // namespace

// The null body of entry 8 is rejected before concatenating, since building a std::string from a
// null pointer is undefined.
std::string BuiltinVertexShaderSource(int entry) {
    if (entry < 0 || entry >= kBuiltinVertexShaderCount || !kVertexShaders[entry].body) return {};
    return std::string(kVertexShaders[entry].helpers) + kVertexShaders[entry].body;
}

// Returns a copy of the stored text; any member other than 0 or 1 gives an empty string.
std::string BuiltinPixelShaderSource(int entry, int member) {
    if (entry < 0 || entry >= kBuiltinPixelShaderCount || member < 0 || member > 1) return {};
    return kPixelShaders[entry][member];
}

// Null instead of an element array for any entry outside 0 to 4, negatives included.
const gfx::D3DVERTEXELEMENT9* BuiltinInputLayoutElements(int entry) {
    return entry >= 0 && entry < kBuiltinInputLayoutCount ? kLayouts[entry] : nullptr;
}

}  // namespace ZQ4
