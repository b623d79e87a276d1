/*
 * Supplies D3D9's initial values for render, sampler and texture-stage states, sorts render states
 * into the dirty groups the back end re-applies together, and builds a DeviceState from those
 * defaults. The constructor fills every array slot from the default functions, so numbers without
 * a case read 0. The dirty fields start from the header's initializers: all groups, all samplers
 * and textures, and the full constant ranges. The two Mark functions each grow one half-open
 * register range, one for each constant bank.
 */
#include "platform/gfx/state.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gfx {

std::uint32_t DefaultRenderState(std::uint32_t state) {
    switch (state) {
    case D3DRS_ZENABLE: return D3DZB_TRUE;  // an automatic depth-stencil exists
    case D3DRS_FILLMODE: return D3DFILL_SOLID;
    case D3DRS_SHADEMODE: return D3DSHADE_GOURAUD;
    case D3DRS_ZWRITEENABLE: return 1;
    case D3DRS_LASTPIXEL: return 1;
    case D3DRS_SRCBLEND: return D3DBLEND_ONE;
    case D3DRS_DESTBLEND: return D3DBLEND_ZERO;
    case D3DRS_CULLMODE: return D3DCULL_CCW;
    case D3DRS_ZFUNC: return D3DCMP_LESSEQUAL;
    case D3DRS_ALPHAFUNC: return D3DCMP_ALWAYS;
    case D3DRS_STENCILFAIL: case D3DRS_STENCILZFAIL: case D3DRS_STENCILPASS: return D3DSTENCILOP_KEEP;
    case D3DRS_STENCILFUNC: return D3DCMP_ALWAYS;
    case D3DRS_STENCILMASK: case D3DRS_STENCILWRITEMASK: return 0xFFFFFFFFu;
    case D3DRS_TEXTUREFACTOR: return 0xFFFFFFFFu;
    case D3DRS_CLIPPING: return 1;
    case D3DRS_LIGHTING: return 1;
    // States are stored as 32-bit words, so a float state holds its IEEE bits: 1.0f is stored as
    // 0x3F800000.
    case D3DRS_POINTSIZE: return std::bit_cast<std::uint32_t>(1.0f);
    // All four low bits are set, so writes to red, green, blue and alpha are all on.
    case D3DRS_COLORWRITEENABLE: return 0xF;
    case D3DRS_BLENDOP: return D3DBLENDOP_ADD;
    case D3DRS_BLENDFACTOR: return 0xFFFFFFFFu;
    case D3DRS_SRCBLENDALPHA: return D3DBLEND_ONE;
    case D3DRS_DESTBLENDALPHA: return D3DBLEND_ZERO;
    case D3DRS_BLENDOPALPHA: return D3DBLENDOP_ADD;
    // This also covers states whose D3D9 default is 0, such as ALPHABLENDENABLE and STENCILENABLE,
    // and numbers that D3D9 leaves undefined.
    default: return 0;
    }
}

std::uint32_t DefaultSamplerState(std::uint32_t state) {
    switch (state) {
    case D3DSAMP_ADDRESSU: case D3DSAMP_ADDRESSV: case D3DSAMP_ADDRESSW: return D3DTADDRESS_WRAP;
    case D3DSAMP_MAGFILTER: case D3DSAMP_MINFILTER: return D3DTEXF_POINT;
    case D3DSAMP_MIPFILTER: return D3DTEXF_NONE;
    case D3DSAMP_MAXANISOTROPY: return 1;
    default: return 0;
    }
}

// Stage 0 modulates its texture (ARG1) with the current colour and passes the texture's alpha
// through; every later stage starts disabled. TEXCOORDINDEX equals the stage, so stage 3 reads
// coordinate set 3.
std::uint32_t DefaultStageState(std::uint32_t stage, std::uint32_t state) {
    switch (state) {
    case D3DTSS_COLOROP: return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    case D3DTSS_ALPHAOP: return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    case D3DTSS_COLORARG1: case D3DTSS_ALPHAARG1: return D3DTA_TEXTURE;
    case D3DTSS_COLORARG2: case D3DTSS_ALPHAARG2: return D3DTA_CURRENT;
    case D3DTSS_TEXCOORDINDEX: return stage;
    case D3DTSS_COLORARG0: case D3DTSS_ALPHAARG0: case D3DTSS_RESULTARG: return D3DTA_CURRENT;
    default: return 0;
    }
}

// States that are not listed, such as LIGHTING or POINTSIZE, return 0, which means they belong to
// no dirty group.
std::uint32_t DirtyGroupOfRenderState(std::uint32_t state) {
    switch (state) {
    case D3DRS_SRCBLEND: case D3DRS_DESTBLEND: case D3DRS_ALPHABLENDENABLE: case D3DRS_BLENDOP:
    case D3DRS_SEPARATEALPHABLENDENABLE: case D3DRS_SRCBLENDALPHA: case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA: case D3DRS_BLENDFACTOR:
        return kDirtyBlend;
    case D3DRS_ZENABLE: case D3DRS_ZWRITEENABLE: case D3DRS_ZFUNC:
        return kDirtyDepth;
    case D3DRS_STENCILENABLE: case D3DRS_STENCILFAIL: case D3DRS_STENCILZFAIL: case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC: case D3DRS_STENCILREF: case D3DRS_STENCILMASK: case D3DRS_STENCILWRITEMASK:
        return kDirtyStencil;
    case D3DRS_CULLMODE: case D3DRS_COLORWRITEENABLE: case D3DRS_SCISSORTESTENABLE: case D3DRS_FILLMODE:
        return kDirtyRaster;
    case D3DRS_ALPHATESTENABLE: case D3DRS_ALPHAREF: case D3DRS_ALPHAFUNC:
        return kDirtyAlphaTest;
    case D3DRS_TEXTUREFACTOR:
        return kDirtyFixedFunction;
    default:
        return 0;
    }
}

// Fills all 256 array slots, whether D3D9 defines them or not; otherRenderStates starts empty, and
// OtherRenderState reads an empty map as 0.
DeviceState::DeviceState() {
    for (std::uint32_t i = 0; i < kRenderStateCount; ++i) renderStates[i] = DefaultRenderState(i);
    for (auto& sampler : samplerStates)
        for (std::uint32_t s = 0; s < kSamplerStateCount; ++s) sampler[s] = DefaultSamplerState(s);
    for (std::uint32_t stage = 0; stage < kStageCount; ++stage)
        for (std::uint32_t s = 0; s < kStageStateCount; ++s) stageStates[stage][s] = DefaultStageState(stage, s);
    std::memset(vsConst, 0, sizeof vsConst);
    std::memset(psConst, 0, sizeof psConst);
}

// A number of 256 or more that was never set reads 0, the same value DefaultRenderState gives it.
std::uint32_t DeviceState::OtherRenderState(std::uint32_t state) const {
    auto it = otherRenderStates.find(state);
    return it == otherRenderStates.end() ? 0 : it->second;
}

// Keeps one half-open range [lo, hi) that spans every marked span. An empty range (lo >= hi) is
// replaced outright, so marking 3 registers from 10 gives [10, 13). A later mark of 2 registers
// from 20 widens it to [10, 22), so registers 13..19 are re-uploaded too. A count of 0 on an empty
// range leaves it empty.
void DeviceState::MarkVSConstants(std::uint32_t first, std::uint32_t count) {
    if (vsDirtyLo >= vsDirtyHi) {
        vsDirtyLo = first;
        vsDirtyHi = first + count;
    } else {
        vsDirtyLo = std::min(vsDirtyLo, first);
        vsDirtyHi = std::max(vsDirtyHi, first + count);
    }
}

// Uses the same merge as MarkVSConstants for the 32-register pixel bank: for example, [0, 4) plus
// 1 register from 2 stays [0, 4).
void DeviceState::MarkPSConstants(std::uint32_t first, std::uint32_t count) {
    if (psDirtyLo >= psDirtyHi) {
        psDirtyLo = first;
        psDirtyHi = first + count;
    } else {
        psDirtyLo = std::min(psDirtyLo, first);
        psDirtyHi = std::max(psDirtyHi, first + count);
    }
}

}  // namespace gfx
