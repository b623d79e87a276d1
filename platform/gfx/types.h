// Values and records of the graphics device API. Every number is Direct3D 9's, so code written
// against D3D9 keeps its constants; the names keep D3D9's spelling inside namespace gfx.
#pragma once

#include <cstdint>

namespace gfx {

using HRESULT = std::int32_t;
using D3DCOLOR = std::uint32_t;  // 0xAARRGGBB

// Success is zero; every error code below has its top bit set, which the casts from unsigned keep,
// so each is negative as an int32 and Failed() reports it.
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);

// Only the sign decides, so positive status codes count as success too; a caller that must tell
// D3D_OK apart from other successes compares against it.
inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// Each channel is masked to its low byte before shifting, so an out-of-range argument wraps
// instead of spilling into the next channel: ColorArgb(255, 16, 32, 48) gives 0xFF102030, and an
// alpha of 256 puts 0x00 in the top byte.
constexpr D3DCOLOR ColorArgb(unsigned a, unsigned r, unsigned g, unsigned b) {
    return ((a & 0xFFu) << 24) | ((r & 0xFFu) << 16) | ((g & 0xFFu) << 8) | (b & 0xFFu);
}

// --- formats, pools, usages, locks -------------------------------------------------------

enum D3DFORMAT : std::uint32_t {
    // UNKNOWN is zero, so a zero-initialised record such as D3DSURFACE_DESC starts with no format.
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_D24S8 = 75,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_DXT1 = 0x31545844u,  // "DXT1"
    D3DFMT_DXT2 = 0x32545844u,
    D3DFMT_DXT3 = 0x33545844u,
    D3DFMT_DXT4 = 0x34545844u,
    D3DFMT_DXT5 = 0x35545844u,
};

enum D3DPOOL : std::uint32_t {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

// Usage values are bit flags and combine with |, as in D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY.
constexpr std::uint32_t D3DUSAGE_RENDERTARGET = 0x1;
constexpr std::uint32_t D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr std::uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr std::uint32_t D3DUSAGE_DYNAMIC = 0x200;

// Lock flags are bits too and may be combined; as in D3D9, DISCARD says the old contents may be
// thrown away and NOOVERWRITE promises not to touch data a pending draw still reads.
constexpr std::uint32_t D3DLOCK_READONLY = 0x10;
constexpr std::uint32_t D3DLOCK_DISCARD = 0x2000;
constexpr std::uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
constexpr std::uint32_t D3DLOCK_NOSYSLOCK = 0x800;

enum D3DRESOURCETYPE : std::uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DMULTISAMPLE_TYPE : std::uint32_t { D3DMULTISAMPLE_NONE = 0 };

// --- primitives ---------------------------------------------------------------------------

enum D3DPRIMITIVETYPE : std::uint32_t {
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// --- render states ------------------------------------------------------------------------

enum D3DRENDERSTATETYPE : std::uint32_t {
    // The values are sparse and run up to 209, so a table indexed directly by render state needs
    // 210 entries, not one per listed name.
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_LASTPIXEL = 16,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 29,
    D3DRS_STENCILENABLE = 52,
    D3DRS_STENCILFAIL = 53,
    D3DRS_STENCILZFAIL = 54,
    D3DRS_STENCILPASS = 55,
    D3DRS_STENCILFUNC = 56,
    D3DRS_STENCILREF = 57,
    D3DRS_STENCILMASK = 58,
    D3DRS_STENCILWRITEMASK = 59,
    D3DRS_TEXTUREFACTOR = 60,
    D3DRS_CLIPPING = 136,
    D3DRS_LIGHTING = 137,
    D3DRS_POINTSIZE = 154,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
    D3DRS_SCISSORTESTENABLE = 174,
    D3DRS_BLENDFACTOR = 193,
    D3DRS_SEPARATEALPHABLENDENABLE = 206,
    D3DRS_SRCBLENDALPHA = 207,
    D3DRS_DESTBLENDALPHA = 208,
    D3DRS_BLENDOPALPHA = 209,
};

// This enum and the blend-op, compare, stencil, cull, fill and shade enums below start at 1, so a
// zero-filled state record holds no valid value for any of them.
enum D3DBLEND : std::uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
};

enum D3DBLENDOP : std::uint32_t {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};

enum D3DCMPFUNC : std::uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};

enum D3DSTENCILOP : std::uint32_t {
    D3DSTENCILOP_KEEP = 1,
    D3DSTENCILOP_ZERO = 2,
    D3DSTENCILOP_REPLACE = 3,
    D3DSTENCILOP_INCRSAT = 4,
    D3DSTENCILOP_DECRSAT = 5,
    D3DSTENCILOP_INVERT = 6,
    D3DSTENCILOP_INCR = 7,
    D3DSTENCILOP_DECR = 8,
};

enum D3DCULL : std::uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
enum D3DFILLMODE : std::uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : std::uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
// Values for D3DRS_ZENABLE; unlike the enums above, zero here is a real value and means off.
enum D3DZBUFFERTYPE : std::uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };

// --- sampler states -----------------------------------------------------------------------

enum D3DSAMPLERSTATETYPE : std::uint32_t {
    // Sampler states run from 1 to 13 without gaps, so a per-sampler array indexed directly needs
    // 14 slots.
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
    D3DSAMP_ELEMENTINDEX = 12,
    D3DSAMP_DMAPOFFSET = 13,
};

enum D3DTEXTUREADDRESS : std::uint32_t {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
    D3DTADDRESS_MIRRORONCE = 5,
};

enum D3DTEXTUREFILTERTYPE : std::uint32_t {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
    D3DTEXF_PYRAMIDALQUAD = 6,
    D3DTEXF_GAUSSIANQUAD = 7,
};

// --- texture-stage states and transforms -----------------------------------------------------

enum D3DTEXTURESTAGESTATETYPE : std::uint32_t {
    // The stage states skip 12 to 21, 25 and 29 to 31 and end at 32, so a table indexed by them
    // needs 33 entries.
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_BUMPENVMAT00 = 7,
    D3DTSS_BUMPENVMAT01 = 8,
    D3DTSS_BUMPENVMAT10 = 9,
    D3DTSS_BUMPENVMAT11 = 10,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_BUMPENVLSCALE = 22,
    D3DTSS_BUMPENVLOFFSET = 23,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
    D3DTSS_COLORARG0 = 26,
    D3DTSS_ALPHAARG0 = 27,
    D3DTSS_RESULTARG = 28,
    D3DTSS_CONSTANT = 32,
};

enum D3DTEXTUREOP : std::uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
};

// Source selectors for the COLORARG and ALPHAARG stage states; the shown values are consecutive
// from 0 to 5, so each one picks a single source and they cannot be OR-ed together.
constexpr std::uint32_t D3DTA_DIFFUSE = 0;
constexpr std::uint32_t D3DTA_CURRENT = 1;
constexpr std::uint32_t D3DTA_TEXTURE = 2;
constexpr std::uint32_t D3DTA_TFACTOR = 3;
constexpr std::uint32_t D3DTA_SPECULAR = 4;
constexpr std::uint32_t D3DTA_TEMP = 5;

enum D3DTRANSFORMSTATETYPE : std::uint32_t {
    // World sits at 256, far above view and projection, so code that indexes transforms by this
    // enum needs a range past 256 or a remap.
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_WORLD = 256,
};

// --- vertex formats -----------------------------------------------------------------------

constexpr std::uint32_t D3DFVF_XYZ = 0x002;
// XYZW contains the XYZ bit 0x002, so a position type has to be found by comparing fvf &
// D3DFVF_POSITION_MASK for equality, not by testing a single bit.
constexpr std::uint32_t D3DFVF_XYZRHW = 0x004;
constexpr std::uint32_t D3DFVF_XYZW = 0x4002;
constexpr std::uint32_t D3DFVF_POSITION_MASK = 0x400E;
constexpr std::uint32_t D3DFVF_NORMAL = 0x010;
constexpr std::uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr std::uint32_t D3DFVF_SPECULAR = 0x080;
// Bits 8 to 11 hold the number of texture coordinate sets, read as (fvf & 0xF00) >> 8; D3DFVF_TEX1
// is therefore a count of one, and 0x300 would be three.
constexpr std::uint32_t D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr std::uint32_t D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr std::uint32_t D3DFVF_TEX1 = 0x100;

enum D3DDECLTYPE : std::uint8_t {
    // The types are stored in one byte of D3DVERTEXELEMENT9; the four float types are consecutive,
    // so FLOAT1 + k has k + 1 components.
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_UNUSED = 17,
};

enum D3DDECLMETHOD : std::uint8_t { D3DDECLMETHOD_DEFAULT = 0 };

enum D3DDECLUSAGE : std::uint8_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};

// One element takes eight bytes: the stream and the byte offset within the vertex, then type,
// method, usage and usage index, each a byte holding the enums above.
struct D3DVERTEXELEMENT9 {
    std::uint16_t Stream;
    std::uint16_t Offset;
    std::uint8_t Type;
    std::uint8_t Method;
    std::uint8_t Usage;
    std::uint8_t UsageIndex;
};

// The end marker of a declaration.
constexpr D3DVERTEXELEMENT9 D3DDECL_END = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};

// --- clear, present, device ------------------------------------------------------------------

constexpr std::uint32_t D3DCLEAR_TARGET = 0x1;
constexpr std::uint32_t D3DCLEAR_ZBUFFER = 0x2;
constexpr std::uint32_t D3DCLEAR_STENCIL = 0x4;

constexpr std::uint32_t D3D_SDK_VERSION = 32;
constexpr std::uint32_t D3DADAPTER_DEFAULT = 0;

enum D3DDEVTYPE : std::uint32_t { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2 };

// Creation flags combine with |; software and hardware vertex processing are separate bits, and
// nothing in these values keeps both from being set.
constexpr std::uint32_t D3DCREATE_MULTITHREADED = 0x4;
constexpr std::uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr std::uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;

enum D3DSWAPEFFECT : std::uint32_t {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

constexpr std::uint32_t D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2;
constexpr std::uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr std::uint32_t D3DPRESENT_INTERVAL_ONE = 1;
constexpr std::uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

enum D3DBACKBUFFER_TYPE : std::uint32_t { D3DBACKBUFFER_TYPE_MONO = 0 };
enum D3DSTATEBLOCKTYPE : std::uint32_t { D3DSBT_ALL = 1 };

// Bits of D3DCAPS9::TextureCaps; the default caps leave both clear, so they report no power-of-two
// or square-only limit.
constexpr std::uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr std::uint32_t D3DPTEXTURECAPS_SQUAREONLY = 0x20;

// The major version goes in bits 8 to 15 and the minor in the low byte, under a fixed top half:
// D3DVS_VERSION(2, 0) is 0xFFFE0200. Neither argument is masked, so a minor above 255 would carry
// into the major byte.
constexpr std::uint32_t D3DVS_VERSION(unsigned major, unsigned minor) {
    return 0xFFFE0000u | (major << 8) | minor;
}
// Same layout with top half 0xFFFF, so D3DPS_VERSION(2, 0) is 0xFFFF0200, and a vertex version
// never equals a pixel version.
constexpr std::uint32_t D3DPS_VERSION(unsigned major, unsigned minor) {
    return 0xFFFF0000u | (major << 8) | minor;
}

// The window is an opaque handle here (an SDL_Window* for the GL back end).
struct D3DPRESENT_PARAMETERS {
    // The defaults describe a windowed swap chain with one back buffer, no multisampling, a D24S8
    // depth-stencil created automatically, and presentation once per refresh interval.
    std::uint32_t BackBufferWidth = 0;
    std::uint32_t BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_X8R8G8B8;
    std::uint32_t BackBufferCount = 1;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    std::uint32_t MultiSampleQuality = 0;
    D3DSWAPEFFECT SwapEffect = D3DSWAPEFFECT_DISCARD;
    void* hDeviceWindow = nullptr;
    // Windowed and EnableAutoDepthStencil are 32-bit truth values as in D3D9, where zero is false.
    std::int32_t Windowed = 1;
    std::int32_t EnableAutoDepthStencil = 1;
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_D24S8;
    std::uint32_t Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
    std::uint32_t FullScreen_RefreshRateInHz = 0;
    std::uint32_t PresentationInterval = D3DPRESENT_INTERVAL_ONE;
};

struct D3DDISPLAYMODE {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_X8R8G8B8;
};

// The part of D3DCAPS9 the program reads.
struct D3DCAPS9 {
    // The defaults report a hardware device with textures up to 4096 by 4096, eight simultaneous
    // textures, 16 streams, and version 2.0 for both shader stages.
    D3DDEVTYPE DeviceType = D3DDEVTYPE_HAL;
    std::uint32_t AdapterOrdinal = 0;
    std::uint32_t TextureCaps = 0;
    std::uint32_t MaxTextureWidth = 4096;
    std::uint32_t MaxTextureHeight = 4096;
    std::uint32_t MaxSimultaneousTextures = 8;
    std::uint32_t MaxStreams = 16;
    std::uint32_t VertexShaderVersion = D3DVS_VERSION(2, 0);
    std::uint32_t MaxVertexShaderConst = 256;
    std::uint32_t PixelShaderVersion = D3DPS_VERSION(2, 0);
};

struct D3DSURFACE_DESC {
    // An unfilled description reads as an unknown-format surface of 0 by 0 in the default pool.
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
    std::uint32_t Usage = 0;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    std::uint32_t MultiSampleQuality = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
};

struct D3DLOCKED_RECT {
    // Pitch is the byte step from one row to the next and may be larger than width times pixel
    // size, so rows are walked by Pitch.
    std::int32_t Pitch = 0;
    void* pBits = nullptr;
};

struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct D3DVIEWPORT9 {
    std::uint32_t X = 0;
    std::uint32_t Y = 0;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    // The depth range defaults to the full 0 to 1.
    float MinZ = 0.0f;
    float MaxZ = 1.0f;
};

// Row-major 4x4 matrix; row vectors multiply from the left (D3D convention).
struct D3DMATRIX {
    // A default-constructed matrix is the identity, so an unset transform leaves vertices
    // unchanged.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

}  // namespace gfx
