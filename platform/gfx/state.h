// The device's shadow state: every render, sampler and texture-stage state, bindings, transforms
// and constant banks in one record with dirty bits. Get* calls answer from here (never from GL);
// a draw hands it to the back end, which applies only what is dirty.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/gfx/resources.h"
#include "platform/gfx/types.h"

namespace gfx {

constexpr std::uint32_t kRenderStateCount = 256;  // numbers below this live in the array
constexpr std::uint32_t kSamplerCount = 16;
constexpr std::uint32_t kSamplerStateCount = 14;
constexpr std::uint32_t kStageCount = 8;
constexpr std::uint32_t kStageStateCount = 33;
constexpr std::uint32_t kStreamCount = 16;
constexpr std::uint32_t kVSConstCount = 256;
constexpr std::uint32_t kPSConstCount = 32;
constexpr std::uint32_t kRenderTargetCount = 4;

// Dirty bits: groups the back end translates together.
enum DirtyBit : std::uint32_t {
    kDirtyBlend = 1u << 0,
    kDirtyDepth = 1u << 1,
    kDirtyStencil = 1u << 2,
    kDirtyRaster = 1u << 3,     // cull, colour write mask, scissor
    kDirtyAlphaTest = 1u << 4,
    kDirtyFixedFunction = 1u << 5,  // stage states, transforms, texture factor
    kDirtyTarget = 1u << 6,     // render targets, depth-stencil, viewport
    kDirtyInput = 1u << 7,      // declaration, streams, indices
    kDirtyProgram = 1u << 8,    // shaders
    kDirtyAll = 0xFFFFFFFFu,
};

struct StreamBinding {
    std::shared_ptr<VertexBuffer> buffer;
    std::uint32_t offset = 0;
    std::uint32_t stride = 0;
};

struct DeviceState {
    DeviceState();  // D3D9's defaults

    std::uint32_t renderStates[kRenderStateCount];
    std::unordered_map<std::uint32_t, std::uint32_t> otherRenderStates;  // numbers >= 256
    std::uint32_t samplerStates[kSamplerCount][kSamplerStateCount];
    std::uint32_t stageStates[kStageCount][kStageStateCount];
    D3DMATRIX world, view, projection;

    std::shared_ptr<BaseTexture> textures[kSamplerCount];
    StreamBinding streams[kStreamCount];
    std::shared_ptr<IndexBuffer> indices;
    std::shared_ptr<VertexDeclaration> declaration;
    std::uint32_t fvf = 0;  // non-zero when the declaration came from SetFVF
    std::shared_ptr<VertexShader> vertexShader;
    std::shared_ptr<PixelShader> pixelShader;

    alignas(16) float vsConst[kVSConstCount][4];
    alignas(16) float psConst[kPSConstCount][4];

    std::shared_ptr<Surface> renderTargets[kRenderTargetCount];
    std::shared_ptr<Surface> depthStencil;
    D3DVIEWPORT9 viewport;

    // What changed since the back end last applied the state.
    std::uint32_t dirty = kDirtyAll;
    std::uint32_t dirtySamplers = 0xFFFFu;  // bit per sampler: states changed
    std::uint32_t dirtyTextures = 0xFFFFu;  // bit per sampler: binding changed
    std::uint32_t vsDirtyLo = 0, vsDirtyHi = kVSConstCount;  // register range [lo, hi)
    std::uint32_t psDirtyLo = 0, psDirtyHi = kPSConstCount;

    std::uint32_t RenderState(std::uint32_t state) const {
        return state < kRenderStateCount ? renderStates[state] : OtherRenderState(state);
    }
    std::uint32_t OtherRenderState(std::uint32_t state) const;
    void MarkVSConstants(std::uint32_t first, std::uint32_t count);
    void MarkPSConstants(std::uint32_t first, std::uint32_t count);
};

// D3D9's default value of a render state (0 for numbers D3D9 does not define).
std::uint32_t DefaultRenderState(std::uint32_t state);
// D3D9's default of a sampler state and of a texture-stage state of the given stage.
std::uint32_t DefaultSamplerState(std::uint32_t state);
std::uint32_t DefaultStageState(std::uint32_t stage, std::uint32_t state);

// Which dirty group a render state belongs to (0: none; stored only).
std::uint32_t DirtyGroupOfRenderState(std::uint32_t state);

}  // namespace gfx
